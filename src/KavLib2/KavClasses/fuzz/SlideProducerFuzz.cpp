// Fuzzes slide production: any project text is loaded, a source and a slide producer built over
// it (pictures read from memory, all missing), the slide cache run over times around the show's
// edges and every slide built is updated, transformed, hit-tested and drawn to a drawer that
// draws nothing. Nothing may crash, hang or allocate without bound.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "KavLib2/KavClasses/oxKavObjectFilters.h"
#include "KavLib2/KavClasses/oxKavObjectMods.h"
#include "KavLib2/KavClasses/oxKavSlide.h"
#include "KavLib2/KavClasses/oxKavVideo.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/support/NullDrawer.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/Video/oxFrameSource.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxRandom.h"

namespace {

class TNoFiles : public TFileSource {
 public:
  TRef<TStream> OpenFile(const std::u16string&) override { return nullptr; }
};

using drawertest::TNullDrawer;

bool AcceptAll(void*, TDeviceDrawer*, TDrawItem*, int32_t) { return true; }
std::u16string ProgramName() { return u"C:\\Shows\\player.exe"; }

bool Ready() {
  InitFastDIB();
  InitSysImage();
  InitFileAccessor();
  InitKavObjectFilters();
  InitKavObjectMods();
  InitKavObjectProps();
  InitDrawManager2();
  InitKavObjects();
  InitKavViewPort();
  InitKavVideoObject();
  InitButtonGenerator2();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Ready();
  (void)ready;
  SetProgramNameHook(ProgramName);
  RandSeed(static_cast<uint32_t>(size));
  TRef<TIniFile> project = MakeRef<TIniFile>();
  if (!project->LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  TRef<TFileSource> files = MakeRef<TNoFiles>();
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(files.get());
  TRef<TKavSource> source;
  try {
    source = MakeRef<TKavSource>(accessor.get(), project.get(), false);
  } catch (const Exception&) {
    return 0;
  }
  source->Deterministic = true;
  TRef<TSlideProducer> producer = MakeRef<TSlideProducer>(source.get(), nullptr);
  producer->SetOutputSize(640, 480, size % 2 == 1, 1.0f, 1.0f);
  TRef<TSlideCache> cache(new TSlideCache(producer.get(), 3));
  TNullDrawer drawer;
  drawer._AddRef();  // lives on the stack
  drawer.OnDraw = TDrawStageHandler::From(&AcceptAll, nullptr);
  const double total = source->TotalTime;
  for (double t : {-1e300, -1.0, 0.0, total / 2, total, total * 2.5, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
    for (int pass = 0; pass < 3; ++pass) cache->Update(t);
    for (auto& container : cache->Containers) {
      if (!container->Slide) continue;
      container->SetTime(t);
      TKavActionInfo action;
      ProcessMouse(container->Slide.get(), 0, 10.0f, -20.0f, true, 2, 1, action);
      drawer.DrawItem(container->Slide.get());
    }
  }
  return 0;
}
