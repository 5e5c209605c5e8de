// Fuzzes button skins: the input is a "btn.ini" text, a line "--", and the bytes every piece
// file of the skin answers with (a small raw-pixels picture: "RAWP", width, height as 32-bit
// numbers, then B G R A rows; sides up to 64). The three state pictures are produced through the
// slide host's "Button: " provider at a few widths and tints. Nothing may crash, hang or
// allocate without bound.
#include <cstdint>
#include <cstring>
#include <string>

#include "KavLib2/ButtonGenerator2.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/oxStream.h"

namespace {

class TSkinFiles : public TFileSource {
 public:
  std::string Ini, Piece;
  TRef<TStream> OpenFile(const std::u16string& name) override {
    const bool ini = name.size() >= 7 && name.compare(name.size() - 7, 7, u"btn.ini") == 0;
    return MakeRef<TStringStream>(ini ? Ini : Piece);
  }
};

TRef<TBitmapStore> LoadRaw(TStream* stream, const std::u16string& name, bool ownsStream, TPostLoadHookFactory hookFactory,
                           void* hookData) {
  uint8_t magic[4] = {};
  if (stream->ReadBuf(magic, 4) != 4 || std::memcmp(magic, "RAWP", 4) != 0 || stream->GetSize() < 12) return nullptr;
  const int32_t width = stream->ReadInteger(), height = stream->ReadInteger();
  if (width < 1 || height < 1 || width > 64 || height > 64 ||
      stream->GetSize() - stream->GetPosition() < int64_t(width) * height * 4)
    return nullptr;
  TRef<TSysBitmap> bitmap = CreateSysBitmap(width, height, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < height; ++y) stream->ReadBuf(bitmap->Row8(y), width * 4);
  if (ownsStream) stream->Free();
  return MakeRef<TWrapperBitmapStore>(name, hookFactory, hookData, true, bitmap.detach());
}

int32_t BufferSize(void*, int32_t) { return 16; }
void NoEye(void*, float*) {}

bool Ready() {
  InitFastDIB();
  InitSysImage();
  InitFileAccessor();
  InitKavObjects();
  InitButtonGenerator2();
  ClearImageLoaders();
  RegisterImageLoader(LoadRaw, {u".raw", u".png", u".bmp", u".jpg"});
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Ready();
  (void)ready;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\n--\n");
  TRef<TSkinFiles> files = MakeRef<TSkinFiles>();
  files->Ini = input.substr(0, split);
  files->Piece = split == std::string::npos ? std::string() : input.substr(split + 4);
  // A fresh source per input: the piece cache is kept per source, so inputs never see each other.
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(files.get());
  TRef<TKavSlideHost> host = MakeRef<TKavSlideHost>(accessor.get(), &BufferSize, nullptr, &NoEye, nullptr, u"B\\", false);
  const int32_t widths[] = {1, 7, 300};
  for (int32_t state = 0; state < 3; ++state)
    for (int32_t width : widths) {
      TRef<TImage> image = accessor->OpenImage(ButtonCacheKey(u"s", state, width, int32_t(size) % 360, -20, 15));
      if (image) image->GetBitmap();
    }
  host.reset();
  DoneButtonGenerator2();  // empties the piece cache
  InitButtonGenerator2();
  return 0;
}
