#include "KavLib2/3DEngine/DrawManager3D2.h"

#include "KavLib2/Shaders/oxPixelShaders.h"

bool LoadShader(std::string_view name, std::string& code) {
  const std::string* blob = PixelShaderBlob(name);
  if (!blob) {
    code.clear();
    return false;
  }
  code = *blob;
  return true;
}

void SaveShaderVersions() {}
