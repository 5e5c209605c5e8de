// MPEG audio files: tags, sync, Xing and VBRI headers, the frame filter, seeking and the
// decoder core.
#include "RoViz/Music/fuzz/MusicFuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  music_fuzz::DecodeAll(data, size, u"fuzz.mp3");
  return 0;
}
