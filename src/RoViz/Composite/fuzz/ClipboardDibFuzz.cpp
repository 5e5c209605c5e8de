// Clipboard picture blocks: any bytes, read as the clipboard's DIB block. Every input must give
// a picture or nil without reading outside the block (held in an exact-size copy so the
// sanitizers see any overrun) and without allocating past the bitmap limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "RoViz/Composite/oxFormServices.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Win32/FastDIB.h"
#include "platform/kernel/kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    win::SetDebugSink([](const std::string&) {});
    SetMaxBitmapBytes(1 << 22);
    return true;
  }();
  (void)quiet;
  std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(block.get(), data, size);
  TRef<TFastDIB> dib = DIBFromBlock(block.get(), size);
  if (dib && dib->Size > (int64_t(1) << 22)) __builtin_trap();
  return 0;
}
