// Button pictures: the three state pictures of a 600 x 64 button from a 64 x 64 skin (nine
// pieces per state, no tint), beside a reference in the same run: copying the same pixels row
// by row (three 600 x 64 pictures).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "KavLib2/ButtonGenerator2.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/oxStream.h"

namespace {

constexpr int32_t kSkin = 64, kWidth = 600;

TRef<TImage> SkinPicture(void*, const std::u16string& name) {
  const uint32_t seed = name.empty() ? 0 : name.back();
  TRef<TSysBitmap> bitmap = CreateSysBitmap(kSkin, kSkin, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < kSkin; ++y)
    for (int32_t x = 0; x < kSkin; ++x)
      reinterpret_cast<uint32_t*>(bitmap->Row8(y))[x] = 0xFF000000u | (seed * 40 + uint32_t(x) * 3) << 8 | uint32_t(y);
  bitmap->_AddRef();
  return ImageFromBitmap(bitmap.get(), true, name);
}

std::string SkinIni() {
  std::string ini;
  const char* states[] = {"NormalState", "HoverState", "ClickState"};
  for (int s = 0; s < 3; ++s) {
    const std::string f = std::string("p") + char('0' + s) + ".raw";
    ini += std::string("[") + states[s] + "]\r\n";
    ini += "LeftTop=" + f + ",0,0,16,16\r\nTop=" + f + ",16,0,48,16\r\nRightTop=" + f + ",48,0,64,16\r\n";
    ini += "Right=" + f + ",48,16,64,48\r\nRightBottom=" + f + ",48,48,64,64\r\nBottom=" + f + ",16,48,48,64\r\n";
    ini += "LeftBottom=" + f + ",0,48,16,64\r\nLeft=" + f + ",0,16,16,48\r\nCenter=" + f + ",16,16,48,48\r\n";
  }
  return ini;
}

// The units this file's benchmarks use: started before each run, stopped after it, so that
// every benchmark leaves the process as it found it.
void StartUnits(const benchmark::State&) {
  InitSysImage();
  InitButtonGenerator2();
}
void StopUnits(const benchmark::State&) {
  DoneButtonGenerator2();
  DoneSysImage();
}

TRef<TButtonProducer> Producer() {
  TRef<TButtonProducer> producer = MakeRef<TButtonProducer>(&SkinPicture, nullptr, nullptr, nullptr, u"bench");
  TRef<TStringStream> ini = MakeRef<TStringStream>(SkinIni());
  producer->LoadSkin(ini.get(), u"skin");
  return producer;
}

void ButtonStatePictures(benchmark::State& state) {
  TRef<TButtonProducer> producer = Producer();
  for (auto _ : state)
    for (int32_t s = 0; s < 3; ++s) {
      TRef<TImage> image = producer->GetButtonBitmap(s, kWidth, 0, 0, 0);
      benchmark::DoNotOptimize(image->GetBitmap());
    }
}
BENCHMARK(ButtonStatePictures)->Unit(benchmark::kMicrosecond)->Setup(&StartUnits)->Teardown(&StopUnits);

void ButtonRowCopyReference(benchmark::State& state) {
  std::vector<uint32_t> source(size_t(kWidth) * kSkin, 0xFF102030u);
  for (auto _ : state)
    for (int32_t s = 0; s < 3; ++s) {
      TRef<TSysBitmap> bitmap = CreateSysBitmap(kWidth, kSkin, PixelFormatA8R8G8B8());
      for (int32_t y = 0; y < kSkin; ++y)
        std::memcpy(bitmap->Row8(y), source.data() + size_t(y) * kWidth, size_t(kWidth) * 4);
      benchmark::DoNotOptimize(bitmap->Row8(0));
    }
}
BENCHMARK(ButtonRowCopyReference)->Unit(benchmark::kMicrosecond)->Setup(&StartUnits)->Teardown(&StopUnits);

}  // namespace
