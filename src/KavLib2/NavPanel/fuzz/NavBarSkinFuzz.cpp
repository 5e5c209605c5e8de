// Navigation-bar skins through both bars. Input: the skin text, then 8 bytes of picture sizes
// (width, height pairs for four picture slots; a file name picks its slot by its length). Both
// bars read the skin, are sized and set up with every skin action, and take times, volumes and
// mouse events. Refusals (EAbort) and the lowered bitmap byte limit (EOutOfMemory) are answers;
// anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KavLib2/NavPanel/NavBar2.h"
#include "KavLib2/NavPanel/VideoNavBar.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/SysExceptions.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr size_t kSizeBytes = 8;
constexpr int64_t kFuzzBitmapBytes = int64_t(1) << 22;

void StartOnce() {
  static const bool ready = [] {
    win::SetDebugSink([](const std::string&) {});
    SetMaxBitmapBytes(kFuzzBitmapBytes);
    InitFastDIB();
    return true;
  }();
  (void)ready;
}

void Exercise(TCustomNavBar* bar, TIniFile* ini, const uint8_t* sizes) {
  bar->OnLoadImage = [sizes](TCustomNavBar*, const std::u16string& path, TRef<TSysBitmap>& bitmap) {
    const size_t slot = path.size() % 4;
    const int32_t w = sizes[slot * 2] % 80, h = sizes[slot * 2 + 1] % 40;
    if (w == 0 || h == 0) return;  // a missing file
    bitmap = CreateSysBitmap(w, h, PixelFormatA8R8G8B8());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) bitmap->Row32(y)[x] = uint32_t(x * 0x10305 + y * 0x3070900) | (x & 1 ? 0xFF000000u : 0);
  };
  bool playing = sizes[0] & 1;
  bar->OnQueryPlaying = [&playing](TCustomNavBar*) { return playing; };
  bar->OnQueryDuration = [sizes](TCustomNavBar*) { return double(sizes[1]) * 30000.0; };
  bar->OnQueryCorner = [sizes] { return (sizes[2] & 3) == 0; };
  bar->Hue = sizes[3] * 7 - 500;
  try {
    bar->ReadSkin(ini, u"skin/");
    bar->SetBarWidth(sizes[4] * 8 - 100);
    bar->FitToHeight(sizes[5] % 64);
    if (sizes[6] & 1) bar->SetBarScale(double(sizes[6]) / 16.0);
    std::vector<int32_t> buttons;
    for (int32_t i = 0; i < bar->SkinActions()->GetCount() + 2; ++i) buttons.push_back(i % 3 - (i == 4 ? 9 : 0));
    bar->SetUp(buttons);
    bar->UpdateTime(0);
    bar->SetVolumeLevel(0.5);
    TSysBitmap* image = bar->BarImage();
    const int32_t w = image ? image->Width : 64, h = image ? image->Height : 16;
    for (int32_t step = 0; step < 24; ++step) {
      const int32_t x = (step * 37 + sizes[7]) % (w + 20) - 10, y = (step * 11) % (h + 6) - 3;
      bar->MouseEvent(1, step & 16, x, y, step % 3);
      bar->UpdateTime(step * 16.7 * 60);
      if (step == 12) playing = !playing;
      bar->SetVolumeLevel(step % 5 == 0 ? 0 : step / 24.0);
    }
  } catch (const EAbort&) {
  } catch (const EOutOfMemory&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartOnce();
  if (size < kSizeBytes) return 0;
  const uint8_t* sizes = data + size - kSizeBytes;
  TRef<TIniFile> ini = MakeRef<TIniFile>();
  if (!ini->LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size - kSizeBytes))) return 0;
  TRef<TNavBar> skinned = MakeRef<TNavBar>();
  Exercise(skinned.get(), ini.get(), sizes);
  TRef<TVideoNavBar> video = MakeRef<TVideoNavBar>();
  Exercise(video.get(), ini.get(), sizes);
  return 0;
}
