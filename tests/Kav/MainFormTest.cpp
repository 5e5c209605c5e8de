// The main form over a fake viewer and a controller without a window: actions, the end of the
// show and the close rules with the return stack, on shows written as project files.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Kav/KavViewer/KavCloseSignals.h"
#include "Kav/KavViewer/MainUnit.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/Win32/oqPlayerServices.h"
#include "KavLib2/KavViewer/KavDialogs.h"
#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Win32/oqSysInfo.h"
#include "RoViz/Win32/winCommonDialogs.h"
#include "RoViz/Win32/winCursors.h"
#include "RoViz/Win32/winPrinters.h"
#include "RoViz/Win32/winScreenDpi.h"
#include "RoViz/Win32/winWndAPI.h"
#include "platform/dialogs/dialogbox.h"
#include "platform/kernel/TempTree.h"
#include "platform/print/print.h"
#include "platform/user/memory_backend.h"
#include "platform/user/messagebox.h"
#include "RoViz/Win32/winInput.h"
#include "RoViz/oxTimer2.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/kernel.h"
#include "Kav/support/PlayerProcess.h"
#include "kvdemo/DemoShow.h"
#include "platform/kernel/files.h"
#include "support/WindowlessController.h"

namespace {

namespace fs = std::filesystem;

// Records what the form asks of the viewer.
class FakeViewer : public TKavShowViewer {
 public:
  using TKavShowViewer::TKavShowViewer;
  void Open(TFileAccessor*, TIniFile*, int32_t position) override {
    ++opens;
    time_ = position;
  }
  void SetPosition(int32_t position) override {
    if (position < 0) return;
    positions.push_back(position);
    time_ = position;
  }
  void SetPaused(bool paused) override {
    if (paused != paused_) ++pauseChanges;
    paused_ = paused;
  }
  void ShowHelp() override { ++helps; }
  void RequestPicture() override { ++pictures; }
  bool StoppedAtBarrier() override { return barrier; }
  void ClearBarrier() override {
    barrier = false;
    ++barrierClears;
  }
  void StopEngine() override { ++stops; }
  bool DialogShown() override { return dialog; }
  void CloseDialog() override { ++dialogCloses; }
  void MouseEvent(uint8_t kind, int32_t x, int32_t y, int32_t, uint8_t) override {
    ++mice;
    lastMouse = {kind, x, y};
  }
  void MouseEventWithAction(uint8_t, int32_t, int32_t, int32_t, uint8_t, const TKavActionInfo& action) override {
    mouseActions.push_back(action.Kind);
  }
  bool CursorOnLink() override { return link; }
  std::u16string CursorName() override { return cursorName; }
  void SetWindowActive(bool active) override { activations.push_back(active); }
  // The engine's answer to the print action's picture request.
  void AnswerPicture(TImage* image) {
    if (OnImage) OnImage(this, image);
  }
  void SetTime(int32_t t) { time_ = t; }
  // The engine's end-of-show report.
  void ReportEnd() {
    if (OnTime) OnTime(this, true);
  }

  int opens = 0, pauseChanges = 0, helps = 0, pictures = 0, barrierClears = 0, stops = 0, dialogCloses = 0, mice = 0;
  bool barrier = false, dialog = false, link = false;
  std::u16string cursorName;
  std::vector<int32_t> positions;
  std::vector<bool> activations;
  std::vector<int32_t> lastMouse;
  std::vector<int32_t> mouseActions;  // the mapped actions mouse events carried to the engine
};

// Close runs the close query as the window layer does; the form stays unless it says so.
class QueryController : public TWindowlessController {
 public:
  using TWindowlessController::TWindowlessController;
  void GetWorkArea(TRect& out) override { out = TRect{0, 0, 1280, 1024}; }
  void Close() override {
    int32_t action = caHide;
    form_->CloseQuery(action);
    if (action == caHide) ++closed;
  }
  void GetClientRect(TRect& out) override { out = TRect{0, 0, 1280, 720}; }
  intptr_t GetHandle() override { return handle; }
  static inline int closed = 0;
  static inline intptr_t handle = 0;
};

TRef<TFormController> MakeQueryController(TOxForm* form) { return MakeRef<QueryController>(form); }

FakeViewer* gViewer = nullptr;
TRef<TKavShowViewer> MakeFakeViewer(TOxForm* form) {
  TRef<FakeViewer> viewer = MakeRef<FakeViewer>(form);
  gViewer = viewer.get();
  return viewer;
}

class TestForm : public TMainForm {
 public:
  TestForm() : TMainForm(&MakeFakeViewer, &MakeQueryController) {}
  void ShowError(const std::u16string& text) override { errors.push_back(WideToUtf8(text)); }
  void RunCommand(const std::u16string& text) override { commands.push_back(WideToUtf8(text)); }
  void TerminateApplication() override { ++terminations; }
  // The print dialog in place of the real one when set.
  void RunPrintDialog(TCallBackClass* context) override {
    if (printDialog) printDialog(context);
    else TMainForm::RunPrintDialog(context);
  }
  std::function<void(TCallBackClass*)> printDialog;
  std::vector<std::string> errors, commands;
  int terminations = 0;
};

class MainFormTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kav-mainform-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    QueryController::closed = 0;
    form_ = MakeRef<TestForm>();
    viewer_ = gViewer;
  }
  void TearDown() override {
    form_.reset();
    SetCurrentShowLocator(nullptr);
    fs::remove_all(dir_);
  }
  // The print dialog's stage: the window layer in memory with the common dialogs, one printer
  // ("Laser") printing into a temporary folder, and a window of its own class `className` as
  // the form's. Answers the printers.
  std::shared_ptr<win::FilePrinterBackend> OpenPrintStage(const char16_t* className) {
    win::ResetWindowLayer();
    win::SetWindowBackend(std::make_shared<win::MemoryWindowBackend>());
    InitGlobalWndAPI();
    InitSysInfo();
    InitScreenDpi();
    InitCommonDialogs();
    InitFastDIB();
    InitSysImage();
    printTree_ = std::make_unique<TempTree>();
    auto printers = std::make_shared<win::FilePrinterBackend>(printTree_->Root(),
                                                              std::vector<win::PrinterDestination>{{u"Laser", true}});
    win::SetPrinterBackend(printers);
    win::WNDCLASSW cls{};
    cls.lpfnWndProc = &printProcedure_;
    cls.lpszClassName = className;
    win::RegisterClassW(&cls);
    win::HWND window = win::CreateWindowExW(0, className, u"form", win::WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                            win::ProgramInstance(), nullptr);
    QueryController::handle = reinterpret_cast<intptr_t>(window);
    return printers;
  }
  void ClosePrintStage() {
    QueryController::handle = 0;
    win::SetDialogScript(nullptr);
    DoneSysImage();
    DoneFastDIB();
    DonePrinter();
    win::SetPrinterBackend(nullptr);
    DoneGlobalWndAPI();
    win::ResetWindowLayer();
    win::SetWindowBackend(nullptr);
    printTree_.reset();
  }
  std::unique_ptr<TempTree> printTree_;
  win::FunctionProcedure printProcedure_{[](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
    return win::DefWindowProcW(w, m, wp, lp);
  }};
  // A project file of the demo's kind with extra [Main] lines; its path in the gate's form.
  std::u16string Project(const std::string& name, const std::string& mainLines) {
    std::string text = kavdemo::ProjectText(1);
    // The demo's show closes at its end; lines of their own say otherwise.
    if (mainLines.find("opt_repeat=") != std::string::npos) text.erase(text.find("opt_repeat=close\r\n"), 18);
    text.replace(text.find("[Main]\r\n") + 8, 0, mainLines);
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return win::WindowsFormOf(Utf8ToWide((dir_ / name).string()));
  }

  fs::path dir_;
  FakeViewer* viewer_ = nullptr;  // the form's
  TRef<TestForm> form_;
  // The demo's pictures packed with a project of the demo's kind.
  std::u16string Packed(const std::string& name, const std::string& mainLines = "") {
    Project(name + ".kav", mainLines);
    std::vector<std::string> parts = {"Project.kav=" + (dir_ / (name + ".kav")).string()};
    const std::string files = playertest::DemoFilesDir();
    for (int i = 0; i < kavdemo::kSlideCount; ++i)
      parts.push_back(kavdemo::PictureName(i) + "=" + files + "/slide" + std::to_string(i + 1) + ".jpg");
    EXPECT_TRUE(playertest::PackShow((dir_ / name).string(), parts, dir_.string()));
    return win::WindowsFormOf(Utf8ToWide((dir_ / name).string()));
  }
  void OpenProject(const std::string& mainLines = "") {
    ASSERT_TRUE(form_->OpenShow(Project("show.kav", mainLines), false, false, true, 0));
    ASSERT_NE(form_->Source(), nullptr);
    viewer_->SetPaused(false);
  }
};

TEST_F(MainFormTest, ActionsReachTheViewer) {
  OpenProject();
  TKavSource& source = *form_->Source();
  struct Case {
    const char* label;
    uint8_t kind;
    int32_t value;
    const char* text;
    bool barrier;
    bool handled;
    int32_t position;  // the last position set, -1 when none
    bool paused;
    const char* command;
  };
  const Case cases[] = {
      {"next", 3, 0, "", false, true, int32_t(NextSlideTime(source, 1000, false)), false, ""},
      {"next at a barrier clears it only", 3, 0, "", true, true, -1, false, ""},
      {"previous", 2, 0, "", false, true, int32_t(PreviousSlideTime(source, 1000, false)), false, ""},
      {"pause", 5, 0, "", false, true, -1, true, ""},
      {"pause at a barrier clears it only", 5, 0, "", true, true, -1, false, ""},
      {"go to slide 3", 7, 2, "", false, true, int32_t(SlideStartTime(source, 2, false)), false, ""},
      {"go to slide past the end", 7, 99, "", false, true, int32_t(SlideStartTime(source, 3, false)), false, ""},
      {"go to an unknown name", 7, -1, "nowhere", false, true, -1, false, ""},
      {"web site", 8, 0, "example.org", false, true, -1, false, "http://example.org"},
      {"web site with its scheme", 8, 0, "HTTPS://example.org", false, true, -1, false, "HTTPS://example.org"},
      {"e-mail", 9, 0, "a@example.org", false, true, -1, false, "mailto:a@example.org"},
      {"e-mail with its scheme", 9, 0, "mailto:a@example.org", false, true, -1, false, "mailto:a@example.org"},
      {"program", 10, 0, "viewer \"a b.txt\"", false, true, -1, false, "viewer \"a b.txt\""},
      {"stop", 13, 0, "", false, true, 0, true, ""},
      {"open dialog (the engine's)", 15, 0, "help", false, true, -1, false, ""},
      {"save slide", 17, 0, "", false, false, -1, false, ""},
      {"change printer", 18, 0, "", false, false, -1, false, ""},
      {"seek", 19, 7777, "", false, true, 7777, false, ""},
      {"taken by the navigation panel: nothing", 20, 0, "", false, false, -1, false, ""},
      {"unknown", 42, 0, "", false, false, -1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    viewer_->SetPaused(false);
    viewer_->SetTime(1000);
    viewer_->positions.clear();
    viewer_->barrier = c.barrier;
    form_->commands.clear();
    TKavActionInfo action;
    MakeActionInfo(c.kind, c.value, Utf8ToWide(c.text), action);
    EXPECT_EQ(form_->Dispatch(action), c.handled);
    EXPECT_EQ(viewer_->positions.empty() ? -1 : viewer_->positions.back(), c.position);
    EXPECT_EQ(viewer_->Paused(), c.paused);
    EXPECT_FALSE(viewer_->barrier);  // next and pause clear one; nothing else sets one
    EXPECT_EQ(form_->commands, c.command[0] ? std::vector<std::string>{c.command} : std::vector<std::string>{});
  }
  TKavActionInfo help, picture;
  MakeActionInfo(4, 0, u"", help);
  MakeActionInfo(6, 0, u"", picture);
  EXPECT_TRUE(form_->Dispatch(help));
  EXPECT_TRUE(form_->Dispatch(picture));
  EXPECT_EQ(viewer_->helps, 1);
  EXPECT_EQ(viewer_->pictures, 1);
  // A modal dialog holds every action back.
  form_->OpenDialogs = 1;
  TKavActionInfo seek;
  MakeActionInfo(19, 500, u"", seek);
  viewer_->positions.clear();
  EXPECT_FALSE(form_->Dispatch(seek));
  EXPECT_TRUE(viewer_->positions.empty());
  EXPECT_EQ(QueryController::closed, 0);
}

// The keys and the go-to-slide action on the demo's show: slide 1 by a cut (0-5000), slides 2
// to 4 by 1000 ms dissolves, slide 2 stopping the show at its end (10000). Paused, a jump lands
// on its slide whole, past its transition in and before its end; playing, at its start, where
// the transition into it plays.
TEST_F(MainFormTest, PausedJumpsLandOnTheSlideWhole) {
  OpenProject();
  struct Case {
    const char* label;
    int32_t key;    // 0: the go-to-slide action
    int32_t slide;  // for the action, 0-based
    int32_t from;
    bool paused;
    int32_t lands;
  };
  const Case cases[] = {
      {"Left from slide 3 standing whole", win::VK_LEFT, 0, 11000, true, 6000},
      {"Left from slide 2 standing whole: slide 1, by a cut", win::VK_LEFT, 0, 6000, true, 1},
      {"End on the last slide", win::VK_END, 0, 16000, true, 16000},
      {"Home", win::VK_HOME, 0, 16000, true, 1},
      {"go to slide 3", 0, 2, 1000, true, 11000},
      {"go to slide 2, its pausing end ahead", 0, 1, 16000, true, 6000},
      {"Left, playing", win::VK_LEFT, 0, 11000, false, 5000},
      {"End, playing", win::VK_END, 0, 1000, false, 15000},
      {"go to slide 3, playing", 0, 2, 1000, false, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    viewer_->SetPaused(c.paused);
    viewer_->SetTime(c.from);
    viewer_->positions.clear();
    if (c.key != 0) {
      char16_t key = static_cast<char16_t>(c.key);
      form_->KeyEvent(0, key, kaDown);
    } else {
      TKavActionInfo go;
      MakeActionInfo(7, c.slide, u"", go);
      form_->Dispatch(go);
    }
    EXPECT_EQ(viewer_->positions, std::vector<int32_t>{c.lands});
    EXPECT_EQ(viewer_->Paused(), c.paused);
  }
}

TEST_F(MainFormTest, CloseRules) {
  struct Case {
    const char* label;
    const char* mainLines;
    bool byEndOfShow;  // else the exit action
    const char* command;
  };
  const Case cases[] = {
      {"end of a closing show runs the program, then closes", "opt_runapponexit=1\r\nopt_runapponexitfn=prog\r\n",
       true, "prog"},
      {"exit before the last slide runs nothing", "opt_runapponexit=1\r\nopt_runapponexitfn=prog\r\n", false, ""},
      {"exit runs it when the last slide is not required",
       "opt_runapponexit=1\r\nopt_runapponexitfn=prog\r\nopt_runapponexitiflastslide=0\r\n", false, "prog"},
      {"nothing to run", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    form_ = MakeRef<TestForm>();
    viewer_ = gViewer;
    QueryController::closed = 0;
    OpenProject(c.mainLines);
    if (c.byEndOfShow) {
      viewer_->ReportEnd();
    } else {
      TKavActionInfo exit;
      MakeActionInfo(1, 0, u"", exit);
      form_->Dispatch(exit);
    }
    EXPECT_EQ(form_->commands, c.command[0] ? std::vector<std::string>{c.command} : std::vector<std::string>{});
    EXPECT_EQ(QueryController::closed, 1);
    EXPECT_EQ(form_->terminations, 1);
    EXPECT_EQ(viewer_->stops, 1);
  }
}

TEST_F(MainFormTest, NoShowTerminatesAndDialogsRefuseTheClose) {
  form_->OpenDialogs = 1;
  form_->Close();
  EXPECT_EQ(QueryController::closed, 0);
  form_->OpenDialogs = 0;
  form_->Close();
  EXPECT_EQ(form_->terminations, 1);
}

TEST_F(MainFormTest, AnotherShowWithReturnComesBackAtItsSlide) {
  const std::u16string first = Packed("first.kvshow"), second = Packed("second.kvshow");
  ASSERT_TRUE(form_->OpenShow(first, true, false, true, 0));
  viewer_->SetPaused(false);
  viewer_->SetTime(6000);  // on the second slide
  TKavActionInfo run;
  MakeActionInfo(14, 0, u"\"" + second + u"\"", run);
  EXPECT_TRUE(form_->Dispatch(run));
  EXPECT_EQ(viewer_->opens, 2);
  ASSERT_EQ(form_->RunStack().size(), 1u);
  EXPECT_EQ(WideToUtf8(form_->RunStack()[0]), WideToUtf8(u"\"" + first + u"\" -slide 2"));
  EXPECT_EQ(form_->CurrentFile, second);
  EXPECT_FALSE(viewer_->Paused());
  // Closing the second show goes back to the first at the slide it was left on.
  viewer_->positions.clear();
  TKavActionInfo close;
  MakeActionInfo(16, 0, u"", close);
  form_->Dispatch(close);
  EXPECT_EQ(QueryController::closed, 0);
  EXPECT_EQ(viewer_->opens, 3);
  EXPECT_EQ(form_->CurrentFile, first);
  EXPECT_TRUE(form_->RunStack().empty());
  ASSERT_FALSE(viewer_->positions.empty());
  EXPECT_EQ(viewer_->positions.back(), int32_t(SlideStartTime(*form_->Source(), 1, false)));
  // Then the close ends the program.
  form_->Dispatch(close);
  EXPECT_EQ(QueryController::closed, 1);
  EXPECT_EQ(form_->terminations, 1);
  EXPECT_TRUE(form_->errors.empty());
}

// A repeating show past its first pass: the return entry and the print dialog name the slide
// showing, counted within its pass.
TEST_F(MainFormTest, PastTheFirstPassReturnAndPrintNameTheSlideShowing) {
  const std::u16string first = Packed("first.kvshow", "opt_repeat=repeat\r\n"), second = Packed("second.kvshow");
  ASSERT_TRUE(form_->OpenShow(first, true, false, true, 0));
  ASSERT_EQ(form_->Source()->RepeatMode, 0);
  viewer_->SetPaused(false);
  viewer_->SetTime(kavdemo::kSlideCount * kavdemo::kSlideMs + kavdemo::kSlideMs + 1000);  // pass 2, slide 2
  int32_t printed = -2;
  form_->printDialog = [&](TCallBackClass* context) { printed = context->SlideIndex; };
  InitFastDIB();
  InitSysImage();
  TRef<TImage> frame = ImageFromBitmap(MakeRef<TDirectBitmap>(8, 8, PixelFormatA8R8G8B8()).detach(), true, u"frame");
  viewer_->AnswerPicture(frame.get());
  frame.reset();
  DoneSysImage();
  DoneFastDIB();
  EXPECT_EQ(printed, 1);
  TKavActionInfo run;
  MakeActionInfo(14, 0, u"\"" + second + u"\"", run);
  EXPECT_TRUE(form_->Dispatch(run));
  ASSERT_EQ(form_->RunStack().size(), 1u);
  EXPECT_EQ(WideToUtf8(form_->RunStack()[0]), WideToUtf8(u"\"" + first + u"\" -slide 2"));
}

// A player started without a show of its own plays the ".kvshow" beside it: that player file
// is a show to go back to, and one an action may name.
TEST_F(MainFormTest, APlayerFileStandsForTheShowBesideIt) {
  Packed("player.kvshow");
  const std::u16string second = Packed("second.kvshow");
  std::ofstream(dir_ / "player", std::ios::binary) << "\x7f" "ELF not a show";
  const std::u16string player = win::WindowsFormOf(Utf8ToWide((dir_ / "player").string()));
  ASSERT_TRUE(form_->OpenShow(player, true, false, true, 0));
  viewer_->SetPaused(false);
  viewer_->SetTime(kavdemo::kSlideMs * 2 + 1000);  // the third slide
  TKavActionInfo run;
  MakeActionInfo(14, 0, u"\"" + second + u"\"", run);
  ASSERT_TRUE(form_->Dispatch(run));
  ASSERT_EQ(form_->RunStack().size(), 1u);
  EXPECT_EQ(WideToUtf8(form_->RunStack()[0]), WideToUtf8(u"\"" + player + u"\" -slide 3"));
  // The second show's close goes back to the player file's show, on its slide.
  viewer_->positions.clear();
  TKavActionInfo close;
  MakeActionInfo(16, 0, u"", close);
  form_->Dispatch(close);
  EXPECT_TRUE(form_->errors.empty()) << form_->errors[0];
  EXPECT_EQ(QueryController::closed, 0);
  EXPECT_EQ(form_->CurrentFile, player);
  ASSERT_FALSE(viewer_->positions.empty());
  EXPECT_EQ(viewer_->positions.back(), int32_t(SlideStartTime(*form_->Source(), 2, false)));
  // An action naming the player file opens that show too.
  MakeActionInfo(12, 0, u"\"" + second + u"\"", run);
  ASSERT_TRUE(form_->Dispatch(run));
  MakeActionInfo(12, 0, u"\"" + player + u"\" -slide 2", run);
  ASSERT_TRUE(form_->Dispatch(run));
  EXPECT_EQ(form_->CurrentFile, player);
  EXPECT_EQ(viewer_->positions.back(), int32_t(SlideStartTime(*form_->Source(), 1, false)));
  EXPECT_TRUE(form_->errors.empty());
}

TEST_F(MainFormTest, AnotherShowThatIsNotThereIsSaid) {
  const std::u16string first = Packed("first.kvshow");
  ASSERT_TRUE(form_->OpenShow(first, true, false, true, 0));
  std::ofstream(dir_ / "text.kvshow") << "not a show";
  struct Case {
    std::u16string target;
    std::string error;
  } cases[] = {
      {win::WindowsFormOf(Utf8ToWide((dir_ / "missing.kvshow").string())), "KavShow File not Found:\r"},
      {win::WindowsFormOf(Utf8ToWide((dir_ / "text.kvshow").string())), "Not KavShow Executable File or File Corrupted:\r"},
  };
  for (const Case& c : cases) {
    form_->errors.clear();
    TKavActionInfo run;
    MakeActionInfo(12, 0, c.target, run);
    form_->Dispatch(run);
    ASSERT_EQ(form_->errors.size(), 1u);
    EXPECT_EQ(form_->errors[0], c.error + WideToUtf8(SystemPathOf(c.target)));
    EXPECT_EQ(viewer_->opens, 1);
    EXPECT_EQ(form_->CurrentFile, first);
  }
}

TEST_F(MainFormTest, UnreadableShowsGiveTheirBoxes) {
  const std::u16string missing = win::WindowsFormOf(Utf8ToWide((dir_ / "none.kvshow").string()));
  EXPECT_FALSE(form_->OpenShow(missing, true, false, true, 0));
  ASSERT_EQ(form_->errors.size(), 1u);
  // Paths as the system spells them; a ".kvshow" has no other show beside it to name.
  EXPECT_TRUE(form_->errors[0].ends_with("\r\"" + (dir_ / "none.kvshow").string() + "\"")) << form_->errors[0];
  const std::u16string project = win::WindowsFormOf(Utf8ToWide((dir_ / "none.kav").string()));
  EXPECT_FALSE(form_->OpenShow(project, false, false, true, 0));
  ASSERT_EQ(form_->errors.size(), 2u);
  EXPECT_EQ(form_->errors[1], "Can`t Load .kav File\r\"" + dir_.string() + "\" has no \"none.kav\"");
  // A show without slides, as a project and packed.
  std::ofstream(dir_ / "noslides.kav", std::ios::binary) << "[Main]\r\nKavVersion=1.0\r\n";
  ASSERT_TRUE(playertest::PackShow((dir_ / "noslides.kvshow").string(),
                                   {"Project.kav=" + (dir_ / "noslides.kav").string()}, dir_.string()));
  for (const std::string name : {"noslides.kav", "noslides.kvshow"}) {
    form_->errors.clear();
    const bool packed = name.ends_with(".kvshow");
    EXPECT_FALSE(form_->OpenShow(win::WindowsFormOf(Utf8ToWide((dir_ / name).string())), packed, false, true, 0));
    ASSERT_EQ(form_->errors.size(), 1u) << name;
    EXPECT_EQ(form_->errors[0], "No Slides in Presentation\r\"" + (dir_ / name).string() + "\"");
  }
  EXPECT_EQ(viewer_->opens, 0);
}

TEST_F(MainFormTest, KeysWheelAndMouseGates) {
  OpenProject();
  auto key = [&](char16_t code) {
    char16_t k = code;
    form_->KeyEvent(0, k, kaDown);
  };
  // At a barrier a resume key lets the show go on; other keys do not.
  viewer_->barrier = true;
  key(u'A');
  EXPECT_TRUE(viewer_->barrier);
  key(32);
  EXPECT_FALSE(viewer_->barrier);
  // A dialog slide takes Esc as its close and swallows the rest.
  viewer_->dialog = true;
  viewer_->barrier = true;
  key(27);
  key(32);
  EXPECT_EQ(viewer_->dialogCloses, 1);
  EXPECT_TRUE(viewer_->barrier);
  viewer_->dialog = false;
  viewer_->barrier = false;
  // The wheel: away from the user goes back 700 ms a notch, never before 0; with Ctrl (8) it
  // moves by slides.
  viewer_->SetTime(3000);
  viewer_->positions.clear();
  form_->WheelEvent(0, 0, 2, 0);
  form_->WheelEvent(0, 0, 9, 0);
  form_->WheelEvent(0, 0, -1, 0);
  EXPECT_EQ(viewer_->positions, (std::vector<int32_t>{1600, 0, 700}));
  viewer_->positions.clear();
  form_->WheelEvent(8, 0, -1, 0);
  EXPECT_EQ(viewer_->positions, (std::vector<int32_t>{int32_t(NextSlideTime(*form_->Source(), 700, false))}));
  form_->WheelEvent(0, 0, 0, 0);
  EXPECT_EQ(viewer_->positions.size(), 1u);
  // The mouse is not heard in the first second after the form was made, nor while a dialog is open.
  form_->CreatedTick = win::GetTickCount();
  form_->MouseEvent(0, 10, maDown, 1, 10);
  EXPECT_EQ(viewer_->mice, 0);
  form_->CreatedTick = win::GetTickCount() - 1500;
  form_->MouseEvent(0, 10, maDown, 1, 10);
  EXPECT_EQ(viewer_->mice, 1);
  form_->OpenDialogs = 1;
  form_->MouseEvent(0, 10, maDown, 1, 10);
  EXPECT_EQ(viewer_->mice, 1);
}

// The show's click bindings answer a completed click (the button's release) and a double click
// once each: neither the press nor a move with the button held repeats the action.
TEST_F(MainFormTest, AClickGivesItsBoundActionOnce) {
  OpenProject("opt_leftmouse=Next slide\r\nopt_rightmouse=Pause\r\nopt_dblclick=Exit\r\n");
  form_->CreatedTick = win::GetTickCount() - 1500;
  const struct {
    uint8_t action;
    int32_t button;
    std::vector<int32_t> carried;
  } cases[] = {
      {maMove, 0, {}}, {maMove, 1, {}},        {maDown, 1, {}}, {maUp, 1, {3}},
      {maDown, 4, {}}, {maUp, 4, {5}},         {maDoubleClick, 1, {1}},
  };
  for (const auto& c : cases) {
    viewer_->mouseActions.clear();
    form_->MouseEvent(0, 10, c.action, c.button, 10);
    EXPECT_EQ(viewer_->mouseActions, c.carried) << "event " << int(c.action) << ", button " << c.button;
  }
}

TEST_F(MainFormTest, LockedWheelAndStartupEnter) {
  OpenProject("opt_lockwheel=1\r\n");
  viewer_->positions.clear();
  form_->WheelEvent(0, 0, 1, 0);
  form_->WheelEvent(8, 0, -1, 0);
  EXPECT_TRUE(viewer_->positions.empty());
  // Started with "-startup", Enter closes the show.
  char16_t enter = 13;
  form_->KeyEvent(0, enter, kaDown);
  EXPECT_EQ(QueryController::closed, 0);
  form_->StartupMode = true;
  form_->KeyEvent(0, enter, kaDown);
  EXPECT_EQ(QueryController::closed, 1);
}

TEST_F(MainFormTest, WindowActivationReachesTheEngine) {
  auto change = [&](uint8_t code) {
    TFormChange record;
    record.Code = code;
    form_->ApplyChanges(&record, 1);
  };
  change(fcActivated);
  change(fcDeactivated);
  change(fcDeactivated);  // no change of state: nothing new
  change(fcActivated);
  change(fcCaption);
  EXPECT_EQ(viewer_->activations, (std::vector<bool>{true, false, true}));
}

TPoint gCursor{10, 10};
TPoint TestCursor() { return gCursor; }

class ManualTimer : public TCustomTimer {
 public:
  bool enabled = false;
  uint32_t interval = 0;
  TTimerMethod onTimer;
  bool GetEnabled() override { return enabled; }
  uint32_t GetInterval() override { return interval; }
  TTimerMethod GetOnTimer() override { return onTimer; }
  void SetEnabled(bool value) override { enabled = value; }
  void SetInterval(uint32_t value) override { interval = value; }
  void SetOnTimer(TTimerMethod value) override { onTimer = value; }
  void UpdateTimer() override {}
};
ManualTimer* gLastTimer = nullptr;
TRef<TCustomTimer> MakeManualTimer() {
  TRef<ManualTimer> timer = MakeRef<ManualTimer>();
  gLastTimer = timer.get();
  return timer;
}

TEST_F(MainFormTest, CursorFollowsTheMonitorTheLinksAndThePanel) {
  const TTimerFactory previousTimers = GetTimerFactory();
  SetTimerFactory(&MakeManualTimer);
  SetCursorPositionSource(&TestCursor);
  gCursor = TPoint{10, 10};
  form_->SetVisible(true);
  form_->MakeMouseMonitor();
  TMouseMonitor* monitor = form_->MouseMonitor();
  ASSERT_NE(monitor, nullptr);
  struct Case {
    const char* label;
    bool hide;
    bool link;
    const char16_t* name;
    int32_t cursor;
    bool hidden;  // the monitor's state after the change
  } cases[] = {
      {"shown", false, false, u"", crDefault, false},
      {"over a link", false, true, u"", crHandPoint, false},
      {"hidden", true, false, u"", crNone, true},
      {"hidden over a link", true, true, u"", crNone, true},
      {"hidden over the panel: the monitor shows it again", true, false, u"NavPanel", crDefault, false},
      {"over a link of the panel", true, true, u"NavPanel", crHandPoint, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    viewer_->link = c.link;
    viewer_->cursorName = c.name;
    monitor->SetHidden(false);
    monitor->SetHidden(c.hide);
    monitor->Poll();
    EXPECT_EQ(form_->Cursor(), c.cursor);
    EXPECT_EQ(monitor->Hidden(), c.hidden);
  }
  // Hidden for good, then the pointer reaches the panel: the cursor shows there and hides again
  // when it leaves it.
  viewer_->link = false;
  viewer_->cursorName = u"";
  monitor->SetHidden(true);
  viewer_->cursorName = u"NavPanel";
  monitor->Poll();
  EXPECT_EQ(form_->Cursor(), crDefault);
  EXPECT_TRUE(monitor->Hidden());
  viewer_->cursorName = u"";
  monitor->Poll();
  EXPECT_EQ(form_->Cursor(), crNone);
  // The pointer leaves the window: the engine hears a move far outside, once.
  const int mice = viewer_->mice;
  gCursor = TPoint{5000, 5000};
  monitor->Poll();
  monitor->Poll();
  EXPECT_EQ(viewer_->mice, mice + 1);
  EXPECT_EQ(viewer_->lastMouse, (std::vector<int32_t>{maMove, INT32_MAX, INT32_MAX}));
  form_.reset();
  SetCursorPositionSource(nullptr);
  SetTimerFactory(previousTimers);
}

// SIGTERM and SIGINT close the show as its window's close does, from the poll on the
// application thread; each handler serves once, so the same signal again would end the process
// the default way (here the form refused or a dialog held it).
TEST_F(MainFormTest, SignalsCloseTheShowThroughItsCloseQuery) {
  const TTimerFactory previousTimers = GetTimerFactory();
  SetTimerFactory(&MakeManualTimer);
  const int32_t previousStatus = ExitCode();
  struct Case {
    const char* label;
    int signal;
    int32_t statusBefore, statusAfter;
    bool dialogOpen;
  } cases[] = {
      {"asked to end", SIGTERM, 0, 0, false},
      {"interrupted", SIGINT, 0, 130, false},
      {"interrupted after a failure: its status stays", SIGINT, 1, 1, false},
      {"the form refuses the close", SIGTERM, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    form_ = MakeRef<TestForm>();
    viewer_ = gViewer;
    QueryController::closed = 0;
    OpenProject();
    form_->OpenDialogs = c.dialogOpen ? 1 : 0;
    SetExitCode(c.statusBefore);
    TRef<TCloseOnSignal> closer = MakeRef<TCloseOnSignal>(form_.get());
    ManualTimer* timer = gLastTimer;
    if (!timer || !timer->enabled || !timer->onTimer) {
      ADD_FAILURE() << "the closer polls on no running timer";
      break;
    }
    InstallCloseSignals();
    timer->onTimer(timer);  // nothing came yet
    EXPECT_EQ(QueryController::closed, 0);
    raise(c.signal);
    EXPECT_EQ(PendingCloseSignal(), c.signal);
    struct sigaction now {};
    sigaction(c.signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    timer->onTimer(timer);
    EXPECT_EQ(PendingCloseSignal(), 0);
    EXPECT_EQ(QueryController::closed, c.dialogOpen ? 0 : 1);
    EXPECT_EQ(form_->terminations, c.dialogOpen ? 0 : 1);
    EXPECT_EQ(viewer_->stops, c.dialogOpen ? 0 : 1);
    EXPECT_EQ(ExitCode(), c.statusAfter);
    RestoreCloseSignals();
    closer.reset();
  }
  SetExitCode(previousStatus);
  SetTimerFactory(previousTimers);
}

// The print action's picture: the show stands and no input is heard while the print dialog
// runs over the form's window, and it goes on as it was however the dialog ends; the dialog
// prints the picture in its orientation.
TEST_F(MainFormTest, APictureForThePrintActionRunsThePrintDialog) {
  const auto printers = OpenPrintStage(u"MainFormPrint");
  bool pausedInDialog = false;
  int32_t dialogsInDialog = 0;
  win::UINT dialogAnswer = kCmdPrint;
  win::SetDialogScript([&](win::HWND dialog) {
    pausedInDialog = viewer_->Paused();
    dialogsInDialog = form_->OpenDialogs;
    win::PostMessageW(dialog, win::WM_COMMAND, win::MakeWParam(dialogAnswer, 0), 0);
  });

  OpenProject();
  TRef<TImage> frame = ImageFromBitmap(CreateSysBitmap(60, 30, FindOrCreatePixelFormat(u"R8G8B8")).detach(), true, u"frame");
  enum TEnd { kPrint, kCancel, kThrow };
  struct Case {
    const char* label;
    bool pausedBefore;
    TEnd end;
  } cases[] = {
      {"playing, printed", false, kPrint},  {"playing, cancelled", false, kCancel},
      {"playing, failed", false, kThrow},   {"paused, printed", true, kPrint},
      {"paused, cancelled", true, kCancel}, {"paused, failed", true, kThrow},
  };
  size_t jobs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    viewer_->SetPaused(c.pausedBefore);
    pausedInDialog = false;
    dialogsInDialog = 0;
    dialogAnswer = c.end == kCancel ? win::IDCANCEL : kCmdPrint;
    form_->printDialog = nullptr;
    if (c.end == kThrow)
      form_->printDialog = [&](TCallBackClass*) {
        pausedInDialog = viewer_->Paused();
        dialogsInDialog = form_->OpenDialogs;
        throw Exception("no printer");
      };
    if (c.end == kThrow) EXPECT_THROW(viewer_->AnswerPicture(frame.get()), Exception);
    else viewer_->AnswerPicture(frame.get());
    EXPECT_TRUE(pausedInDialog);
    EXPECT_EQ(dialogsInDialog, 1);
    EXPECT_EQ(form_->OpenDialogs, 0);
    EXPECT_EQ(viewer_->Paused(), c.pausedBefore);
    if (c.end == kPrint) ++jobs;
    ASSERT_EQ(printers->Jobs().size(), jobs);
    EXPECT_TRUE(printers->Jobs()[0].landscape);
    EXPECT_EQ(printers->Jobs()[0].title, u"Slideshow");
  }
  // No picture: no dialog.
  form_->printDialog = nullptr;
  viewer_->AnswerPicture(nullptr);
  EXPECT_EQ(printers->Jobs().size(), jobs);

  frame.reset();
  ClosePrintStage();
}

// A close signal that comes while the print dialog runs cancels the dialog (nothing printed,
// though a print command was queued behind the poll) and closes the show on the next poll, so
// one signal ends the player.
TEST_F(MainFormTest, ASignalCancelsThePrintDialogAndCloses) {
  const TTimerFactory previousTimers = GetTimerFactory();
  SetTimerFactory(&MakeManualTimer);
  const auto printers = OpenPrintStage(u"MainFormSignal");
  OpenProject();
  TRef<TCloseOnSignal> closer = MakeRef<TCloseOnSignal>(form_.get());
  ManualTimer* timer = gLastTimer;
  ASSERT_TRUE(timer && timer->onTimer);
  InstallCloseSignals();
  int32_t dialogsAtSignal = 0;
  win::SetDialogScript([&](win::HWND dialog) {
    raise(SIGTERM);
    timer->onTimer(timer);  // the poll, run by the dialog's loop
    dialogsAtSignal = form_->OpenDialogs;
    win::PostMessageW(dialog, win::WM_COMMAND, win::MakeWParam(kCmdPrint, 0), 0);
  });
  TRef<TImage> frame = ImageFromBitmap(CreateSysBitmap(60, 30, FindOrCreatePixelFormat(u"R8G8B8")).detach(), true, u"frame");
  viewer_->AnswerPicture(frame.get());
  EXPECT_EQ(dialogsAtSignal, 1);
  EXPECT_EQ(QueryController::closed, 0);  // not while the dialog was open
  EXPECT_TRUE(printers->Jobs().empty());  // the dialog was cancelled
  EXPECT_EQ(form_->OpenDialogs, 0);
  timer->onTimer(timer);
  EXPECT_EQ(QueryController::closed, 1);
  EXPECT_EQ(form_->terminations, 1);
  timer->onTimer(timer);  // the close is asked for once
  EXPECT_EQ(QueryController::closed, 1);

  RestoreCloseSignals();
  closer.reset();
  frame.reset();
  ClosePrintStage();
  SetTimerFactory(previousTimers);
}

// A close signal closes the message boxes too: the one that is up (its process is killed; the
// player's own test on an X server shows that) and every later one, which answers unshown. The
// question went unanswered: the player ends with 128 + the signal unless a failure set its
// status.
TEST(CloseSignals, CloseMessageBoxesAndGiveTheSignalsStatus) {
  struct Case {
    const char* label;
    int signal;
    bool box;
    int statusBefore, statusAfter;
  } cases[] = {
      {"a box after SIGTERM", SIGTERM, true, 0, 128 + SIGTERM},
      {"a box after SIGINT", SIGINT, true, 0, 128 + SIGINT},
      {"a box after a failure: its status stays", SIGTERM, true, 1, 1},
      {"no box: the close's own status", SIGTERM, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    InstallCloseSignals();
    raise(c.signal);
    bool shown = false;
    if (c.box) {
      EXPECT_FALSE(win::RunMessageBox([&] { shown = true; }));
    }
    EXPECT_FALSE(shown);
    EXPECT_EQ(StatusAfterSignal(c.statusBefore), c.statusAfter);
    RestoreCloseSignals();
  }
  bool shown = false;
  EXPECT_TRUE(win::RunMessageBox([&] { shown = true; }));
  EXPECT_TRUE(shown);
  EXPECT_EQ(StatusAfterSignal(0), 0);
}

// "-cover" on the program's command line is the viewer's.
TEST_F(MainFormTest, TheCoverSwitchIsTheViewers) {
  const bool hadCommandLine = CommandSwitches() != nullptr;
  for (bool cover : {false, true}) {
    std::vector<std::string> args = {"kavviewer", "-time", "5"};
    if (cover) args.push_back("-cover");
    win::SetCommandLineArgs(&args);
    InitCommandLine();
    TRef<TestForm> form = MakeRef<TestForm>();
    EXPECT_EQ(gViewer->Cover(), cover);
    form.reset();
    win::SetCommandLineArgs(nullptr);
    if (hadCommandLine) InitCommandLine();
    else DoneCommandLine();
  }
}

// The form opens the show a bare path names, unless a switch names one.
TEST_F(MainFormTest, ABarePathOnTheCommandLineIsTheShow) {
  const std::u16string bare = Project("bare.kav", "");
  const std::u16string named = Project("named.kav", "");
  const std::string barePath = (dir_ / "bare.kav").string(), namedPath = (dir_ / "named.kav").string();
  const bool hadCommandLine = CommandSwitches() != nullptr;
  struct Case {
    std::vector<std::string> args;
    std::u16string opened;
  } cases[] = {
      {{"kavviewer", barePath}, bare},
      {{"kavviewer", "-slide", "1", barePath}, bare},
      {{"kavviewer", barePath, "-filename", namedPath}, named},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    win::SetCommandLineArgs(&c.args);
    InitCommandLine();
    TRef<TestForm> form = MakeRef<TestForm>();
    form->Start();
    EXPECT_FALSE(form->StartFailed);
    EXPECT_TRUE(form->errors.empty()) << (form->errors.empty() ? "" : form->errors[0]);
    EXPECT_EQ(WideToUtf8(form->CurrentFile), WideToUtf8(c.opened));
    EXPECT_TRUE(form->FileGiven);
    EXPECT_EQ(gViewer->opens, 1);
    form.reset();
    SetCurrentShowLocator(nullptr);
  }
  win::SetCommandLineArgs(nullptr);
  if (hadCommandLine) InitCommandLine();
  else DoneCommandLine();
}

TEST_F(MainFormTest, OpenedShowsBecomeCurrentAndProjectsRedirectTheirPlayerFile) {
  const std::u16string packed = Packed("packed.kvshow");
  ASSERT_TRUE(form_->OpenShow(packed, true, false, true, 0));
  ASSERT_NE(CurrentShowLocator(), nullptr);
  EXPECT_EQ(CurrentShowLocator()->GetSource(), form_->Source());
  EXPECT_TRUE(form_->ShowFolder.empty());

  const std::u16string project = Project("redirect.kav", "opt_exefn=Z:\\Shows\\player.exe\r\n");
  ASSERT_TRUE(form_->OpenShow(project, false, false, true, 0));
  EXPECT_EQ(CurrentShowLocator()->GetSource(), form_->Source());
  EXPECT_EQ(WideToUtf8(form_->ExeFileName), "Z:\\Shows\\player.exe");
  EXPECT_EQ(WideToUtf8(form_->ShowFolder), WideToUtf8(ExtractFilePath(project, false)));
  // The player file the show names now opens this project.
  std::u16string redirected;
  EXPECT_TRUE(RedirectedShow(u"z:\\shows\\PLAYER.EXE", redirected));
  EXPECT_EQ(redirected, project);
  EXPECT_EQ(LocateShow(u"Z:\\Shows\\player.exe"), u"Z:\\Shows\\player.exe");
  SetShowRedirection(u"", u"");
}

}  // namespace
