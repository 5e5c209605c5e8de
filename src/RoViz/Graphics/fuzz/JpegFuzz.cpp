// JPEG files: any bytes are offered to the JPEG loader, and a store it makes is asked for its
// levels 0 to 3. Checks: nothing crashes, hangs or allocates past the bitmap byte limit; a
// header libjpeg refuses raises EJPEG and leaves the stream where it was; every level that fits
// the limit has the size libjpeg's scaling gives (a level that fails to decode is the grey one),
// and one that does not is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "RoViz/Graphics/winJpegLoader.h"
#include "RoViz/Graphics/fuzz/ImageFuzzSupport.h"
#include "RoViz/Win32/SysExceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imagefuzz::StartOnce(4 << 20);
  TRef<TMemoryStream> stream = imagefuzz::PaddedStream(data, size);
  TRef<TBitmapStore> store;
  try {
    store = LoadJpegStore(stream.get(), u"x.jpg", false, nullptr, nullptr);
  } catch (const EJPEG&) {
    imagefuzz::Check(stream->GetPosition() == 2);
    return 0;
  }
  if (!store) {
    imagefuzz::Check(stream->GetPosition() == 2);
    return 0;
  }
  const TImageParams params = store->ImageParams();
  TJpegImage* image = static_cast<TJpegBitmapStore*>(store.get())->Image();
  for (int32_t level = 0; level <= 3; ++level) {
    // A level past the byte limit has no bitmap: asking for it is the store's assertion.
    if (!image->FitsAt(level)) {
      bool refused = false;
      try {
        store->GetMipLevel(level, nullptr, nullptr);
      } catch (const EAbort&) {
        refused = true;
      }
      imagefuzz::Check(refused);
      continue;
    }
    TBitmap* bitmap = store->GetMipLevel(level, nullptr, nullptr);
    const int32_t scale = 1 << level;
    imagefuzz::Check(bitmap && bitmap->Width == (params.Width + scale - 1) / scale &&
          bitmap->Height == (params.Height + scale - 1) / scale);
  }
  return 0;
}
