/*
 * Tests TOxForm through a controller with no window, so the form keeps each setter's change itself
 * and fires its events. The fixture subscribes OnEvent to every event id from 0 through
 * feAdjustBounds. OnEvent logs "event N" together with the form's Visible at that moment, and
 * rewrites key and adjust-bounds data so tests can see listeners changing what the form hands
 * them. gLog lets the controller's Dispose write into the same log, which makes the teardown order
 * visible. Take returns the log and clears it between checks.
 */
#include "RoViz/Application2/oxForms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RoViz/Win32/SysExceptions.h"
#include "support/WindowlessController.h"

namespace {

std::vector<std::string>* gLog = nullptr;

// A controller without a window: every setter leaves the change to the form.
class WindowlessController : public TWindowlessController {
 public:
  using TWindowlessController::TWindowlessController;
  // A new form takes this 800 x 600 area at (100, 50) as its bounds.
  void GetWorkArea(TRect& out) override { out = TRect{100, 50, 900, 650}; }
  // A frame 8 wide and 30 high around the client.
  void GetClientRect(TRect& out) override {
    const TRect& b = form_->BoundsRect();
    const TSize frame = GetFrameSize();
    // Example: bounds (0,0,408,330) minus the 8 x 30 frame gives a 400 x 300 client.
    out = TRect{0, 0, b.right - b.left - frame.cx, b.bottom - b.top - frame.cy};
  }
  TSize GetFrameSize() override { return TSize{8, 30}; }

 protected:
  void Dispose() override {
    if (gLog) gLog->push_back("controller freed");
    TWindowlessController::Dispose();
  }
};

TRef<TFormController> MakeWindowless(TOxForm* form) { return MakeRef<WindowlessController>(form); }

class CountingForm : public TOxForm {
 public:
  CountingForm() : TOxForm(&MakeWindowless) {}
  int resized = 0;
  // Counts only size changes; a pure move must leave it at 0.
  void Resized() override { ++resized; }
};

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = &log;
    form = MakeRef<CountingForm>();
    for (uint32_t id = 0; id <= feAdjustBounds; ++id)
      form->Events()->Add(id, TEventHandler::Of<&FormTest::OnEvent>(this));
  }
  void TearDown() override {
    form.reset();
    gLog = nullptr;
  }
  void OnEvent(TRefObject*, uint32_t id, intptr_t parameter) {
    log.push_back("event " + std::to_string(id));
    // What a listener sees: the whole state, already updated.
    seenVisible.push_back(form ? form->Visible() : false);
    if (id == feKey) {
      // For feKey the parameter points at TKeybordData. 'Q' becomes 0 and 'a' becomes 'b', and the
      // form hands the result back to the caller.
      auto* key = reinterpret_cast<TKeybordData*>(parameter);
      if (key->Key == u'Q') key->Key = 0;
      if (key->Key == u'a') key->Key = u'b';
    }
    // For feAdjustBounds the listener overrides the proposed right edge.
    if (id == feAdjustBounds) reinterpret_cast<TAdjustBoundsData*>(parameter)->Rect.right = 77;
  }
  std::vector<std::string> Take() { return std::exchange(log, {}); }

  std::vector<std::string> log;
  std::vector<bool> seenVisible;
  TRef<CountingForm> form;
};

TEST_F(FormTest, ANewFormTakesTheWorkAreaAndTheDefaults) {
  EXPECT_EQ(form->BoundsRect(), (TRect{100, 50, 900, 650}));
  EXPECT_EQ(form->BorderStyle(), 1);
  EXPECT_EQ(form->BorderIcons(), biSystemMenu | biMinimize | biMaximize);
  EXPECT_FALSE(form->Visible());
}

TEST_F(FormTest, SettersWithoutAWindowKeepTheChangeAndFireOnlyRealChanges) {
  form->SetCaption(u"Show");
  // Setting the same caption again changes nothing and fires nothing.
  form->SetCaption(u"Show");
  EXPECT_EQ(form->Caption(), u"Show");
  EXPECT_EQ(Take(), (std::vector<std::string>{"event 3"}));

  form->SetBoundsRect(TRect{100, 50, 900, 650});  // unchanged
  EXPECT_TRUE(Take().empty());
  form->SetBoundsRect(TRect{110, 60, 910, 660});  // a pure move
  EXPECT_EQ(Take(), (std::vector<std::string>{"event 7"}));
  EXPECT_EQ(form->resized, 0);
  // When both size and position change, the size event (8) fires before the move (7), and Resized
  // runs once.
  form->SetBoundsRect(TRect{0, 0, 320, 240});  // moved and resized: size first
  EXPECT_EQ(Take(), (std::vector<std::string>{"event 8", "event 7"}));
  EXPECT_EQ(form->resized, 1);
  // Takes the client size: 400 + 8 by 300 + 30 gives (0, 0, 408, 330), and GetBoundsSize reads the
  // client size back.
  form->SetBoundsSize(400, 300);  // the client's size: the frame comes around it
  EXPECT_EQ(form->BoundsRect(), (TRect{0, 0, 408, 330}));
  EXPECT_EQ(form->GetBoundsSize().cx, 400);
  EXPECT_EQ(form->GetBoundsSize().cy, 300);

  form->ShowNormal();
  form->SetStayOnTop(true);
  form->SetWindowState(wsMaximized);
  form->SetBorderStyle(3);
  form->SetBorderIcons(biSystemMenu);
  form->SetCursor(-4);
  form->SetShowInTaskbar(true);
  // size (8), visible (6), stay on top (10), state (11), border style (12), icons (13),
  // cursor (5), taskbar (9)
  EXPECT_EQ(Take(), (std::vector<std::string>{"event 8", "event 6", "event 10", "event 11",
                                              "event 12", "event 13", "event 5", "event 9"}));
}

TEST_F(FormTest, ChangesAreAllAppliedBeforeTheFirstListenerRuns) {
  TFormChange changes[2];
  changes[0].Code = fcCaption;
  changes[0].Caption = u"x";
  changes[1].Code = fcVisible;
  changes[1].Visible = 1;
  // The whole batch is applied before any listener runs, so even the caption's listener already
  // sees Visible true.
  form->ApplyChanges(changes, 2);
  EXPECT_EQ(Take(), (std::vector<std::string>{"event 3", "event 6"}));
  EXPECT_EQ(seenVisible, (std::vector<bool>{true, true}));
}

TEST_F(FormTest, ListenersMayChangeTheKeyAndTheProposedBounds) {
  struct Case {
    char16_t key;
    char16_t left;
  };
  for (const Case& c : {Case{u'Q', 0}, Case{u'a', u'b'}, Case{u'z', u'z'}}) {
    char16_t key = c.key;
    // The key is passed by reference and comes back with the listener's change; 'z' is left as it
    // was.
    form->KeyEvent(0, key, 1);
    EXPECT_EQ(key, c.left);
  }
  TRect proposed{1, 2, 3, 4};
  form->AdjustBounds(proposed);
  EXPECT_EQ(proposed, (TRect{1, 2, 77, 4}));
}

TEST_F(FormTest, FreeingFiresEventZeroBeforeTheControllerGoes) {
  Take();
  form.reset();
  // Event 0 fires while the controller still exists, and the controller is freed after it.
  EXPECT_EQ(Take(), (std::vector<std::string>{"event 0", "controller freed"}));
}

TEST_F(FormTest, BadChangeCodesAndMissingFactoriesAssert) {
  TFormChange capture;
  capture.Code = fcCapture;
  // fcCapture is not accepted here, and neither are code 13 or a count of 0; each raises EAbort.
  EXPECT_THROW(form->ApplyChanges(&capture, 1), EAbort);
  capture.Code = 13;
  EXPECT_THROW(form->ApplyChanges(&capture, 1), EAbort);
  EXPECT_THROW(form->ApplyChanges(&capture, 0), EAbort);
  // With no controller factory registered, a default-constructed form asserts.
  UnregisterFormControllerFactory();
  EXPECT_THROW(MakeRef<TOxForm>(), EAbort);
}

}  // namespace
