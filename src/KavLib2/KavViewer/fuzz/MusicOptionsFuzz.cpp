// Project texts through the music options reader: the main "Music" object, every slide's
// "Music" child and its video sounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KavLib2/KavViewer/MusicConverterUnit.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxUTF8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TIniFile> project = MakeRef<TIniFile>();
  if (!project->LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  auto reader = MakeRef<TMusicOptionsReader>(project->FindSection(u"Main"), project.get());
  reader->Read(project->FindSection(u"Music"), {}, true);
  for (int32_t n = 1; n <= 8; ++n) {
    TIniSection* slide = project->FindSection(u"Slide" + Utf8ToWide(std::to_string(n)));
    if (!slide) continue;
    TExtraMusicItemArray extras;
    reader->ReadSlideSounds(project.get(), slide, extras);
    reader->AvailableTime = 1000 * n;
    reader->Read(slide->FindObject(u"Music"), extras, true);
  }
  return 0;
}
