// Building show sources for tests: a file accessor, a seeded process-wide generator and a
// fixed program name, so every source is built the same way on every run.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "KavLib2/KavClasses/oxKavSource.h"
#include "KavLib2/KavViewer/oxKavFileAccessor2.h"
#include "KavLib2/support/ProjectText.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxRandom.h"

namespace sourcetest {

// The accessor a test source holds: over the disk (the source only stores it).
inline TRef<TFileAccessor> NewTestAccessor() {
  TRef<TFileSource> disk = MakeRef<TRealFileSource>();
  return MakeRef<TFileAccessor>(disk.get());
}

inline std::u16string PlayerName() { return u"C:\\Shows\\player.exe"; }
inline std::u16string ScreenSaverName() { return u"C:\\Windows\\x.SCR"; }

// For the scope: the program name the source sees, and the generator seeded (the constructor
// shuffles the pool).
class TSourceScope {
 public:
  explicit TSourceScope(TProgramNameHook program = PlayerName, uint32_t seed = 1)
      : previous_(SetProgramNameHook(program)) {
    RandSeed(seed);
  }
  ~TSourceScope() { SetProgramNameHook(previous_); }
  TSourceScope(const TSourceScope&) = delete;
  TSourceScope& operator=(const TSourceScope&) = delete;

 private:
  TProgramNameHook previous_;
};

// A source over a project text: owns its project, holds a test accessor, deterministic with
// the given seed.
inline TRef<TKavSource> MakeSource(const std::string& text, int32_t seed = 0) {
  TRef<TIniFile> project = MakeRef<TIniFile>();
  EXPECT_TRUE(project->LoadFromText(text));
  TRef<TFileAccessor> accessor = NewTestAccessor();
  TRef<TKavSource> source = MakeRef<TKavSource>(accessor.get(), project.detach(), true);
  source->Accessor = accessor.detach();
  source->OwnsAccessor = true;
  source->Deterministic = true;
  source->Seed = seed;
  return source;
}

}  // namespace sourcetest
