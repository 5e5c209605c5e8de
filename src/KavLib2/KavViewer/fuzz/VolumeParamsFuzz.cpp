// The VolumeParams text of music items: "pos:vol,pos:vol"; the first 4 bytes choose the begin
// time the points are taken relative to.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "KavLib2/KavViewer/oxKavCompositeParams.h"
#include "RoViz/oxUTF8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t begin = 0;
  if (size >= 4) {
    std::memcpy(&begin, data, 4);
    data += 4;
    size -= 4;
  }
  TVolumeParams envelope;
  ParseVolumeParams(Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size)), 44100, begin, envelope);
  envelope.Compile(600000, 176400);
  return 0;
}
