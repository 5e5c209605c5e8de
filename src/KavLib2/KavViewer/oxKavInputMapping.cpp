/*
 * Builds a show's key and mouse bindings from the project's options and answers lookups against
 * them. The constructor reads the click options and the screen-saver and exit-on-move rules. It
 * then fills Keys through AddKey, which pushes each binding onto the head of that key's chain.
 * KeyAction and MouseAction read this state, and AnyInputExits makes both answer exit.
 * TMouseMoveDetector keeps the last position and move time that Moved, SetIdle and IsIdle share.
 * Dispose frees the chains, the detector and the any-key binding.
 */
#include "KavLib2/KavViewer/oxKavInputMapping.h"

#include <cstdlib>

#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/oxIni.h"
#include "platform/user/window.h"

namespace {

// Default bindings compare (shift & 14) with their Modifiers, so bit 0 of shift never blocks a
// match: for Alt+P, shift 9 gives 8 and matches, while shift 10 gives 10 and does not.
constexpr uint8_t kDefaultMask = 14;
constexpr uint8_t kAltModifier = 8;

struct DefaultKey {
  int32_t key;
  uint8_t code;
  uint8_t modifiers;
};

// Bound only when the show lets the viewer control its timing.
constexpr DefaultKey kControlKeys[] = {
    {win::VK_SPACE, kActionPause, 0},
    {win::VK_PAUSE, kActionPause, 0},
    {'P', kActionPause, kAltModifier},
    {win::VK_MEDIA_PLAY_PAUSE, kActionPause, 0},
    {win::VK_MEDIA_STOP, kActionStop, 0},
    {win::VK_LEFT, kActionPrevSlide, 0},
    {win::VK_PRIOR, kActionPrevSlide, 0},
    {win::VK_BROWSER_BACK, kActionPrevSlide, 0},
    {win::VK_MEDIA_PREV_TRACK, kActionPrevSlide, 0},
    {win::VK_UP, kActionPrevSlide, 0},
    {win::VK_RIGHT, kActionNextSlide, 0},
    {win::VK_NEXT, kActionNextSlide, 0},
    {win::VK_BROWSER_FORWARD, kActionNextSlide, 0},
    {win::VK_MEDIA_NEXT_TRACK, kActionNextSlide, 0},
    {win::VK_DOWN, kActionNextSlide, 0},
    {win::VK_HOME, kActionGoToSlide, 0},
};

bool ReadMainBool(TIniFile* project, const char16_t* key, bool fallback) {
  return project ? project->ReadBool(u"main", key, fallback) : fallback;
}

std::u16string ReadMainString(TIniFile* project, const char16_t* key) {
  return project ? project->ReadString(u"main", key, u"") : std::u16string();
}

}  // namespace

void TKeyMap::Dispose() {
  // Iterative: a long chain must not recurse once per binding.
  TKeyMap* next = Next;
  Next = nullptr;
  while (next) {
    TKeyMap* after = next->Next;
    // Each node is cut from its successor before Free, so its own Dispose finds no chain and the
    // walk stays in this loop.
    next->Next = nullptr;
    next->Free();
    next = after;
  }
  TRefObject::Dispose();
}

// ---- TMouseMoveDetector ----------------------------------------------------------------------

uint32_t TMouseMoveDetector::GetTime() { return GetRunTimeMs(); }

bool TMouseMoveDetector::Moved(int32_t x, int32_t y) {
  if (Count == 0) {
    X = x, Y = y;
    Count = 1;
    return false;
  }
  // The sum of distances is taken in 64 bits so that extreme coordinates cannot overflow. From
  // (10,10) to (13,12) it is 5, below the threshold, and the stored position stays put, so slow
  // drift still adds up against the old point.
  int64_t distance = std::llabs(int64_t(x) - X) + std::llabs(int64_t(y) - Y);
  if (distance < kMoveThreshold) return false;
  X = x, Y = y;
  LastMoveTime = GetTime();
  // Capping Count keeps it from wrapping back to 0, which would make the next call look like the
  // first.
  if (Count < INT32_MAX) ++Count;
  return true;
}

void TMouseMoveDetector::SetIdle(bool idle) {
  RestartPending = !idle;
  // Backdating by IdleInterval + 1 makes now - LastMoveTime exceed IdleInterval at once; unsigned
  // arithmetic keeps this true even when GetTime is small.
  if (idle) LastMoveTime = GetTime() - IdleInterval - 1;
}

bool TMouseMoveDetector::IsIdle() {
  uint32_t now = GetTime();
  if (RestartPending) {
    RestartPending = false;
    LastMoveTime = now;
  }
  return now - LastMoveTime > IdleInterval;
}

// ---- TInputMappingClass -----------------------------------------------------------------------

TKavActionInfo TInputMappingClass::ActionFromName(const std::u16string& name) {
  struct Named {
    const char16_t* name;
    uint8_t code;
  };
  static constexpr Named kNames[] = {{u"Exit", kActionExit},          {u"Next slide", kActionNextSlide},
                                     {u"Prev. slide", kActionPrevSlide}, {u"Help", kActionHelp},
                                     {u"Pause", kActionPause},        {u"Go to first", kActionGoToSlide}};
  TKavActionInfo action;
  // The match is exact and case-sensitive, so "exit" gives code 0.
  for (const Named& entry : kNames)
    if (name == entry.name) action.Kind = entry.code;
  return action;
}

TInputMappingClass::TInputMappingClass(TIniFile* project) {
  LeftClick = ActionFromName(ReadMainString(project, u"opt_leftmouse"));
  RightClick = ActionFromName(ReadMainString(project, u"opt_rightmouse"));
  DoubleClick = ActionFromName(ReadMainString(project, u"opt_dblclick"));
  AnyInputExits = ReadMainBool(project, u"opt_ssaver", false);
  if (AnyInputExits) {
    AnyKeyMap = new TKeyMap;
    AnyKeyMap->AfterConstruction();
    AnyKeyMap->Action.Kind = kActionExit;
  }
  // The screen-saver rule also creates the detector, so a mouse move exits there too.
  if (AnyInputExits || ReadMainBool(project, u"opt_exitonmove", false)) {
    MoveDetector = new TMouseMoveDetector;
    MoveDetector->AfterConstruction();
  }
  SynchPermitControl = ReadMainBool(project, u"opt_synchpermitcontrol", true);

  AddKey(kActionExit, win::VK_ESCAPE, kDefaultMask, 0, kKeyKindDown);
  if (SynchPermitControl) {
    for (const DefaultKey& key : kControlKeys) AddKey(key.code, key.key, kDefaultMask, key.modifiers, kKeyKindDown);
    // End jumps to slide opt_slidescount from the "Times" section, or 0 without a project or
    // value.
    int32_t last = project ? project->ReadInteger(u"Times", u"opt_slidescount", 0) : 0;
    AddKey(kActionGoToSlide, win::VK_END, kDefaultMask, 0, kKeyKindDown, last);
  }
  if (!(project && project->ReadBool(u"Main", u"opt_lockf1", false)))
    AddKey(kActionHelp, win::VK_F1, kDefaultMask, 0, kKeyKindDown);
}

void TInputMappingClass::AddKey(uint8_t code, int32_t key, uint8_t mask, uint8_t modifiers, uint8_t kind,
                                int32_t parameter) {
  // Keys outside 0-255 are dropped without a binding.
  if (key < 0 || key > 255) return;
  TKeyMap* map = new TKeyMap;
  map->AfterConstruction();
  map->Mask = mask;
  map->Modifiers = modifiers;
  map->Kind = kind;
  map->Action.Kind = code;
  map->Action.Value = parameter;
  map->Next = Keys[key];
  Keys[key] = map;
}

TKeyMap* TInputMappingClass::KeyAction(uint8_t shift, int32_t key, uint8_t kind) {
  // In screen-saver mode every key, kind and shift state gets the exit binding, even a key outside
  // 0-255.
  if (AnyInputExits) return AnyKeyMap;
  if (key < 0 || key > 255) return nullptr;
  for (TKeyMap* map = Keys[key]; map; map = map->Next)
    if (map->Kind == kind && map->Modifiers == (map->Mask & shift)) return map;
  return nullptr;
}

void TInputMappingClass::MouseAction(bool active, int32_t x, int32_t y, uint8_t kind, int32_t button,
                                     TKavActionInfo& action) {
  action = TKavActionInfo{};
  // Because of short-circuit evaluation, an active event in screen-saver mode never reaches Moved,
  // so the detector's position is not updated by it.
  if ((AnyInputExits && active) || (MoveDetector && MoveDetector->Moved(x, y))) {
    action.Kind = kActionExit;
    return;
  }
  if (kind == kMouseKindButton && button == kMouseButtonLeft)
    action = LeftClick;
  else if (kind == kMouseKindButton && button == kMouseButtonRight)
    action = RightClick;
  else if (kind == kMouseKindDoubleClick && button == kMouseButtonLeft)
    action = DoubleClick;
}

void TInputMappingClass::Dispose() {
  // Freeing a chain's head frees the whole chain through TKeyMap::Dispose.
  for (TKeyMap*& head : Keys) FreeAndNil(head);
  FreeAndNil(MoveDetector);
  FreeAndNil(AnyKeyMap);
  TRefObject::Dispose();
}
