// Converted images: any bytes are offered to the converted-image loader, and a store it makes is
// asked for its first levels. Checks: nothing crashes, hangs or allocates past the bitmap byte
// limit; a declined file leaves the stream where it was; level 0 always has the header's size
// (a picture that cannot be decoded is the green one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "RoViz/Graphics/oxGfxImage.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/oxStream.h"
#include "platform/kernel/kernel.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    win::SetDebugSink([](const std::string&) {});
    SetMaxBitmapBytes(4 << 20);
    InitSysImage();
    return true;
  }();
  (void)ready;
  auto stream = MakeRef<TMemoryStream>();
  stream->WriteBuf("ab", 2);
  stream->WriteBuf(data, static_cast<int32_t>(size));
  stream->SetPosition(2);
  TRef<TBitmapStore> store = LoadGfxImageStore(stream.get(), u"x.oxgfx", false, nullptr, nullptr);
  if (!store) {
    Check(stream->GetPosition() == 2);
    return 0;
  }
  const TImageParams params = store->ImageParams();
  TBitmap* level = store->GetMipLevel(0, nullptr, nullptr);
  Check(level && level->Width == params.Width && level->Height == params.Height);
  Check(store->GetMipLevel(1, nullptr, nullptr) != nullptr);
  return 0;
}
