// Run-length pixel data of BMP files: the first four bytes choose the DIB (width 1-256,
// height 1-256, 4 or 8 bits), the rest is the RLE data. Any input must decode or fail without
// touching memory outside the pixel buffer or the data (the sanitizers watch both). A run may
// pass the end of a row into its padding and the next row; only the buffer's end stops it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "RoViz/Win32/FastDIB.h"
#include "platform/kernel/kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    win::SetDebugSink([](const std::string&) {});
    SetMaxBitmapBytes(1 << 20);
    return true;
  }();
  (void)quiet;
  if (size < 4) return 0;
  const int32_t width = data[0] + 1, height = data[1] + 1;
  const bool four = data[2] & 1;
  const bool topDown = data[3] & 1;
  auto dib = MakeRef<TFastDIB>();
  dib->UseSection = (data[2] & 2) != 0;
  dib->SetSize(width, topDown ? -height : height, four ? 4 : 8);
  // The data in an exact-size block so that reads past its end are caught.
  const size_t length = size - 4;
  std::unique_ptr<uint8_t[]> rle(new uint8_t[length ? length : 1]);
  if (length) std::memcpy(rle.get(), data + 4, length);
  const bool ok = four ? dib->DecodeRLE4(rle.get(), static_cast<int64_t>(length))
                       : dib->DecodeRLE8(rle.get(), static_cast<int64_t>(length));
  (void)ok;
  return 0;
}
