// The player's own run-time libraries built into the player program: the media bridge
// ("FFmpeg.dll"), the PNG decoder ("oxPngLib.dll") and the Ogg and WMA decoder plug-ins
// ("kavogg.dll", "kavwma.dll"). Registered with the module layer, they answer the loaders under
// their library names with their usual entry points, wherever the program file lies, so a
// player file with its show packed behind it plays in any folder. The same libraries are also
// built as files into the build's Common folder, for the other programs of the build.
#pragma once

// Once, at the program's start, before any library is loaded.
void RegisterBuiltinLibraries();
