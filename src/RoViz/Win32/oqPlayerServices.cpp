/*
 * Holds the engine's shared settings in file-level globals: the redirection pair, the exclusive
 * option (atomic) and the service hooks. The hooks start as functions that answer false.
 */
#include "RoViz/Win32/oqPlayerServices.h"

#include <atomic>

#include "platform/kernel/files.h"

namespace {

bool Nothing() { return false; }

constexpr TSystemServiceHooks kNoServices{&Nothing, &Nothing, &Nothing, &Nothing};

std::u16string gPlayerFile;
std::u16string gShowFile;
std::atomic<bool> gExclusive{true};
TSystemServiceHooks gHooks = kNoServices;

bool SameFileName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  // The lengths must match first; then each unit is compared after win::FoldPathChar.
  for (size_t i = 0; i < a.size(); ++i)
    if (win::FoldPathChar(a[i]) != win::FoldPathChar(b[i])) return false;
  return true;
}

}  // namespace

void SetShowRedirection(const std::u16string& playerFile, const std::u16string& showFile) {
  gPlayerFile = playerFile;
  gShowFile = showFile;
}

const std::u16string& RedirectPlayerFile() { return gPlayerFile; }
const std::u16string& RedirectShowFile() { return gShowFile; }

bool RedirectedShow(const std::u16string& fileName, std::u16string& showFile) {
  if (gShowFile.empty() || !SameFileName(fileName, gPlayerFile)) return false;
  showFile = gShowFile;
  return true;
}

bool ExclusiveOption() { return gExclusive.load(); }
void SetExclusiveOption(bool exclusive) { gExclusive = exclusive; }
bool ExclusiveOptionFor(bool compositionEnabled, bool noExclusiveOption) {
  // Example: with composition on, the answer is false whatever the show option says.
  return !compositionEnabled && !noExclusiveOption;
}

TSystemServiceHooks& SystemServiceHooks() { return gHooks; }

void InitPlayerServices() {
  gHooks = kNoServices;
  gPlayerFile.clear();
  gShowFile.clear();
  gExclusive = true;
}

// Value-initialising the struct leaves all four pointers null, not the do-nothing hooks; only
// InitPlayerServices brings those back.
void DonePlayerServices() { gHooks = TSystemServiceHooks{}; }
