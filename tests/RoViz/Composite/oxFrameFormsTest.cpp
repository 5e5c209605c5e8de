/*
 * Checks how TFrameForm answers a close request. It uses a windowless controller and a form
 * subclass whose visibility and state setters write to a shared log. Asker is a handler that logs
 * the action it is asked about and may overwrite it. The table maps each handler answer to what
 * the form then does, and further tests cover an out-of-range answer, a handler whose cleanup
 * frees its own form, and a form with no window form.
 */
#include "RoViz/Composite/oxFrameForms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RoViz/Win32/SysAssert.h"
#include "support/WindowlessController.h"

namespace {

class NoWindowController : public TWindowlessController {
 public:
  using TWindowlessController::TWindowlessController;
};

TRef<TFormController> MakeNoWindow(TOxForm* form) { return MakeRef<NoWindowController>(form); }

// Set in SetUp and cleared in TearDown. The form and handler overrides append to it.
std::vector<std::string>* gLog = nullptr;

class TestFrameForm : public TFrameForm {
 public:
  explicit TestFrameForm(TOxForm* form) : TFrameForm(form) {}
  bool IsVisible() override { return visible; }
  void SetVisible(bool value) override {
    gLog->push_back(value ? "show" : "hide");
    visible = value;
  }
  std::u16string GetCaption() override { return u""; }
  void SetCaption(const std::u16string&) override {}
  int32_t GetWindowState() override { return state; }
  void SetWindowState(int32_t value) override {
    gLog->push_back("state " + std::to_string(value));
    state = value;
  }
  void GetBounds(TRect& out) override { out = TRect{}; }
  void SetBounds(const TRect&) override {}
  void Close() override {}
  bool visible = true;
  int32_t state = 0;

 protected:
  void Dispose() override {
    // Logged before the base cleanup, so "form freed" precedes any "handler freed" that the base
    // Dispose triggers.
    gLog->push_back("form freed");
    TFrameForm::Dispose();
  }
};

class Asker : public TFrameFormHandler {
 public:
  explicit Asker(int32_t answer) : answer_(answer) {}
  void CloseQuery(int32_t& action) override {
    // The form offers action 2, so every asked case logs "asked 2". An answer of -1 leaves that
    // value unchanged.
    gLog->push_back("asked " + std::to_string(action));
    if (answer_ >= 0) action = answer_;
  }
  TFrameForm* freeOnDispose = nullptr;

 protected:
  void Dispose() override {
    gLog->push_back("handler freed");
    // The Destroying check keeps the handler from freeing a form that is already being torn down.
    if (freeOnDispose && !freeOnDispose->Destroying()) freeOnDispose->Free();
    TFrameFormHandler::Dispose();
  }

 private:
  int32_t answer_;
};

class FrameFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = &log;
    window = MakeRef<TOxForm>(&MakeNoWindow);
    InitFrameForms();
  }
  void TearDown() override { gLog = nullptr; }
  TestFrameForm* NewForm() {
    auto* form = new TestFrameForm(window.get());
    form->AfterConstruction();
    return form;
  }
  std::vector<std::string> log;
  TRef<TOxForm> window;
};

TEST_F(FrameFormsTest, CloseActions) {
  struct Case {
    const char* name;
    bool visible;
    int32_t state;
    int32_t answer;  // -2: no handler object, -1: leaves the action
    std::vector<std::string> expected;
    bool freed;
  };
  // Answers as seen: 0 keeps the form open, 1 hides it, 3 sets state 1 unless it is already 1, and
  // an unchanged 2 frees both the form and its handler. A hidden form hides again without asking
  // the handler.
  const std::vector<Case> cases = {
      {"a hidden form hides again without asking", false, 0, 0, {"hide"}, false},
      {"a visible form without handler is freed", true, 0, -2, {"form freed"}, true},
      {"the handler keeps a visible form open", true, 0, 0, {"asked 2"}, false},
      {"the handler may ask to hide", true, 0, 1, {"asked 2", "hide"}, false},
      {"restore sets state 1", true, 0, 3, {"asked 2", "state 1"}, false},
      {"restore leaves state 1 alone", true, 1, 3, {"asked 2"}, false},
      {"an unchanged action frees form and handler", true, 0, -1, {"asked 2", "form freed", "handler freed"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    TestFrameForm* form = NewForm();
    form->visible = c.visible;
    form->state = c.state;
    if (c.answer != -2) form->SetHandler(MakeRef<Asker>(c.answer));
    form->CloseRequest();
    EXPECT_EQ(log, c.expected);
    // Forms that the close request left alive are freed here.
    if (!c.freed) form->Free();
  }
}

TEST_F(FrameFormsTest, AnActionOutsideTheRangeIsAnAssertion) {
  TestFrameForm* form = NewForm();
  // An answer of 4 lies outside 0..3 and makes CloseRequest throw.
  form->SetHandler(MakeRef<Asker>(4));
  EXPECT_ANY_THROW(form->CloseRequest());
  form->Free();
}

TEST_F(FrameFormsTest, AHandlerThatFreesItsFormIsFreedOnce) {
  int reports = 0;
  // Counts assertion reports. Expecting none shows the freeing chain raised no assertion.
  SetAssertionCallback([&](const std::string&, const std::string&, int32_t) { ++reports; });
  TestFrameForm* form = NewForm();
  auto first = MakeRef<Asker>(-1);
  first->freeOnDispose = form;
  form->SetHandler(first);
  // The test drops its own reference to the first handler before replacing it.
  first.reset();
  // Replacing the handler frees the first one, whose clean-up frees the form, which frees the
  // second handler: each object once.
  form->SetHandler(MakeRef<Asker>(-1));
  EXPECT_EQ(log, (std::vector<std::string>{"handler freed", "form freed", "handler freed"}));
  EXPECT_EQ(reports, 0);
  SetAssertionCallback(nullptr);
}

TEST_F(FrameFormsTest, AFormWithoutWindowFormIsAnAssertion) {
  // A form built without a window form throws.
  EXPECT_ANY_THROW(TestFrameForm(nullptr));
}

}  // namespace
