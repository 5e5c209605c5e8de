// A show held in memory (its project text and its files) with the units that building and
// readying its slides needs, and a drawer that draws nothing, for the slide benchmarks. What a
// show starts it stops again when it goes (BenchWorld.h).
#pragma once

#include <map>
#include <string>

#include "BenchWorld.h"
#include "KavLib2/3DEngine/oxDrawManager2.h"
#include "KavLib2/KavClasses/oxKavObjectFilters.h"
#include "KavLib2/KavClasses/oxKavObjectMods.h"
#include "KavLib2/KavClasses/oxKavObjectProps.h"
#include "KavLib2/KavClasses/oxKavObjects.h"
#include "KavLib2/KavClasses/oxKavSlide.h"
#include "KavLib2/KavClasses/oxKavSource.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/support/MemoryFileSource.h"
#include "KavLib2/support/NullDrawer.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Graphics/Video/oxFrameSource.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxStream.h"

namespace kavbench {

using TMemoryFiles = slidetest::TMemoryFileSource;

inline bool AcceptAll(void*, TDeviceDrawer*, TDrawItem*, int32_t) { return true; }
inline std::u16string ProgramName() { return u"C:\\Shows\\player.exe"; }

// The show of one benchmark run: `pictures` starts and stops the unit that reads its pictures'
// format. The files are added to Files before Open.
struct TMemoryShow {
  TUnits Units;
  TRef<TMemoryFiles> Files;
  TRef<TIniFile> Project;
  TRef<TFileAccessor> Accessor;
  TRef<TKavSource> Source;
  TRef<TSlideProducer> Producer;

  TMemoryShow(void (*startPictures)(), void (*stopPictures)()) {
    Units.Start(&InitFastDIB, &DoneFastDIB);
    Units.Start(&InitSysImage, &DoneSysImage);
    Units.Start(startPictures, stopPictures);
    Units.Start(&InitFileAccessor, &DoneFileAccessor);
    Units.Start(&InitKavObjectFilters, &DoneKavObjectFilters);
    Units.Start(&InitKavObjectMods, nullptr);
    Units.Start(&InitKavObjectProps, nullptr);
    Units.Start(&InitDrawManager2, [] { DoneDrawManager2(); });
    Units.Start(&InitKavObjects, &DoneKavObjects);
    Units.Start(&InitKavViewPort, &DoneKavViewPort);
    SetProgramNameHook(ProgramName);
    Files = MakeRef<TMemoryFiles>();
  }
  void Open(const std::string& project) {
    Project = MakeRef<TIniFile>();
    Project->LoadFromText(project);
    Accessor = MakeRef<TFileAccessor>(Files.get());
    Source = MakeRef<TKavSource>(Accessor.get(), Project.get(), false);
    Producer = MakeRef<TSlideProducer>(Source.get(), nullptr);
  }
  ~TMemoryShow() {
    Producer.reset();
    Source.reset();
    Accessor.reset();
    Project.reset();
    Files.reset();
    SetProgramNameHook(nullptr);
  }
  TMemoryShow(const TMemoryShow&) = delete;
  TMemoryShow& operator=(const TMemoryShow&) = delete;
};

using drawertest::TNullDrawer;

}  // namespace kavbench
