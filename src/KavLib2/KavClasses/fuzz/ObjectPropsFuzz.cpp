// Fuzzes property records: any project text is loaded, and every object of every section is
// taken as an object's node (key frames, modifiers, filters, child objects), evaluated at a few
// times, scaled, reloaded, and its key frames' filter chains applied to a small pixel block.
// Nothing may crash, hang or allocate without bound.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KavLib2/KavClasses/oxKavObjectFilters.h"
#include "KavLib2/KavClasses/oxKavObjectMods.h"
#include "KavLib2/KavClasses/oxKavObjectProps.h"
#include "RoViz/oxIni.h"

namespace {

void ApplyFilters(const TKavObjectProps* props) {
  std::vector<uint8_t> bytes(4 * 4 * 4, 0x80);
  const TFilterPixels pixels{bytes.data(), 16, 4, 4};
  for (const TKavKeyFrame* frame : props->KeyFrames) {
    ApplyFilterChain(frame->Filters, pixels, 4, 1);
  }
}

void Exercise(TIniObject* node) {
  TRef<TKavObjectProps> props = MakeRef<TKavObjectProps>();
  props->Load(node, 10000, 1000, 2000);
  for (double t : {-1.0, 0.0, 1234.5, 5000.0, 9999.0, 20000.0}) props->Evaluate(t, true);
  props->ApplyAspect(1920, 1080);
  props->ScaleTimes(20000, 500, 500, 1.5);
  props->Evaluate(7000.0, true);
  ApplyFilters(props.get());
  if (!props->KeyFrames.empty()) SetKeyValue(props->KeyFrames[0], kKavPosY, 3.25);
  props->Load(node, 10000, 1000, 2000);
  props->Evaluate(2500.0, true);
}

}  // namespace

// The program's start-up for the units a record uses.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitKavObjectFilters();
  InitKavObjectMods();
  InitKavObjectProps();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  if (!doc->LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  if (!doc->Sections) return 0;
  int32_t budget = 16;  // top-level objects per input
  for (TIniSection* section : doc->Sections->Members()) {
    for (TIniObject* node = section->FirstObject(); node && budget > 0;
         node = section->NextObject(node), --budget) {
      Exercise(node);
    }
  }
  return 0;
}
