// PNG files through the PNG decoder library: any bytes are offered to the image-library loader
// as a ".png", and a store it makes is asked for level 0. Checks: nothing crashes, hangs or
// allocates past the bitmap byte limit; a declined file leaves the stream where it was; level 0
// has the store's size.
#include <cstddef>
#include <cstdint>

#include "RoViz/Graphics/fuzz/ImageFuzzSupport.h"
#include "RoViz/Graphics/oxImageLib.h"
#include "RoViz/Win32/oqFileUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imagefuzz::StartOnce(4 << 20);
  static const bool registered = [] {
    InitFileUtils();
    InitImageLib();
    return true;
  }();
  (void)registered;
  TRef<TMemoryStream> stream = imagefuzz::PaddedStream(data, size);
  TRef<TBitmapStore> store = LoadImageLibStore(stream.get(), u"x.png", false, nullptr, nullptr);
  if (!store) {
    imagefuzz::Check(stream->GetPosition() == 2);
    return 0;
  }
  const TImageParams params = store->ImageParams();
  TBitmap* level = store->GetMipLevel(0, nullptr, nullptr);
  imagefuzz::Check(level && level->Width == params.Width && level->Height == params.Height);
  return 0;
}
