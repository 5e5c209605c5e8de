// Converted images: any bytes are offered to the converted-image loader, and a store it makes is
// asked for its first levels. Checks: nothing crashes, hangs or allocates past the bitmap byte
// limit; a declined file leaves the stream where it was; level 0 always has the header's size
// (a picture that cannot be decoded is the green one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "RoViz/Graphics/oxGfxImage.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Graphics/fuzz/ImageFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imagefuzz::StartOnce(4 << 20);
  TRef<TMemoryStream> stream = imagefuzz::PaddedStream(data, size);
  TRef<TBitmapStore> store = LoadGfxImageStore(stream.get(), u"x.oxgfx", false, nullptr, nullptr);
  if (!store) {
    imagefuzz::Check(stream->GetPosition() == 2);
    return 0;
  }
  const TImageParams params = store->ImageParams();
  TBitmap* level = store->GetMipLevel(0, nullptr, nullptr);
  imagefuzz::Check(level && level->Width == params.Width && level->Height == params.Height);
  imagefuzz::Check(store->GetMipLevel(1, nullptr, nullptr) != nullptr);
  return 0;
}
