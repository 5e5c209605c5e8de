// The WMA plug-in on any bytes: media info, decoding, seeking.
#include "plugins/media/fuzz/MemoryRoutines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  media_fuzz::RunPlugin(data, size);
  return 0;
}
