// Composite descriptors as the mixer's hooks meet them: the bytes (UTF-8) are the text after
// the marker; loading, saving again and compiling the envelopes must stay bounded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "KavLib2/KavViewer/oxKavCompositeParams.h"
#include "RoViz/oxUTF8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text = kCompositeMarker + Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
  TCompositeParams params;
  if (!params.Load(text)) return 0;
  for (auto& item : params.Items) item->Volume.Compile(std::min<int64_t>(item->Duration, params.Duration), 176400);
  if (params.MainVolume) params.MainVolume->Compile(params.Duration, 176400);
  params.Save();
  return 0;
}
