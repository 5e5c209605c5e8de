// GIF files: any bytes are offered to the GIF loader for the first frame and for the frames
// atlas, and to the GIF video source, which renders its first, a middle and its last frame and
// one far past the end. Checks: nothing crashes, hangs or allocates past the bitmap byte limit;
// a declined file leaves the stream where it was; an atlas is as wide as its tag says.
#include <cstddef>
#include <cstdint>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/fuzz/ImageFuzzSupport.h"
#include "RoViz/Graphics/oxFPReadGIF.h"
#include "RoViz/Graphics/oxTilesTag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imagefuzz::StartOnce(256 << 10);  // screens of up to 64 K pixels keep runs quick
  for (const char16_t* name : {u"x.gif", u"x.gif|framesatlas"}) {
    TRef<TMemoryStream> stream = imagefuzz::PaddedStream(data, size);
    TRef<TBitmapStore> store = LoadGifStore(stream.get(), name, false, nullptr, nullptr);
    if (!store) {
      imagefuzz::Check(stream->GetPosition() == 2);
      continue;
    }
    TBitmap* level = store->GetMipLevel(0, nullptr, nullptr);
    imagefuzz::Check(level != nullptr);
    if (TTilesTag* tag = FindTilesTag(store.get()))
      imagefuzz::Check(level->Width == tag->FrameWidth * tag->FrameCount && tag->FrameCount >= 1);
  }
  TRef<TMemoryStream> stream = imagefuzz::PaddedStream(data, size);
  auto source = MakeRef<TGifVideoSource>(stream.get(), false, u"x.gif");
  if (source->Valid() && source->PrepareFrames()) {
    const TVideoParams& params = source->VideoParams;
    TRef<TSysBitmap> target = CreateSysBitmap(params.Width, params.Height, PixelFormatA8R8G8B8());
    for (int64_t n : {int64_t(0), params.FrameCount / 2, params.FrameCount - 1, params.FrameCount * 1000 + 7})
      source->GetFrame24(n, target.get());
  }
  return 0;
}
