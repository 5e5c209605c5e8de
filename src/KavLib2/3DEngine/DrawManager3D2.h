// The slide drawer's unit. So far: how the drawer gets the code of its pixel shaders.
//
// The programs are our own GLSL (KavLib2/Shaders/oxPixelShaders.h), carried in the program and
// handed out as shader strings: four bytes of size (little-endian), then the code, the form
// the renderer's CreateShader takes. There is no compile path from shader sources on disk.
#pragma once

#include <string>
#include <string_view>

// The shader string of the named role into code; false (code emptied) for a name that is not
// one of the fourteen the drawer loads.
bool LoadShader(std::string_view name, std::string& code);

// Kept for the unit's finalisation; there is no shader version list to save.
void SaveShaderVersions();
