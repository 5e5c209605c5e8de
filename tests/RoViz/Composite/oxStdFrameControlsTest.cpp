/*
 * Tests the standard frame controls: check box, radio button, buttons with their shared handler,
 * scroll bar, speed button, progress bar, captions and allocation hooks. The fixture initialises
 * the frame-control system and builds a 200 by 200 test root. Make builds a control on a fresh
 * child frame, runs AfterConstruction and sizes it to 20 by 20; Watch subscribes an EventLog to
 * event ids 1 and 13; Key routes a key-down through the root and reports whether any control
 * handled it. TearDown frees the root, then any deferred controls, then shuts the system down, and
 * resets the FocusedButtonTakesEnter global that one test changes.
 */
#include "RoViz/Composite/oxStdFrameControls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/Composite/oxFrameCaption.h"
#include "RoViz/Win32/SysExceptions.h"

namespace {

class EventLog : public TFrameEventHandler {
 public:
  // Keeps every event tag in arrival order, so tests can check both counts and sequence.
  void HandleEvent(TRefObject*, int32_t tag, intptr_t) override { ids.push_back(tag); }
  int Count(int32_t id) const { return static_cast<int>(std::count(ids.begin(), ids.end(), id)); }
  std::vector<int32_t> ids;
};

class StdControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitFrameControls();
    InitStdFrameControls();
    root = MakeTestRoot(200, 200);
  }
  void TearDown() override {
    root->Free();
    FreeDeferredControls();
    DoneFrameControls();
    // This global outlives a test, so it is put back to its default here.
    FocusedButtonTakesEnter = false;
  }
  template <class T, class... A>
  T* Make(A... args) {
    auto* control = new T(root->CreateChildFrame(), args...);
    control->AfterConstruction();
    control->AdjustSize(20, 20);
    return control;
  }
  TRef<EventLog> Watch(TFrameControl* control) {
    auto log = MakeRef<EventLog>();
    control->GetEvents()->AddIds({1, 13}, log.get());
    return log;
  }
  bool Key(uint16_t key) {
    auto record = MakeRef<TTestKey>(TKeyboardData::kKeyDown, key, 0);
    TFrameControl::RouteKeyEvent(root, record.get());
    return record->Handled != 0;
  }
  TTestRoot* root = nullptr;
};

TEST_F(StdControlsTest, CheckBoxToggleTable) {
  struct Case {
    uint8_t threeState, order, start, next;
  };
  const Case cases[] = {
      {0, 0, 0, 2}, {0, 0, 2, 0}, {0, 0, 1, 0}, {0, 1, 1, 2}, {0, 1, 0, 2}, {0, 1, 2, 0},
      {1, 1, 0, 1}, {1, 1, 1, 2}, {1, 1, 2, 0}, {1, 0, 0, 2}, {1, 0, 2, 1}, {1, 0, 1, 0},
  };
  // Without ThreeState, 1 goes to 0 and 0 and 2 swap, whatever the order flag says. With
  // ThreeState, order 1 cycles 0, 1, 2, 0 and order 0 cycles 0, 2, 1, 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threeState) + std::to_string(c.order) + std::to_string(c.start));
    auto* box = Make<TFrameCheckBox>(nullptr);
    box->ThreeState = c.threeState;
    box->GrayedAfterChecked = c.order;
    box->SetState(c.start);
    auto log = Watch(box);
    box->Toggle();
    EXPECT_EQ(box->State(), c.next);
    EXPECT_EQ(log->ids, (std::vector<int32_t>{1, 13}));  // state change, then click
    box->Free();
  }
  auto* box = Make<TFrameCheckBox>(nullptr);
  box->AutoToggle = false;
  auto log = Watch(box);
  // With AutoToggle off, Toggle still raises the click but leaves the state alone.
  box->Toggle();
  EXPECT_EQ(box->State(), 0);
  EXPECT_EQ(log->ids, std::vector<int32_t>{13});
}

TEST_F(StdControlsTest, SpaceTogglesOnlyAnEnabledFocusedBox) {
  auto* box = Make<TFrameCheckBox>(nullptr);
  auto* other = root->AddChild("other", 50, 0, 10, 10);
  other->Focus();
  // Space (32) does nothing while another control has the focus, and the key counts as unhandled.
  EXPECT_FALSE(Key(32));
  EXPECT_EQ(box->State(), 0);
  box->Focus();
  ASSERT_TRUE(box->Focused());
  EXPECT_TRUE(Key(32));
  EXPECT_EQ(box->State(), 2);
  box->SetEnabled(false);
  box->Focus();
  // A disabled box ignores Space even after a focus request.
  Key(32);
  EXPECT_EQ(box->State(), 2);
}

TEST_F(StdControlsTest, TabReachesOnlyTheCheckedRadioButton) {
  auto* first = root->AddChild("first", 0, 0, 10, 10);
  auto* a = Make<TFrameRadioButton>(nullptr);
  auto* b = Make<TFrameRadioButton>(nullptr);
  // An unchecked radio button reports 2 and a checked one 3; the Tab below passes over a and lands
  // on b.
  EXPECT_EQ(a->GetNavigationKinds(), 2);
  b->SetChecked(true);
  EXPECT_EQ(b->GetNavigationKinds(), 3);
  first->Focus();
  auto tab = MakeRef<TTestKey>(TKeyboardData::kChar, 9, 0);
  TFrameControl::RouteKeyEvent(root, tab.get());
  EXPECT_TRUE(b->Focused());
  EXPECT_FALSE(a->Checked());
  a->Focus();  // gaining the focus checks
  EXPECT_TRUE(a->Checked());
  a->SetChecked(false);  // the parent's active child is cleared
  EXPECT_EQ(root->ActiveChild(), nullptr);
}

TEST_F(StdControlsTest, ButtonHandlerRoutesEnterAndEscape) {
  struct Case {
    bool takesEnter, focusB, hasDefault;
    uint16_t key;
    int clicksA, clicksB;
  };
  const Case cases[] = {
      {false, true, true, 13, 1, 0},  // the default button, though b has the focus
      {true, true, true, 13, 0, 1},   // the focused button takes Enter
      {true, false, true, 13, 1, 0},  // no button focused: the default
      {true, false, false, 13, 0, 0}, // nothing to click
      {false, false, false, 27, 0, 1},  // Escape clicks the cancel button
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + (c.takesEnter ? " takes" : "") + (c.focusB ? " focusB" : ""));
    FocusedButtonTakesEnter = c.takesEnter;
    auto* a = Make<TFrameButton>();
    auto* b = Make<TFrameButton>();
    auto* other = root->AddChild("other", 50, 0, 10, 10);
    TButtonHandler* handler = TButtonHandler::Find(a);
    ASSERT_NE(handler, nullptr);
    // Buttons under one root share a single handler.
    EXPECT_EQ(TButtonHandler::Find(b), handler);
    if (c.hasDefault) handler->SetDefault(a);
    handler->SetCancel(b);
    if (c.focusB) b->Focus(); else other->Focus();
    EXPECT_EQ(handler->FocusedButton(), c.focusB ? b : nullptr);
    // The default button is active unless a focused button is allowed to take Enter.
    EXPECT_EQ(a->IsDefaultActive(), c.hasDefault && !(c.takesEnter && c.focusB));
    auto logA = Watch(a), logB = Watch(b);
    Key(c.key);
    EXPECT_EQ(logA->Count(13), c.clicksA);
    EXPECT_EQ(logB->Count(13), c.clicksB);
    a->Free();
    b->Free();
    other->Free();
    // Freeing the buttons clears them from the handler, which must not keep pointers to freed
    // buttons.
    EXPECT_EQ(handler->Default(), nullptr);
    EXPECT_EQ(handler->Cancel(), nullptr);
  }
}

TEST_F(StdControlsTest, ScrollBarClampsAndSignalsOnlyChanges) {
  auto* bar = Make<TFrameScrollBar>(nullptr, uint8_t{2});
  EXPECT_TRUE(bar->Vertical());
  auto log = Watch(bar);
  bar->SetRange(1.5f, -0.25f);
  // Position is clamped to [0, 1] and the page to at least 0.
  EXPECT_EQ(bar->Position(), 1.0f);
  EXPECT_EQ(bar->PageSize(), 0.0f);
  EXPECT_EQ(log->Count(1), 1);
  bar->SetRange(1.0f, 0.0f);
  bar->SetRange(7.0f, -1.0f);
  // Neither call raises an event: the first repeats the current values, and the second clamps to
  // them.
  EXPECT_EQ(log->Count(1), 1);
  bar->SetSmallStep(0.01f);
  bar->SetLargeStep(2.0f);
  EXPECT_EQ(bar->LargeStep(), 1.0f);
  // The large step is clamped to 1, and the two step setters together add one state change.
  EXPECT_EQ(log->Count(1), 2);
  EXPECT_FALSE(Make<TFrameScrollBar>(nullptr, uint8_t{1})->Vertical());
}

TEST_F(StdControlsTest, SpeedButtonToggleAndLock) {
  auto* button = Make<TFrameSpeedButton>(nullptr);
  auto log = Watch(button);
  // Without ToggleAllowed, Toggle only clicks; the count of 13 below includes this click.
  button->Toggle();  // toggling not allowed: only a click
  EXPECT_FALSE(button->Down());
  button->ToggleAllowed = 1;
  button->Toggle();
  EXPECT_TRUE(button->Down());
  button->ToggleLocked = 1;
  button->Toggle();
  // A locked button stays down, but the toggle still counts as a click.
  EXPECT_TRUE(button->Down());
  EXPECT_EQ(log->Count(13), 3);
  EXPECT_EQ(log->Count(1), 1);
  EXPECT_EQ(button->ClickKind(), 1);
  button->SecondaryClick();
  // SecondaryClick sets the click kind to 2 and raises one more click.
  EXPECT_EQ(button->ClickKind(), 2);
  EXPECT_EQ(log->Count(13), 4);
}

// Records when its last reference goes.
class Source : public TRefObject {
 public:
  // The flag is held by reference, so the bool must outlive the object.
  explicit Source(bool& gone) : gone_(gone) {}

 protected:
  void Dispose() override {
    gone_ = true;
    TRefObject::Dispose();
  }

 private:
  bool& gone_;
};

// A control holds its source as long as it lives, whatever its maker does with its own reference.
TEST_F(StdControlsTest, ControlsKeepTheirSourceAlive) {
  const std::pair<const char*, std::function<TFrameControl*(TRefObject*)>> kinds[] = {
      {"scroll bar", [&](TRefObject* s) { return Make<TFrameScrollBar>(s, uint8_t{0}); }},
      {"check box", [&](TRefObject* s) { return Make<TFrameCheckBox>(s); }},
      {"radio button", [&](TRefObject* s) { return Make<TFrameRadioButton>(s); }},
      {"speed button", [&](TRefObject* s) { return Make<TFrameSpeedButton>(s); }},
      {"progress bar", [&](TRefObject* s) { return Make<TFrameProgressBar>(s); }},
  };
  for (const auto& [name, make] : kinds) {
    SCOPED_TRACE(name);
    bool gone = false;
    auto* source = new Source(gone);  // the maker's reference
    source->AfterConstruction();
    TFrameControl* control = make(source);
    ASSERT_EQ(source->RefCount(), 2);  // else the control adopted the maker's reference
    // The maker drops its own reference here, so only the control's reference is left.
    source->Free();
    EXPECT_FALSE(gone);
    control->Free();
    // The release is checked only after deferred controls are freed, by which point the source
    // must be gone.
    FreeDeferredControls();
    EXPECT_TRUE(gone);
  }
}

TEST(StripAmpersandsTest, Table) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"&File", u"File"}, {u"Save && Quit", u"Save & Quit"}, {u"a&", u"a"}, {u"", u""},
      {u"&&&x", u"&x"},    {u"plain", u"plain"}};
  // A single ampersand is dropped and a doubled one becomes one ampersand. For example, &&&x gives
  // an ampersand from the pair, and the lone & before x is removed, leaving &x.
  for (const auto& [in, out] : cases) EXPECT_EQ(StripAmpersands(in), out);
}

TEST_F(StdControlsTest, ButtonCaptionMadeOnDemandSignalsChanges) {
  InitFrameCaption();
  auto* button = Make<TFrameButton>();
  auto log = Watch(button);
  TFrameCaption* caption = button->GetCaption();
  ASSERT_NE(caption, nullptr);
  // The caption is made on the first request and the same object is returned afterward, parented
  // to the button and marked as a button caption.
  EXPECT_EQ(button->GetCaption(), caption);
  EXPECT_EQ(caption->GetParentControl(), button);
  EXPECT_EQ(caption->IsButtonCaption, 1);
  caption->SetText(u"OK");
  EXPECT_EQ(log->ids, std::vector<int32_t>{1});  // CaptionChanged: the button's state changed
  // A caption freed on its own is made again on the next request.
  caption->Free();
  // After the caption is freed, the button builds a new one instead of returning the freed
  // pointer.
  TFrameCaption* again = button->GetCaption();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetParentControl(), button);
  again->SetText(u"Cancel");
  EXPECT_EQ(log->Count(1), 2);
}

TEST_F(StdControlsTest, HooksAssertUntilInstalled) {
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { AllocFrameButton(root, nullptr); }, "AllocFrameButton not Assigned"},
      {[&] { AllocFrameScrollBar(root, nullptr, 0); }, "AllocFrameScrollBar not Assigned"},
      {[&] { _AllocFrameCheckBox(root, nullptr); }, "_AllocFrameCheckBox not Assigned"},
      {[&] { _AllocFrameRadioButton(root, nullptr); }, "_AllocFrameRadioButton not Assigned"},
      {[&] { _AllocFrameSpeedButton(root, nullptr); }, "_AllocFrameSpeedButton not Assigned"},
      {[&] { _AllocFrameProgressBar(root, nullptr); }, "_AllocFrameProgressBar not Assigned"},
  };
  // An allocation hook that was never installed throws an exception naming itself followed by "not
  // Assigned".
  for (const auto& [call, text] : cases) {
    try {
      call();
      ADD_FAILURE() << text << ": no assertion";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
  // The caption text hook strips ampersands without any install step.
  EXPECT_EQ(CaptionTextHook(u"&Open"), u"Open");
}

}  // namespace
