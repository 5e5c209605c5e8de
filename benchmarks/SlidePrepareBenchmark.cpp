// Readying a slide of photos as the slide loader does (PreparePictures of a slide just made, on
// a show of 1920 x 1080), against libjpeg-turbo decoding the same file whole into a new buffer
// (as djpeg does) in the same run: run them together with
//   --benchmark_filter='PlainDecode|PrepareSlide'
//
// Each slide holds 24 MP JPEGs (6000 x 4000, baseline or progressive): one picture fitted into
// the slide (drawn at half size, level 1), or six pictures each scaled to half the slide (drawn
// at a quarter, level 2). Every iteration makes the slide anew, so each picture is opened and
// decoded again (the file accessor keeps a picture only while an object holds it).
//
// BM_PrepareSlideLevels readies the pictures through a drawer that asks each picture's store for
// the level it draws, in the format the 3D drawer cuts its tiles from, and uploads nothing: the
// decoding side alone. BM_PrepareSlideTextures readies them through the 3D drawer on a hidden
// window of SDL's offscreen driver (decode, tiles filled and uploaded).
//
// Arguments: pictures (1 or 6), progressive (0 or 1). The "faults" counter gives the process's
// page faults per slide (fresh memory in the build).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "DrawerWindow.h"
#include "Jpeg24.h"
#include "MemoryShow.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/winJpegLoader.h"
#include "RoViz/Win32/oqLoadCallBack.h"

using namespace win;

namespace {

const std::string& PhotoBytes(bool progressive) {
  return progressive ? kavbench::ProgressiveJpeg() : kavbench::Jpeg();
}

// ---- the reference ----------------------------------------------------------------------------

void PlainDecode(benchmark::State& state) {
  const std::string& jpeg = PhotoBytes(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(kavbench::DecodeWhole(jpeg).get());
}
BENCHMARK(PlainDecode)->ArgName("progressive")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the show -----------------------------------------------------------------------------------

// One slide of `pictures` photos: one fitted into the slide, or six at half the slide's size
// spread over it (they overlap; each is drawn whole).
std::string ShowText(int pictures) {
  std::string objects;
  const char* const places[] = {"-50,-50", "0,-50", "50,-50", "-50,50", "0,50", "50,50"};
  for (int k = 0; k < pictures; ++k) {
    const std::string n = std::to_string(k);
    objects += "object P" + n + ":Image\r\nGUID={P" + n + "}\r\nImageName=p" + n + ".jpg\r\n";
    if (pictures > 1)
      objects += std::string("object K:KeyPoint\r\nTime=0\r\nPosition=") + places[k % 6] +
                 "\r\nScaleX=50\r\nScaleY=50\r\nend\r\n";
    objects += "end\r\n";
  }
  return "[Main]\r\nopt_scr_width=1920\r\nopt_scr_height=1080\r\n[Times]\r\nopt_slidescount=1\r\n"
         "opt_synchpos1=3000\r\n[Slide1]\r\nobject Container:Root\r\n" +
         objects + "end\r\n";
}

struct TPhotoShow : kavbench::TMemoryShow {
  TPhotoShow(int pictures, bool progressive) : TMemoryShow(&InitJpegLoader, &DoneJpegLoader) {
    for (int k = 0; k < pictures; ++k) {
      std::u16string name = u"p0.jpg";  // p0.jpg .. p5.jpg, as the project names them
      name[1] = char16_t(u'0' + k);
      Files->Files[name] = PhotoBytes(progressive);
    }
    Open(ShowText(pictures));
    Producer->SetOutputSize(1920, 1080, false, 100.0f, 100.0f);
  }
};

// Asks each picture's store for the level drawn, in the format the 3D drawer cuts its tiles
// from, and uploads nothing.
class TLevelDrawer : public kavbench::TNullDrawer {
 public:
  int64_t Pixels = 0;
  void PrepareImage(TImage* image, const TImageDrawRecord& record) override {
    TBitmapStore* store = image->Store();
    const bool own = record.Columns <= 1 && record.Rows <= 1 && store->ImageParams().PixelFormat == PixelFormatR8G8B8();
    TBitmap* level = store->GetMipLevel(record.MipLevel, own ? PixelFormatR8G8B8() : PixelFormatA8R8G8B8(),
                                        &TSysBitmap::Class);
    Pixels += int64_t(level->Width) * level->Height;
  }
};

// The slides both benchmarks ready: one photo or six, baseline or progressive.
void PhotoSlides(benchmark::internal::Benchmark* b) {
  b->ArgNames({"pictures", "progressive"});
  for (int pictures : {1, 6})
    for (int progressive : {0, 1}) b->Args({pictures, progressive});
}

// One slide made and readied; false when a picture was not readied.
[[gnu::noinline]] bool PrepareOnce(TPhotoShow& show, TDeviceDrawer* drawer) {
  TRef<TDrawContainer> container = show.Producer->CreateContainer(0);
  if (!container->Slide) return false;
  container->Slide->PreparePictures(drawer);
  for (int32_t i = 0; i < container->Slide->ChildCount(); ++i) {
    auto* image = dynamic_cast<TKavImage*>(container->Slide->Child(i));
    if (!image || image->UploadedLevel < 0) return false;
  }
  return true;
}

void PrepareSlideLevels(benchmark::State& state) {
  const int pictures = int(state.range(0));
  const uint8_t mode = LoadCallbackMode();
  SetLoadCallbackMode(kLoadModeRun);
  {
    TPhotoShow show(pictures, state.range(1) != 0);
    TRef<TLevelDrawer> drawer = MakeRef<TLevelDrawer>();
    drawer->OnDraw = TDrawStageHandler::From(&kavbench::AcceptAll, nullptr);
    for (auto _ : state)
      if (!PrepareOnce(show, drawer.get())) {
        state.SkipWithError("a picture was not readied");
        break;
      }
    state.counters["MP_drawn"] = double(drawer->Pixels) / 1e6 / double(std::max<int64_t>(state.iterations(), 1));
  }
  SetLoadCallbackMode(mode);
}
BENCHMARK(PrepareSlideLevels)
    ->Apply(PhotoSlides)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void PrepareSlideTextures(benchmark::State& state) {
  const int pictures = int(state.range(0));
  // The 3D drawer on a hidden window of the offscreen driver.
  kavbench::TDrawerWindow window(u"PrepareBench", 1920, 1080, false, &kavbench::AcceptAll);
  if (!window.Ready()) {
    state.SkipWithError("no 3D device on the offscreen driver");
    return;
  }
  {
    TPhotoShow show(pictures, state.range(1) != 0);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
      if (!PrepareOnce(show, window.Drawer.get())) {
        state.SkipWithError("a picture was not readied");
        break;
      }
      window.Finish();
    }
    getrusage(RUSAGE_SELF, &after);
    state.counters["faults"] =
        benchmark::Counter(double(after.ru_minflt - before.ru_minflt), benchmark::Counter::kAvgIterations);
  }
}
BENCHMARK(PrepareSlideTextures)
    ->Apply(PhotoSlides)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
