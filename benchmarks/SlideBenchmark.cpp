// Slide production: building a slide of 200 objects (three levels deep, three key frames each at
// shared times, pictures decoded from memory) against loading its record tree alone, and one
// frame of it (update, transform, draw to a drawer that draws nothing) against evaluating its
// 200 records. Each pair runs in the same program, the reference first.
#include <benchmark/benchmark.h>

#include <string>

#include "MemoryShow.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/SysPixelFormat.h"

namespace {

// Pictures as "RAWP", width, height, then 32-bit pixels.
std::string RawPicture(int32_t width, int32_t height, uint32_t seed) {
  std::string bytes = "RAWP";
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(static_cast<uint32_t>(width));
  put(static_cast<uint32_t>(height));
  for (int32_t i = 0; i < width * height; ++i) put(0xFF000000u | (seed * 2654435761u + static_cast<uint32_t>(i)));
  return bytes;
}

TRef<TBitmapStore> LoadRaw(TStream* stream, const std::u16string& name, bool ownsStream,
                           TPostLoadHookFactory hookFactory, void* hookData) {
  char magic[4] = {};
  if (stream->ReadBuf(magic, 4) != 4 || std::string(magic, 4) != "RAWP") return nullptr;
  const int32_t width = stream->ReadInteger(), height = stream->ReadInteger();
  TRef<TSysBitmap> bitmap = CreateSysBitmap(width, height, PixelFormatA8R8G8B8());
  for (int32_t y = 0; y < height; ++y) stream->ReadBuf(bitmap->Row8(y), width * 4);
  if (ownsStream) stream->Free();
  return MakeRef<TWrapperBitmapStore>(name, hookFactory, hookData, true, bitmap.detach());
}

// The raw picture format as a unit of the show.
void StartRawPictures() { RegisterImageLoader(LoadRaw, {u".raw"}); }
void StopRawPictures() { UnregisterImageLoader(LoadRaw); }

std::string KeyFrames() {
  std::string text;
  const char* const frames[] = {"Time=0\r\nPosition=0,0\r\nScaleX=100\r\nAngle=0\r\n",
                                "Time=1000\r\nPosition=10,5\r\nScaleX=80\r\nAngle=15\r\n",
                                "Time=2000\r\nPosition=-10,5\r\nScaleX=120\r\nAngle=-15\r\n"};
  for (const char* frame : frames) text += std::string("object K:KeyPoint\r\n") + frame + "end\r\n";
  return text;
}

// 8 images, each with 4 children, each with 5: 200 objects.
std::string ShowText() {
  std::string root;
  int id = 0;
  auto open = [&](int picture) {
    const std::string n = std::to_string(id++);
    return "object O" + n + ":Image\r\nGUID={" + n + "}\r\nImageName=p" + std::to_string(picture) + ".raw\r\n" +
           KeyFrames();
  };
  for (int a = 0; a < 8; ++a) {
    root += open(a);
    for (int b = 0; b < 4; ++b) {
      root += open((a + b) % 8);
      for (int c = 0; c < 5; ++c) root += open((a + b + c) % 8) + "end\r\n";
      root += "end\r\n";
    }
    root += "end\r\n";
  }
  return "[Main]\r\nopt_scr_width=1920\r\nopt_scr_height=1080\r\n[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=3000\r\n"
         "[Slide1]\r\nobject Container:Root\r\n" + root + "end\r\n";
}

// The show of one benchmark run with the units it needs.
struct TShow : kavbench::TMemoryShow {
  TIniObject* Root = nullptr;

  TShow() : TMemoryShow(&StartRawPictures, &StopRawPictures) {
    for (int i = 0; i < 8; ++i) {
      std::u16string name = u"p0.raw";
      name[1] = static_cast<char16_t>(u'0' + i);
      Files->Files[name] = RawPicture(64, 48, static_cast<uint32_t>(i));
    }
    Open(ShowText());
    Root = Project->FindSectionBytes("Slide1")->FindObject(u"Container");
  }
};

void LoadRecordTree(benchmark::State& state) {
  TShow show;
  for (auto _ : state) {
    TRef<TKavObjectProps> props = MakeRef<TKavObjectProps>();
    props->Load(show.Root, 3000, 0, 0);
    benchmark::DoNotOptimize(props.get());
  }
}
BENCHMARK(LoadRecordTree)->Unit(benchmark::kMillisecond);

void BuildSlide(benchmark::State& state) {
  TShow show;
  for (auto _ : state) {
    TRef<TKavSlide> slide = show.Producer->CreateSlide(0, 0);
    slide->Update(true, 500);
    benchmark::DoNotOptimize(slide.get());
  }
}
BENCHMARK(BuildSlide)->Unit(benchmark::kMillisecond);

// The loop bodies are functions of their own so that a profiler can count one frame alone.
[[gnu::noinline]] void EvaluateOnce(TKavSlide* slide, double t) {
  slide->Props->Evaluate(t, true);
  benchmark::DoNotOptimize(slide->Props->Values[0]);
}

[[gnu::noinline]] void DrawOnce(TKavSlide* slide, TDeviceDrawer* drawer, double t) {
  slide->Update(true, t);
  drawer->DrawItem(slide);
}

void EvaluateRecords(benchmark::State& state) {
  TShow show;
  TRef<TKavSlide> slide = show.Producer->CreateSlide(0, 0);
  double t = 0;
  for (auto _ : state) {
    t = t >= 2900 ? 0 : t + 7;
    EvaluateOnce(slide.get(), t);
  }
}
BENCHMARK(EvaluateRecords)->Unit(benchmark::kMicrosecond);

void DrawFrame(benchmark::State& state) {
  TShow show;
  TRef<TKavSlide> slide = show.Producer->CreateSlide(0, 0);
  TRef<kavbench::TNullDrawer> drawer = MakeRef<kavbench::TNullDrawer>();
  drawer->OnDraw = TDrawStageHandler::From(&kavbench::AcceptAll, nullptr);
  // The first frame opens the pictures and measures the tree; the loop times the frames after.
  slide->Update(true, 0);
  drawer->DrawItem(slide.get());
  double t = 0;
  for (auto _ : state) {
    t = t >= 2900 ? 0 : t + 7;
    DrawOnce(slide.get(), drawer.get(), t);
  }
}
BENCHMARK(DrawFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
