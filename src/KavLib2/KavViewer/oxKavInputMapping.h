// Input mapping: what a key or a mouse click of the show window does. Built for every opened
// show from its project text: the default key bindings, the three mouse-button options, the
// screen-saver rule (every input exits) and the exit-on-move rule.
//
// Keys are virtual-key codes 0-255; codes from 256 up are never bound. Shift is the form's
// modifier byte; a binding answers when (Shift and Mask) equals its Modifiers and its Kind
// equals the event kind (1 key down).
//
// TMouseMoveDetector measures mouse movement in the sum of horizontal and vertical distance and
// the time the pointer has rested, on GetRunTimeMs with unsigned 32-bit arithmetic (wraps
// safely). The input mapping only asks it whether the pointer moved; the overlay also uses its
// rest time for the auto-hiding navigation panel.
//
// Main thread (the mapping) or engine thread (the overlay's detector); no locking.
#pragma once

#include <cstdint>
#include <string>

#include "KavLib2/KavClasses/oxKavActions.h"
#include "RoViz/Win32/SysObj2.h"

class TIniFile;

// Action codes of the input mapping (the action kinds the main form carries out).
inline constexpr uint8_t kActionExit = 1;
inline constexpr uint8_t kActionPrevSlide = 2;
inline constexpr uint8_t kActionNextSlide = 3;
inline constexpr uint8_t kActionHelp = 4;
inline constexpr uint8_t kActionPause = 5;
inline constexpr uint8_t kActionGoToSlide = 7;
inline constexpr uint8_t kActionStop = 13;

// Key event kinds and mouse event kinds of the lookups.
inline constexpr uint8_t kKeyKindDown = 1;
inline constexpr uint8_t kMouseKindButton = 2;
inline constexpr uint8_t kMouseKindDoubleClick = 3;
// Mouse buttons of MouseAction.
inline constexpr int32_t kMouseButtonLeft = 1;
inline constexpr int32_t kMouseButtonRight = 4;

class TKeyMap : public TRefObject {
 public:
  TKeyMap* Next = nullptr;  // owned: the chain is freed from its head
  uint8_t Mask = 0;
  uint8_t Modifiers = 0;
  uint8_t Kind = 0;
  TKavActionInfo Action;

 protected:
  void Dispose() override;
};

class TMouseMoveDetector : public TRefObject {
 public:
  // The smallest move (horizontal plus vertical distance) that counts.
  static constexpr int64_t kMoveThreshold = 6;

  int32_t Count = 0;
  bool RestartPending = false;  // the next IsIdle restarts the rest time
  int32_t X = 0, Y = 0;         // the last recorded position
  uint32_t LastMoveTime = 0;
  uint32_t IdleInterval = 0;    // set by the owner

  // The first call only records the position; later ones answer true (and record) for a move
  // of kMoveThreshold or more.
  bool Moved(int32_t x, int32_t y);
  // true: the rest time counts as elapsed at once; false: it starts again at the next IsIdle.
  void SetIdle(bool idle);
  // More than IdleInterval ms since the last recorded move (or restart).
  bool IsIdle();
  static uint32_t GetTime();
};

class TInputMappingClass : public TRefObject {
 public:
  // project may be null: the defaults of every option.
  explicit TInputMappingClass(TIniFile* project);

  // The binding that applies, or null. The mapping keeps the binding.
  TKeyMap* KeyAction(uint8_t shift, int32_t key, uint8_t kind);
  // Fills action (code 0: none) for a mouse event; active: the event is a press or click.
  void MouseAction(bool active, int32_t x, int32_t y, uint8_t kind, int32_t button, TKavActionInfo& action);
  // Puts a new binding at the head of the key's chain: a later binding of the same state wins.
  void AddKey(uint8_t code, int32_t key, uint8_t mask, uint8_t modifiers, uint8_t kind, int32_t parameter = 0);

  // "Exit" 1, "Next slide" 3, "Prev. slide" 2, "Help" 4, "Pause" 5, "Go to first" 7; compared
  // exactly; any other text gives code 0.
  static TKavActionInfo ActionFromName(const std::u16string& name);

  TKeyMap* Keys[256] = {};
  TKavActionInfo LeftClick, RightClick, DoubleClick;
  TMouseMoveDetector* MoveDetector = nullptr;  // owned, or null
  bool SynchPermitControl = true;
  bool AnyInputExits = false;
  TKeyMap* AnyKeyMap = nullptr;  // owned when AnyInputExits

 protected:
  void Dispose() override;
};
