// Fuzzes the show source: any project text is loaded and a source built over it (a damaged
// [Times] may refuse with an exception); then every look-up is asked around the table's edges,
// deterministically and with random picks. Nothing may crash, hang or allocate without bound.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "KavLib2/KavClasses/oxKavSource.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxRandom.h"

namespace {

std::u16string ProgramName() { return u"C:\\Shows\\player.exe"; }

void Exercise(TKavSource& source) {
  const int32_t count = source.SlideCount;
  const double total = source.TotalTime;
  for (double t : {std::numeric_limits<double>::quiet_NaN(), -1e300, -1.0, 0.0, 1.0, total / 2, total, total * 2.5, 1e300}) {
    if (source.SlideIndexAtTime(t) < -1) std::abort();
  }
  for (int32_t index : {-2, -1, 0, 1, count - 1, count, count + 1, 2147483647}) {
    TSlideTiming timing;
    source.GetSlideTiming(index, timing);
    double loopTime;
    std::u16string program;
    source.GetSlideEndAction(index, loopTime);
    source.GetSlideRunApp(index, program);
    if (count < 1 || index < -1) continue;
    double time;
    float smooth;
    source.GetSlideTransition(index, time, smooth);
    source.GetTransitionTime(index);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetProgramNameHook(ProgramName);
  RandSeed(static_cast<uint32_t>(size));
  TRef<TIniFile> project = MakeRef<TIniFile>();
  if (!project->LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  TRef<TFileSource> disk = MakeRef<TRealFileSource>();
  TRef<TFileAccessor> accessor = MakeRef<TFileAccessor>(disk.get());
  TRef<TKavSource> source;
  try {
    source = MakeRef<TKavSource>(accessor.get(), project.get(), false);
  } catch (const Exception&) {
    return 0;
  }
  source->Deterministic = true;
  source->Seed = -7;
  Exercise(*source);
  source->Deterministic = false;
  Exercise(*source);
  return 0;
}
