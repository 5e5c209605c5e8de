/*
 * Checks how project options become key and mouse bindings. The defaults depend on the control and
 * F1 options, a modifier mask gates bound keys, and saver mode turns every input into code 1.
 * Mouse bindings come from action names matched exactly, and exit-on-move needs a big enough move.
 * A move detector measures idle time against a clock hook, so the tests step time by hand,
 * including across the 32-bit wrap.
 */
#include "KavLib2/KavViewer/oxKavInputMapping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>

#include "RoViz/oxIni.h"
#include "platform/kernel/kernel.h"
#include "platform/user/window.h"

namespace {

// The LoadFromText result is ignored; empty text gives an empty project.
TRef<TIniFile> Project(const std::string& text) {
  TRef<TIniFile> ini = MakeRef<TIniFile>();
  ini->LoadFromText(text);
  return ini;
}

// The action code a key-down without modifiers gives (0: none).
int CodeOf(TInputMappingClass& mapping, int32_t key, uint8_t shift = 0) {
  TKeyMap* map = mapping.KeyAction(shift, key, kKeyKindDown);
  return map ? map->Action.Kind : 0;
}

// The hook makes time move only through Advance, starting at 100000, and TearDown removes it. now_
// is atomic because the hook reads it.
class MoveDetectorClock : public ::testing::Test {
 protected:
  void SetUp() override {
    now_ = 100000;
    win::SetClockHook([this] { return now_.load(); });
  }
  void TearDown() override { win::SetClockHook(nullptr); }
  void Advance(uint64_t ms) { now_ += ms; }
  std::atomic<uint64_t> now_{0};
};

TEST(InputMapping, DefaultKeysFollowTheTimingAndHelpOptions) {
  using namespace win;
  struct Expect {
    int32_t key;
    int code;
  };
  // P and A have no binding without modifiers and stay at 0 in every case.
  const Expect controlled[] = {{VK_ESCAPE, 1},  {VK_SPACE, 5},       {VK_PAUSE, 5},          {VK_MEDIA_PLAY_PAUSE, 5},
                               {VK_MEDIA_STOP, 13}, {VK_LEFT, 2},     {VK_PRIOR, 2},          {VK_BROWSER_BACK, 2},
                               {VK_MEDIA_PREV_TRACK, 2}, {VK_UP, 2},  {VK_RIGHT, 3},          {VK_NEXT, 3},
                               {VK_BROWSER_FORWARD, 3}, {VK_MEDIA_NEXT_TRACK, 3}, {VK_DOWN, 3}, {VK_HOME, 7},
                               {VK_END, 7},     {VK_F1, 4},          {'P', 0},               {'A', 0}};
  struct Case {
    const char* text;
    bool control;
    bool help;
  };
  const Case cases[] = {
      {"", true, true},
      {"[Main]\nopt_synchpermitcontrol=0\n", false, true},
      {"[Main]\nopt_lockf1=1\n", true, false},
      {"[Main]\nopt_synchpermitcontrol=0\nopt_lockf1=1\n", false, false},
  };
  for (const Case& c : cases) {
    TRef<TInputMappingClass> mapping = MakeRef<TInputMappingClass>(Project(c.text).get());
    for (const Expect& e : controlled) {
      int want = e.code;
      // Escape is always bound. F1 follows only the help option, and every other key needs
      // control; for example, with control off Space gives 0.
      if (e.key == VK_F1) want = c.help ? 4 : 0;
      else if (e.key != VK_ESCAPE && !c.control) want = 0;
      EXPECT_EQ(CodeOf(*mapping, e.key), want) << c.text << " key " << e.key;
    }
  }
}

// slidescount 12 becomes End's value, while Home carries 0.
TEST(InputMapping, ModifiersKindsAndParameters) {
  TRef<TInputMappingClass> mapping =
      MakeRef<TInputMappingClass>(Project("[Times]\nopt_slidescount=12\n").get());
  // P pauses only with Alt (8) among the masked modifiers; bits outside the mask do not count.
  EXPECT_EQ(CodeOf(*mapping, 'P', 8), 5);
  EXPECT_EQ(CodeOf(*mapping, 'P', 8 | 1), 5);
  // Bit 4 is inside the mask, so Alt plus it no longer matches.
  EXPECT_EQ(CodeOf(*mapping, 'P', 8 | 4), 0);
  // A modified Space is not bound; a key up is not bound.
  EXPECT_EQ(CodeOf(*mapping, win::VK_SPACE, 2), 0);
  EXPECT_EQ(mapping->KeyAction(0, win::VK_SPACE, 0), nullptr);
  EXPECT_EQ(mapping->KeyAction(0, win::VK_END, kKeyKindDown)->Action.Value, 12);
  EXPECT_EQ(mapping->KeyAction(0, win::VK_HOME, kKeyKindDown)->Action.Value, 0);
  // Key codes outside 0 to 255 give no binding.
  EXPECT_EQ(mapping->KeyAction(0, 256, kKeyKindDown), nullptr);
  EXPECT_EQ(mapping->KeyAction(0, -1, kKeyKindDown), nullptr);
  // A later binding of the same key and state wins.
  mapping->AddKey(kActionExit, win::VK_SPACE, 14, 0, kKeyKindDown);
  EXPECT_EQ(CodeOf(*mapping, win::VK_SPACE), 1);
}

TEST(InputMapping, ScreenSaverMakesEveryInputExit) {
  TRef<TInputMappingClass> mapping = MakeRef<TInputMappingClass>(Project("[Main]\nopt_ssaver=1\n").get());
  // Even 0 and 300, which give no binding outside saver mode, exit here.
  for (int32_t key : {int32_t{0}, int32_t{'A'}, win::VK_F1, int32_t{300}}) EXPECT_EQ(CodeOf(*mapping, key), 1) << key;
  TKavActionInfo action;
  mapping->MouseAction(true, 0, 0, kMouseKindButton, kMouseButtonLeft, action);
  EXPECT_EQ(action.Kind, 1);
}

TEST(InputMapping, MouseButtonsByExactName) {
  TRef<TInputMappingClass> mapping = MakeRef<TInputMappingClass>(
      Project("[Main]\nopt_leftmouse=Next slide\nopt_rightmouse=next slide\nopt_dblclick=Go to first\n").get());
  struct Case {
    uint8_t kind;
    int32_t button;
    int code;
  };
  const Case cases[] = {{kMouseKindButton, kMouseButtonLeft, 3}, {kMouseKindButton, kMouseButtonRight, 0},
                        {kMouseKindDoubleClick, kMouseButtonLeft, 7}, {kMouseKindDoubleClick, kMouseButtonRight, 0},
                        {0, kMouseButtonLeft, 0}, {kMouseKindButton, 2, 0}};
  for (const Case& c : cases) {
    TKavActionInfo action;
    // Preset to 99 to show that an unbound input resets Kind to 0.
    action.Kind = 99;
    mapping->MouseAction(true, 10, 10, c.kind, c.button, action);
    EXPECT_EQ(action.Kind, c.code) << int(c.kind) << " " << c.button;
  }
  const std::pair<const char16_t*, int> names[] = {{u"Exit", 1},        {u"Prev. slide", 2}, {u"Help", 4},
                                                   {u"Pause", 5},       {u"Go to first", 7}, {u"exit", 0},
                                                   {u"Next slide ", 0}, {u"", 0}};
  // Names match in exact case and without extra spaces.
  for (const auto& [name, code] : names) EXPECT_EQ(TInputMappingClass::ActionFromName(name).Kind, code);
}

TEST(InputMapping, ExitOnMoveNeedsSixPixels) {
  TRef<TInputMappingClass> mapping = MakeRef<TInputMappingClass>(Project("[Main]\nopt_exitonmove=1\n").get());
  ASSERT_NE(mapping->MoveDetector, nullptr);
  TKavActionInfo action;
  mapping->MouseAction(false, 100, 100, 0, 0, action);
  EXPECT_EQ(action.Kind, 0) << "the first event only records";
  // Both moves are measured from the first point (100, 100): 2 + 3 = 5 stays below six, and 3 + 3
  // = 6 reaches it.
  mapping->MouseAction(false, 102, 103, 0, 0, action);
  EXPECT_EQ(action.Kind, 0) << "2 right and 3 down";
  mapping->MouseAction(false, 103, 103, 0, 0, action);
  EXPECT_EQ(action.Kind, 1) << "3 right and 3 down";
  // A null project gives no detector.
  TRef<TInputMappingClass> plain = MakeRef<TInputMappingClass>(nullptr);
  EXPECT_EQ(plain->MoveDetector, nullptr);
}

TEST_F(MoveDetectorClock, IdleDetectorRestTime) {
  TRef<TMouseMoveDetector> detector = MakeRef<TMouseMoveDetector>();
  detector->IdleInterval = 2000;
  detector->SetIdle(true);
  EXPECT_TRUE(detector->IsIdle()) << "idle at once";
  detector->Moved(0, 0);
  Advance(10);
  // 6 pixels from (0, 0) counts as a move and ends the idle state.
  EXPECT_TRUE(detector->Moved(6, 0));
  EXPECT_FALSE(detector->IsIdle());
  Advance(1500);
  // Measured from (6, 0), the step is 2 + 2 = 4 and counts for nothing. The rest time still runs
  // from the move at 6, so 2000 ms later the detector is not idle and at 2001 it is.
  EXPECT_FALSE(detector->Moved(8, 2)) << "a smaller move";
  Advance(500);
  EXPECT_FALSE(detector->IsIdle()) << "exactly the interval is not more";
  Advance(1);
  EXPECT_TRUE(detector->IsIdle());
  // SetIdle(false) restarts the rest time at the next IsIdle, even with interval 0.
  detector->IdleInterval = 0;
  detector->SetIdle(false);
  EXPECT_FALSE(detector->IsIdle());
  Advance(1);
  EXPECT_TRUE(detector->IsIdle());
}

TEST_F(MoveDetectorClock, IdleDetectorAcrossTheClockWrap) {
  // Starts 100 ms before the 32-bit limit, so the 301 ms step crosses it; idle still shows 301 >
  // 300, so elapsed time is measured across the wrap.
  now_ = 0xFFFFFFFFull - 100;
  TRef<TMouseMoveDetector> detector = MakeRef<TMouseMoveDetector>();
  detector->IdleInterval = 300;
  detector->Moved(0, 0);
  detector->Moved(10, 0);
  Advance(250);
  EXPECT_FALSE(detector->IsIdle());
  Advance(51);
  EXPECT_TRUE(detector->IsIdle());
}

}  // namespace
