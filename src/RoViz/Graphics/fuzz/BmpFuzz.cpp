// BMP files: any bytes are offered to ReadBMP and to the BMP loader. Checks: nothing crashes,
// hangs or allocates past the bitmap byte limit; a declined file leaves the stream where it
// was; a picture that reads has a size, and written back as a 32-bit BMP it reads again to the
// same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "RoViz/Graphics/oxGfxImage.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Graphics/fuzz/ImageFuzzSupport.h"

namespace {

std::vector<uint8_t> Pixels32(TBitmap* bitmap) {
  TRef<TSysBitmap> copy = CreateSysBitmap(bitmap->Width, bitmap->Height, PixelFormatA8R8G8B8());
  copy->CopyFrom(bitmap);
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < copy->Height; ++y) out.insert(out.end(), copy->Row8(y), copy->Row8(y) + copy->Width * 4);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imagefuzz::StartOnce(1 << 20);
  TRef<TMemoryStream> stream = imagefuzz::PaddedStream(data, size);
  TRef<TDirectBitmap> bitmap = ReadBMP(stream.get());
  if (!bitmap) {
    imagefuzz::Check(stream->GetPosition() == 2);
    imagefuzz::Check(!LoadBmpStore(stream.get(), u"x.bmp", false, nullptr, nullptr));
    imagefuzz::Check(stream->GetPosition() == 2);
    return 0;
  }
  imagefuzz::Check(bitmap->Width >= 1 && bitmap->Height >= 1);
  // The 32-bit copy may pass the byte limit that a 24-bit picture stays under.
  if (int64_t(bitmap->Width) * 4 * bitmap->Height > MaxBitmapBytes()) return 0;
  const std::string again = EncodeBmp32(bitmap.get());
  auto copy = MakeRef<TStringStream>(again);
  copy->SetPosition(0);
  TRef<TDirectBitmap> reread = ReadBMP(copy.get());
  imagefuzz::Check(reread && Pixels32(reread.get()) == Pixels32(bitmap.get()));
  stream->SetPosition(2);
  TRef<TBitmapStore> store = LoadBmpStore(stream.get(), u"x.bmp", false, nullptr, nullptr);
  imagefuzz::Check(store && store->GetMipLevel(1, nullptr, nullptr));
  return 0;
}
