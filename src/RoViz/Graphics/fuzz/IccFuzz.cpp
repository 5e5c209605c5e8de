// ICC profiles in JPEG files: any bytes are walked for "ICC_PROFILE" segments, and a profile
// found is applied to a small lookup bitmap through Little CMS. Checks: nothing crashes or
// hangs; the walk reads nothing past the stream.
#include <cstddef>
#include <cstdint>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/fuzz/ImageFuzzSupport.h"
#include "RoViz/Graphics/oxJpegColorSpace.h"
#include "RoViz/Win32/oqFileUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imagefuzz::StartOnce(4 << 20);
  static const bool started = [] {
    InitFileUtils();
    return true;
  }();
  (void)started;
  TRef<TMemoryStream> stream = imagefuzz::PaddedStream(data, size);
  const std::string profile = ReadJpegIcc(stream.get(), u"x.jpg");
  imagefuzz::Check(profile.size() <= size);
  if (profile.empty()) return 0;
  TJpegColorSpace space(profile);
  TRef<TSysBitmap> lookup = CreateSysBitmap(8, 8, PixelFormatR8G8B8());
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 24; ++x) lookup->Row8(y)[x] = uint8_t(x * 11 + y * 29);
  space.Apply(lookup.get());
  return 0;
}
