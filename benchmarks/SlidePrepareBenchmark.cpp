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
// Arguments: pictures (1 or 6), progressive (0 or 1).
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include <jpeglib.h>

#include "BenchWorld.h"
#include "Jpeg24.h"
#include "KavLib2/3DEngine/DrawManager3D2.h"
#include "KavLib2/KavClasses/oxKavObjectFilters.h"
#include "KavLib2/KavClasses/oxKavObjectMods.h"
#include "KavLib2/KavClasses/oxKavObjectProps.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavClasses/oxKavSlide.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/Video/oxFrameSource.h"
#include "RoViz/Graphics/winJpegLoader.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/oqLoadCallBack.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxStream.h"
#include "platform/d3d9/d3d9.h"
#include "platform/user/presenter.h"

using namespace win;

namespace {

using kavbench::kHeight;
using kavbench::kWidth;

const std::string& PhotoBytes(bool progressive) {
  return progressive ? kavbench::ProgressiveJpeg() : kavbench::Jpeg();
}

// ---- the reference ----------------------------------------------------------------------------

void PlainDecode(benchmark::State& state) {
  const std::string& jpeg = PhotoBytes(state.range(0) != 0);
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(kWidth) * kHeight * 3]);
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = pixels.get() + size_t(d.output_scanline) * kWidth * 3;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(pixels.get());
  }
}
BENCHMARK(PlainDecode)->ArgName("progressive")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the show -----------------------------------------------------------------------------------

class TMemoryFiles : public TFileSource {
 public:
  std::map<std::u16string, std::string> Files;
  TRef<TStream> OpenFile(const std::u16string& name) override {
    auto it = Files.find(name);
    return it == Files.end() ? nullptr : MakeRef<TStringStream>(it->second);
  }
};

std::u16string ProgramName() { return u"C:\\Shows\\player.exe"; }
bool AcceptAll(void*, TDeviceDrawer*, TDrawItem*, int32_t) { return true; }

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

struct TPhotoShow {
  kavbench::TUnits Units;
  TRef<TMemoryFiles> Files;
  TRef<TIniFile> Project;
  TRef<TFileAccessor> Accessor;
  TRef<TKavSource> Source;
  TRef<TSlideProducer> Producer;

  TPhotoShow(int pictures, bool progressive) {
    Units.Start(&InitFastDIB, &DoneFastDIB);
    Units.Start(&InitSysImage, &DoneSysImage);
    Units.Start(&InitJpegLoader, &DoneJpegLoader);
    Units.Start(&InitFileAccessor, &DoneFileAccessor);
    Units.Start(&InitKavObjectFilters, &DoneKavObjectFilters);
    Units.Start(&InitKavObjectMods, nullptr);
    Units.Start(&InitKavObjectProps, nullptr);
    Units.Start(&InitDrawManager2, [] { DoneDrawManager2(); });
    Units.Start(&InitKavObjects, &DoneKavObjects);
    Units.Start(&InitKavViewPort, &DoneKavViewPort);
    SetProgramNameHook(ProgramName);
    Files = MakeRef<TMemoryFiles>();
    for (int k = 0; k < pictures; ++k) {
      std::u16string name = u"p0.jpg";  // p0.jpg .. p5.jpg, as the project names them
      name[1] = char16_t(u'0' + k);
      Files->Files[name] = PhotoBytes(progressive);
    }
    Project = MakeRef<TIniFile>();
    Project->LoadFromText(ShowText(pictures));
    Accessor = MakeRef<TFileAccessor>(Files.get());
    Source = MakeRef<TKavSource>(Accessor.get(), Project.get(), false);
    Producer = MakeRef<TSlideProducer>(Source.get(), nullptr);
    Producer->SetOutputSize(1920, 1080, false, 100.0f, 100.0f);
  }
  ~TPhotoShow() {
    Producer.reset();
    Source.reset();
    Accessor.reset();
    Project.reset();
    Files.reset();
    SetProgramNameHook(nullptr);
  }
};

// Asks each picture's store for the level drawn, in the format the 3D drawer cuts its tiles
// from, and uploads nothing.
class TLevelDrawer : public TDeviceDrawer {
 public:
  int64_t Pixels = 0;
  bool Present() override { return true; }
  bool IsReady() override { return true; }
  void GetBackBufferRect(TRect& rect) override { rect = DeviceRect; }
  void SetupShaders(TDrawDevice*) override {}
  void Close() override {}
  void PrepareImage(TImage* image, const TImageDrawRecord& record) override {
    TBitmapStore* store = image->Store();
    const bool own = record.Columns <= 1 && record.Rows <= 1 && store->ImageParams().PixelFormat == PixelFormatR8G8B8();
    TBitmap* level = store->GetMipLevel(record.MipLevel, own ? PixelFormatR8G8B8() : PixelFormatA8R8G8B8(),
                                        &TSysBitmap::Class);
    Pixels += int64_t(level->Width) * level->Height;
  }
  void ReleaseImage(TBitmapStore*) override {}
  void SetViewSize(const TSize&) override {}
  bool ResetStates() override { return true; }
  void Clear(TColor32, uint32_t) override {}
  void FillRect(TColor32, const TRect&) override {}
  void DrawTransition(TDrawItem*, TDrawItem*, TFilterParams*) override {}
  void DrawImage(TImage*, const TPoint3D&, const TFloatPoint&, const TVector3&, const TVector3&,
                 const TImageDrawRecord&) override {}
  void DrawAntialiased(const TPoint3D&, const TFloatPoint&, const TVector3&, const TVector3&,
                       const TBoxRecord&) override {}
  void DrawFrame(const TDrawFrameRecord&, const TFloatPoint&, const TFloatPoint&, const TFloatPoint&, TColor32, float,
                 uint8_t) override {}
  TRef<TYUVImage> CreateVideoTexture(int32_t, int32_t, uint8_t) override { return nullptr; }
  void DrawVideo(TYUVImage*, const TPoint3D&, const TFloatPoint&, const TVector3&, const TVector3&,
                 const TVideoDrawRecord&) override {}
  void FillQuad(const TFloatPoint&, const TFloatPoint&, TColor32) override {}
  void DrawMasked(TDrawItem*, TDrawItem*, TImage*, double) override {}
  bool CopyToBitmap(TBitmap*) override { return false; }
};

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
    drawer->OnDraw = TDrawStageHandler::From(&AcceptAll, nullptr);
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
    ->ArgNames({"pictures", "progressive"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({6, 0})
    ->Args({6, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The 3D drawer on a hidden window of the offscreen driver.
struct TDrawerWindow {
  kavbench::TWindowWorld World;
  HWND Window = nullptr;
  TRef<TSysDeviceEx> Device;
  TRef<T3DDrawer> Drawer;
  FunctionProcedure Procedure{[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    return DefWindowProcW(w, m, wp, lp);
  }};

  TDrawerWindow() {
    if (!World.Ready()) return;
    WNDCLASSW cls{};
    cls.lpfnWndProc = &Procedure;
    cls.lpszClassName = u"PrepareBench";
    RegisterClassW(&cls);
    Window = CreateWindowExW(0, u"PrepareBench", u"bench", WS_POPUP, 0, 0, 1920, 1080, nullptr, nullptr,
                             ProgramInstance(), nullptr);
    Device = MakeRef<TSysDeviceEx>(Window, nullptr);
    Device->SetBounds(TRect{0, 0, 1920, 1080}, TPoint{0, 0}, false);
    Drawer = MakeRef<T3DDrawer>();
    Drawer->OnDraw = TDrawStageHandler::From(&AcceptAll, nullptr);
    Drawer->Offscreen = 1;
    Drawer->SetupShaders(Device.get());
  }
  ~TDrawerWindow() {
    if (!World.Ready()) return;
    Drawer.reset();
    Device.reset();
    if (Window) DestroyWindow(Window);
  }
  bool Ready() const { return Drawer && Drawer->IsReady(); }
  void Finish() {
    std::lock_guard<GraphicsLock> guard(TheGraphicsLock());
    PresenterOf(Window)->MakeCurrent();
    glFinish();
  }
};

void PrepareSlideTextures(benchmark::State& state) {
  const int pictures = int(state.range(0));
  TDrawerWindow window;
  if (!window.Ready()) {
    state.SkipWithError("no 3D device on the offscreen driver");
    return;
  }
  {
    TPhotoShow show(pictures, state.range(1) != 0);
    for (auto _ : state) {
      if (!PrepareOnce(show, window.Drawer.get())) {
        state.SkipWithError("a picture was not readied");
        break;
      }
      window.Finish();
    }
  }
}
BENCHMARK(PrepareSlideTextures)
    ->ArgNames({"pictures", "progressive"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({6, 0})
    ->Args({6, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
