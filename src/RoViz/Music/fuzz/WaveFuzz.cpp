// WAVE files: the chunk walk and the PCM, float, ADPCM and MPEG-in-WAVE formats they declare,
// then decoding with the converter the media info picks.
#include "RoViz/Music/fuzz/MusicFuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  music_fuzz::DecodeAll(data, size, u"fuzz.wav");
  return 0;
}
