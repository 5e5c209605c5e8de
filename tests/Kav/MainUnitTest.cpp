#include "Kav/KavViewer/MainUnit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "KavLib2/support/ProjectText.h"
#include "KavLib2/support/SourceTestSupport.h"
#include "RoViz/Win32/oqFileUtils.h"
#include "RoViz/oxTextUtils.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/files.h"

namespace {

namespace fs = std::filesystem;
using projecttext::TProjectText;
using sourcetest::MakeSource;
using sourcetest::TSourceScope;

class LocateShowTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kav-locate-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The path as the program sees it (the gate's Windows form).
  std::u16string Gate(const std::string& name) const { return win::WindowsFormOf(Utf8ToWide((dir_ / name).string())); }
  void Touch(const std::string& name) const {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << "x";
  }
  fs::path dir_;
};

TEST_F(LocateShowTest, BundlesAndPlainFiles) {
  Touch("with.app/Contents/Resources/slideshow.dat");
  fs::create_directories(dir_ / "empty.app");
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"plain.kvshow", "plain.kvshow"},
      {"noapp.exe", "noapp.exe"},  // no bundle beside it
      {"with.exe", "with.app\\Contents\\Resources\\slideshow.dat"},
      {"WITH.EXE", "WITH.app\\Contents\\Resources\\slideshow.dat"},  // the folder is found without case
      {"with.app", "with.app\\Contents\\Resources\\slideshow.dat"},
      {"empty.exe", "empty.kvshow"},  // a bundle without data: the show beside the program
      {"empty.app", "empty.kvshow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The gate writes existing components as they are on disk; the program keeps the case given.
    EXPECT_EQ(WideToUtf8(LowerCase(LocateShow(Gate(c.name)))), WideToUtf8(LowerCase(Gate(c.expected))));
  }
}

// Error boxes show paths as the system spells them, not in the gate's Windows form.
TEST_F(LocateShowTest, PathsForTheUsersEyesAreTheSystems) {
  Touch("Shows/a.kvshow");
  const std::string root = dir_.string();
  struct Case {
    std::u16string path;
    std::string expected;
  } cases[] = {
      {Gate("Shows/a.kvshow"), root + "/Shows/a.kvshow"},
      {LowerCase(Gate("Shows/a.kvshow")), root + "/Shows/a.kvshow"},  // spelled as on the disk
      {Gate("Shows/missing.kvshow"), root + "/Shows/missing.kvshow"},
      {u"Q:\\nowhere\\b.kvshow", "Q:\\nowhere\\b.kvshow"},  // no such drive: as given
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    EXPECT_EQ(WideToUtf8(SystemPathOf(c.path)), c.expected);
  }
}

// The show a command line names: "-filename", else "-exename", else a bare path as a file
// manager or a desktop entry passes it (found from the current folder), never a screen-saver
// switch or its window handle.
TEST_F(LocateShowTest, TheShowTheCommandLineNames) {
  Touch("show.kvshow");
  Touch("My Show.kvshow");
  Touch("Proj/Project.kav");
  Touch("alone.kav");
  Touch("Urlaub\\2024.kvshow");  // a backslash is a character of a name here
  const std::u16string show = Gate("show.kvshow");
  const std::u16string absolute = Utf8ToWide((dir_ / "show.kvshow").string());
  struct Case {
    std::u16string line;
    std::u16string file;  // empty: the line names no show
    bool isProject;
  } cases[] = {
      {u"p show.kvshow", show, false},
      {u"p " + absolute, show, false},
      {u"p ./show.kvshow", show, false},
      {u"p .", Gate("Project.kav"), true},  // the current folder as a project's folder
      {u"p \"My Show.kvshow\"", Gate("My Show.kvshow"), false},
      {u"p missing", Gate("missing"), false},  // the player says it is not there
      {u"p alone.kav", Gate("alone.kav"), true},
      {u"p Proj", Gate("Proj/Project.kav"), true},  // a project's folder
      {u"p Proj/Project.kav", Gate("Proj/Project.kav"), true},
      {u"p Proj\\Project.kav", Gate("Proj/Project.kav"), true},  // not there as spelled: a separator
      {u"p Urlaub\\2024.kvshow", Gate("Urlaub\\2024.kvshow"), false},
      {u"p -slide 3 show.kvshow", show, false},
      {u"p -resize show.kvshow -log", show, false},
      {u"p show.kvshow other.kvshow", show, false},
      // The switches win over a bare path.
      {u"p -exename a.kvshow show.kvshow", u"a.kvshow", false},
      {u"p show.kvshow -filename b.kav", u"b.kav", true},
      {u"p -exename a.kvshow -filename b.kav", u"b.kav", true},
      // No show named: the program's own.
      {u"p", u"", false},
      {u"p -slide 3 -time 50 -display 2", u"", false},
      {u"p -startup 1234", u"", false},
      // The screen-saver switches, with and without their window handles.
      {u"p.scr /s", u"", false},
      {u"p.scr /S", u"", false},
      {u"p.scr /c", u"", false},
      {u"p.scr /c:4242", u"", false},
      {u"p.scr /p 4242", u"", false},
      {u"p.scr /s show.kvshow", show, false},
  };
  const std::u16string previous = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(win::WindowsFormOf(Utf8ToWide(dir_.string()))));
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.line));
    TRef<TStringList> words = MakeRef<TStringList>();
    TRef<TCommandsStorage> switches = MakeRef<TCommandsStorage>();
    ParseCommandLine(c.line, words.get(), switches.get());
    const TShowArgument argument = ReadShowArgument(words.get(), switches.get());
    EXPECT_EQ(WideToUtf8(LowerCase(argument.File)), WideToUtf8(LowerCase(c.file)));
    EXPECT_EQ(argument.IsProject, c.isProject);
  }
  SetCurrentDir(previous);
}

TEST(StartPositionTest, SlideAndTimeSwitches) {
  struct Case {
    const char16_t* line;
    int32_t position;
    bool isTime;
  } cases[] = {
      {u"p -slide 3", 2, false}, {u"p -slide 0", 0, false}, {u"p -slide -4", 0, false}, {u"p -slide abc", 0, false},
      {u"p -time 5000", 5000, true}, {u"p -time -5", 0, true}, {u"p -slide 2 -time 5000", 1, false},
      {u"p", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.line));
    TRef<TStringList> words = MakeRef<TStringList>();
    TRef<TCommandsStorage> switches = MakeRef<TCommandsStorage>();
    ParseCommandLine(c.line, words.get(), switches.get());
    const TStartPosition start = ReadStartPosition(switches.get());
    EXPECT_EQ(start.Position, c.position);
    EXPECT_EQ(start.IsTime, c.isTime);
  }
}

TEST(StartPositionTest, StartupWindowIsTheLastOfTwoOrMoreParameters) {
  struct Case {
    const char16_t* line;
    intptr_t window;
  } cases[] = {{u"p -startup 1234", 1234}, {u"p 99", 0}, {u"p -startup x", 0}, {u"p a b 77", 77}};
  for (const Case& c : cases) {
    TRef<TStringList> words = MakeRef<TStringList>();
    TRef<TCommandsStorage> switches = MakeRef<TCommandsStorage>();
    ParseCommandLine(c.line, words.get(), switches.get());
    EXPECT_EQ(GetStartupWindow(words.get()), c.window) << WideToUtf8(c.line);
  }
}

// Three slides of 10 s: the first without a transition in, the others with 1000 ms.
TRef<TKavSource> TenSecondSlides(const std::string& repeat) {
  TProjectText text;
  text.Set("Main/opt_repeat", repeat).Times({10000, 20000, 30000});
  text.SlideEffect(1, "swap", {{"time", "0"}});
  text.SlideEffect(2, "dissolve", {{"time", "1000"}}).SlideEffect(3, "dissolve", {{"time", "1000"}});
  return MakeSource(text.Text());
}

TEST(SlideTimesTest, NextPreviousAndTheSlideAtATimeInEveryPass) {
  TSourceScope scope;
  struct Case {
    const char* label;
    double t;
    bool paused;
    int32_t slide;  // within its pass
    double next, previous;
  };
  // Starts: slide 1 at 1 (no transition: 1 ms into it), 2 at 10000, 3 at 20000; a repeating
  // show's second pass at 30001, 40000, 50000. Paused, next and previous land after the
  // transition.
  const Case repeating[] = {
      {"pass 1, mid-slide", 15000, false, 1, 20000, 10000},
      {"pass 1, first slide", 5000, false, 0, 10000, 1},
      {"pass 1, within 500 ms after the transition", 11200, false, 1, 20000, 1},
      {"pass 1, paused", 15000, true, 1, 21000, 11000},
      {"pass 1, last slide: on into pass 2", 25000, false, 2, 30001, 20000},
      {"pass 1, last slide, paused (no transition)", 25000, true, 2, 30001, 21000},
      {"pass 2, mid-slide", 45000, false, 1, 50000, 40000},
      {"pass 2, first slide", 35000, false, 0, 40000, 30001},
      {"pass 2, within 500 ms of its start: back into pass 1", 30200, false, 0, 40000, 20000},
      {"pass 2, within 500 ms after a transition", 41300, false, 1, 50000, 30001},
      {"pass 2, paused", 45000, true, 1, 51000, 41000},
      {"pass 2, last slide", 55000, false, 2, 60001, 50000},
  };
  // With an end the walk stops at the last slide, which starts without the extra ms.
  const Case ending[] = {
      {"pass 1, mid-slide", 15000, false, 1, 20000, 10000},
      {"pass 1, within 500 ms after the transition", 11200, false, 1, 20000, 1},
      {"pass 1, paused", 15000, true, 1, 21000, 11000},
      {"last slide: nowhere further", 25000, false, 2, 25000, 20000},
      {"last slide, paused", 25000, true, 2, 25000, 21000},
      {"past the end: still the last slide", 35000, false, 2, 35000, 20000},
  };
  for (const char* mode : {"repeat", "close", "stop"}) {
    TRef<TKavSource> source = TenSecondSlides(mode);
    const bool repeats = std::string(mode) == "repeat";
    for (const Case& c : repeats ? std::vector<Case>(std::begin(repeating), std::end(repeating))
                                 : std::vector<Case>(std::begin(ending), std::end(ending))) {
      SCOPED_TRACE(std::string(mode) + ": " + c.label);
      EXPECT_EQ(SlideAtTime(*source, c.t), c.slide);
      EXPECT_EQ(NextSlideTime(*source, c.t, c.paused), c.next);
      EXPECT_EQ(PreviousSlideTime(*source, c.t, c.paused), c.previous);
      // Just after it the next slide shows (at a transition's start the slide before still holds).
      if (c.next != c.t) {
        EXPECT_EQ(SlideAtTime(*source, c.next + 1), (c.slide + 1) % 3);
      }
    }
    // Named slides are of the first pass; the lead-in counts as the first slide.
    EXPECT_EQ(SlideStartTime(*source, 0, false), 1);
    EXPECT_EQ(SlideStartTime(*source, -3, false), 1);
    EXPECT_EQ(SlideStartTime(*source, 2, false), 20000);
    EXPECT_EQ(SlideAtTime(*source, 0), 0);
    EXPECT_EQ(NextSlideTime(*source, 0, false), 10000);
    EXPECT_EQ(PreviousSlideTime(*source, 100, false), 1);
  }
}

// Paused, every jump lands on its slide whole: past the transition in, inside the slide, before
// its end (where a pausing end stands). Slide 1 comes in by a cut (0-10000), slide 2 by a
// 1000 ms dissolve (10000-20000), slide 3 of 3000 ms by a 5000 ms dissolve that fills it
// (20000-23000), slide 4 by a 1000 ms dissolve (23000-33000); the show closes at its end.
TEST(SlideTimesTest, PausedJumpsLandOnTheSlideWhole) {
  TSourceScope scope;
  TProjectText text;
  text.Set("Main/opt_repeat", "close").Times({10000, 20000, 23000, 33000});
  text.SlideEffect(1, "quick", {{"time", "0"}});
  text.SlideEffect(2, "dissolve", {{"time", "1000"}}).SlideEffect(3, "dissolve", {{"time", "5000"}});
  text.SlideEffect(4, "dissolve", {{"time", "1000"}});
  TRef<TKavSource> source = MakeSource(text.Text());
  enum Jump { kLeft, kRight, kHome, kEnd, kGoTo };
  struct Case {
    const char* label;
    Jump jump;
    double t;
    int32_t slide;  // go to slide (0-based)
    bool paused;
    double lands;
    int32_t on;  // the slide jumped to
  };
  const Case cases[] = {
      {"Left onto a slide by a dissolve", kLeft, 15000, 0, true, 11000, 1},
      {"Left onto a slide by a dissolve, playing", kLeft, 15000, 0, false, 10000, 1},
      {"Left from a slide just landed on", kLeft, 24000, 0, true, 22999, 2},
      {"Left late in a slide: its own start, whole", kLeft, 30000, 0, true, 24000, 3},
      {"Left onto a slide by a cut", kLeft, 11000, 0, true, 1, 0},
      {"Left onto a slide by a cut, playing", kLeft, 11000, 0, false, 1, 0},
      {"Right onto the slide a dissolve fills", kRight, 15000, 0, true, 22999, 2},
      {"Right from there", kRight, 22999, 0, true, 24000, 3},
      {"Home: the first slide, by a cut", kHome, 30000, 0, true, 1, 0},
      {"End: the last slide", kEnd, 15000, 0, true, 24000, 3},
      {"End, playing", kEnd, 15000, 0, false, 23000, 3},
      {"go to slide 2", kGoTo, 30000, 1, true, 11000, 1},
      {"go to slide 2, playing", kGoTo, 30000, 1, false, 10000, 1},
      {"go to the slide a dissolve fills", kGoTo, 0, 2, true, 22999, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    double lands = -1;
    switch (c.jump) {
      case kLeft: lands = PreviousSlideTime(*source, c.t, c.paused); break;
      case kRight: lands = NextSlideTime(*source, c.t, c.paused); break;
      case kHome: lands = SlideStartTime(*source, 0, c.paused); break;
      case kEnd: lands = SlideStartTime(*source, source->SlideCount - 1, c.paused); break;
      case kGoTo: lands = SlideStartTime(*source, c.slide, c.paused); break;
    }
    EXPECT_EQ(lands, c.lands);
    const TSlideTiming& slide = source->SlideTimes[static_cast<size_t>(c.on)];
    if (c.paused) {
      EXPECT_EQ(SlideAtTime(*source, lands), c.on);
      EXPECT_GE(lands, slide.Start + slide.TransIn - 1) << "the slide stands whole (a 1 ms short at most)";
      EXPECT_LT(lands, slide.Stop) << "its end, where a pausing end stands, is ahead";
    }
  }
}

TEST(SlideTimesTest, EmptyShowsAndEmptySlidesStayPut) {
  TSourceScope scope;
  TProjectText none;
  none.Times({});
  TRef<TKavSource> empty = MakeSource(none.Text());
  EXPECT_EQ(SlideAtTime(*empty, 500), 0);
  EXPECT_EQ(NextSlideTime(*empty, 500, false), 500);
  EXPECT_EQ(PreviousSlideTime(*empty, 500, false), 0);
  TProjectText zero;
  zero.Times({0, 0});  // a repeating show whose slides last nothing: the walk ends
  TRef<TKavSource> flat = MakeSource(zero.Text());
  EXPECT_EQ(NextSlideTime(*flat, 0, false), 0);
}

TEST(PlacementTest, WindowSetUp) {
  struct Case {
    const char* label;
    TWindowPlacementInput in;
    uint8_t style;
    TRect window;
    TSize client;
  } cases[] = {
      {"bordered, centred with its frame", {800, 600, 1, false, {0, 0, 1024, 768}, {16, 38}}, 5,
       {104, 65, 920, 703}, {800, 600}},
      {"bordered and resizable", {800, 600, 1, true, {0, 0, 1024, 768}, {16, 38}}, 1, {104, 65, 920, 703}, {800, 600}},
      {"borderless, scaled by 0.64", {2000, 1000, 2, false, {0, 0, 1280, 1024}, {16, 38}}, 0,
       {0, 192, 1280, 832}, {1280, 640}},
      {"full screen on the second monitor", {640, 480, 0, false, {1280, 0, 3200, 1080}, {16, 38}}, 0,
       {1280, 0, 3200, 1080}, {1920, 1080}},
      {"bordered, too tall", {1000, 2000, 1, false, {0, 0, 1280, 1024}, {10, 24}}, 5,
       {385, 0, 895, 1024}, {500, 1000}},
      {"zero size", {0, -5, 2, false, {0, 0, 100, 100}, {}}, 0, {49, 49, 50, 50}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TWindowPlacement p = PlaceShowWindow(c.in);
    EXPECT_EQ(p.BorderStyle, c.style);
    EXPECT_EQ(p.Window.left, c.window.left);
    EXPECT_EQ(p.Window.top, c.window.top);
    EXPECT_EQ(p.Window.right, c.window.right);
    EXPECT_EQ(p.Window.bottom, c.window.bottom);
    EXPECT_EQ(p.Client.cx, c.client.cx);
    EXPECT_EQ(p.Client.cy, c.client.cy);
    EXPECT_EQ(p.Exclusive, c.in.Mode == 0);
  }
}

TEST(ShowPathTest, AbsolutePosixPathsSurviveBackslashes) {
  EXPECT_EQ(ShowPathOf(u"C:/Shows/a.kvshow"), u"C:\\Shows\\a.kvshow");
  EXPECT_EQ(ShowPathOf(u"/home/u/a.kvshow"), win::WindowsFormOf(u"/home/u/a.kvshow"));
  EXPECT_EQ(ShowPathOf(u"/home/u/a.kvshow").find(u'/'), std::u16string::npos);
  EXPECT_EQ(ShowPathOf(u"sub/b.kav"), u"sub\\b.kav");
}

}  // namespace
