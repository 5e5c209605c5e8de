#include "Kav/KavViewer/MainUnit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "RoViz/oxTextUtils.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/files.h"

namespace {

namespace fs = std::filesystem;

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

// Four slides: 0-5000 (no transition in), 5000-9000 (1000 in), 9000-12000 (none), 12000-15000 (800).
std::vector<TSlideTiming> Times() {
  std::vector<TSlideTiming> t(4);
  const double stops[] = {5000, 9000, 12000, 15000}, ins[] = {0, 1000, 0, 800};
  double previous = 0;
  for (size_t i = 0; i < 4; ++i) {
    t[i].Start = previous;
    t[i].Stop = stops[i];
    t[i].TransIn = ins[i];
    previous = stops[i];
  }
  return t;
}

TEST(SlideTimesTest, StartNextAndPrevious) {
  const auto t = Times();
  // Start: +1 ms without a transition in, except the last slide of a show with an end; indexes
  // are clamped (the End key asks for one past the last).
  EXPECT_EQ(SlideStartTime(t, 0, false), 1);
  EXPECT_EQ(SlideStartTime(t, -3, false), 1);
  EXPECT_EQ(SlideStartTime(t, 1, false), 5000);
  EXPECT_EQ(SlideStartTime(t, 2, true), 9001);
  EXPECT_EQ(SlideStartTime(t, 4, false), 12000);
  EXPECT_EQ(SlideStartTime({}, 2, false), 0);
  struct Next {
    double from;
    bool paused;
    double expected;
  } next[] = {{0, false, 5000}, {0, true, 6000}, {5000, false, 9001}, {7000, true, 9001},
              {12500, false, 12500}};  // on the last slide nothing further
  for (const Next& n : next) EXPECT_EQ(NextSlideTime(t, n.from, true, n.paused), n.expected) << n.from;
  struct Prev {
    double from;
    double expected;
  } prev[] = {{7000, 5000},    // well inside slide 2: its start
              {6200, 1},       // within 500 ms after its transition: one further back
              {9300, 5000},    // slide 3 has no transition: 9300 < 9000 + 500
              {10000, 9001},
              {100, 1}};       // the first slide stays
  for (const Prev& p : prev) EXPECT_EQ(PreviousSlideTime(t, p.from, false), p.expected) << p.from;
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
