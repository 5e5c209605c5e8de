// Fuzzes what a project text tells the file layer: its "FileMap" (chains, cycles, quoting),
// "RotationState" and "PathModifiers" (any Count). Every mapped name is opened through a packed
// source without a container, so chains are followed without touching the disk, and each name
// is rewritten through the project's folder variables. Nothing may crash, hang or allocate
// without bound.
#include <cstdint>
#include <string>

#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/KavViewer/oxKavLoader2.h"
#include "RoViz/oxIni.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TIniFile> project = MakeRef<TIniFile>();
  if (!project->LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  TRef<TPackedFileSource> source = MakeRef<TPackedFileSource>(nullptr, false);
  LoadFileMap(source.get(), project->FindSection(u"FileMap"));
  LoadRotationState(source.get(), project->FindSection(u"RotationState"));
  TPathModifierList modifiers;
  LoadPathModifiers(modifiers, project->FindSection(u"PathModifiers"));
  for (const auto& [key, target] : source->FileMap) {
    if (source->OpenFile(key)) __builtin_trap();  // nothing is packed
    std::u16string rewritten;
    ApplyPathModifiers(modifiers, target, rewritten);
  }
  for (const auto& [key, code] : source->Rotations) {
    TImageParams params{key, 3, 5, nullptr};
    RotationHook(source.get(), params);
    if (params.Width * params.Height != 15) __builtin_trap();
  }
  return 0;
}
