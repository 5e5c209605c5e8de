// The real player on shows it cannot play: each run ends within seconds, on the offscreen
// driver, on an X display that cannot show a box and without a display, with the reason on
// standard error (once) and status 1. No box may wait for a click.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Kav/support/PlayerProcess.h"
#include "support/XvfbServer.h"
#include "kvdemo/DemoShow.h"

namespace {

namespace fs = std::filesystem;
using playertest::CountOf;
using playertest::Offscreen;
using playertest::RunPlayer;

class PlayerFailureTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kav-player-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The demo's files with another project text, packed.
  std::string PackWithProject(const std::string& name, const std::string& project) {
    Write("project.kav", project);
    const std::string files = playertest::DemoFilesDir();
    std::vector<std::string> parts = {"Project.kav=" + Path("project.kav")};
    for (int i = 0; i < kavdemo::kSlideCount; ++i)
      parts.push_back(kavdemo::PictureName(i) + "=" + files + "/slide" + std::to_string(i + 1) + ".jpg");
    EXPECT_TRUE(playertest::PackShow(Path(name), parts, dir_.string()));
    return Path(name);
  }

  fs::path dir_;
};

// Decreasing end times: the show source refuses the project.
std::string BrokenProject() {
  std::string text = kavdemo::ProjectText();
  const std::string good = "opt_synchpos2=" + std::to_string(2 * kavdemo::kSlideMs);
  text.replace(text.find(good), good.size(), "opt_synchpos2=10");
  return text;
}

TEST_F(PlayerFailureTest, ShowsThatCannotPlayEndWithTheirReasonAndStatusOne) {
  // A container cut in the middle and one whose directory bytes are overwritten.
  const std::string demo = Read(playertest::DemoShowPath());
  ASSERT_GT(demo.size(), 1000u);
  Write("cut.kvshow", demo.substr(0, demo.size() / 2));
  std::string scrambled = demo;
  for (size_t i = scrambled.size() - 200; i < scrambled.size(); ++i) scrambled[i] = static_cast<char>(i * 37);
  Write("scrambled.kvshow", scrambled);
  const std::string packedBroken = PackWithProject("broken.kvshow", BrokenProject());
  Write("broken.kav", BrokenProject());

  fs::create_directories(dir_ / "folder");
  const std::string programFolder = fs::path(playertest::PlayerPath()).parent_path().string();
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> texts;  // each must appear in the error output, once
  };
  const Case cases[] = {
      // A name that ends in ".kvshow" has no other show beside it to try: it is named once.
      {"no show", {"-exename", Path("missing.kvshow")}, {"Slideshow Error: ", "missing.kvshow"}},
      {"no show beside the program", {}, {"Slideshow Error: ", "kavviewer\" or \"", "kavviewer.kvshow\""}},
      // Found from the program's folder, not the current one.
      {"relative show", {"-exename", "missing.kvshow"}, {"\"" + programFolder + "/missing.kvshow\""}},
      {"cut container", {"-exename", Path("cut.kvshow")}, {"Slideshow Error: ", "cut.kvshow"}},
      {"scrambled container", {"-exename", Path("scrambled.kvshow")}, {"Slideshow Error: ", "scrambled.kvshow"}},
      {"broken text, packed", {"-exename", packedBroken}, {"Slideshow Error: ", "Incorrect time"}},
      {"broken text by filename", {"-filename", Path("broken.kav")}, {"Slideshow Error: Can`t Load .kav File", "broken.kav\""}},
      // A missing project is named as missing from its folder.
      {"missing text by filename",
       {"-filename", Path("none.kav")},
       {"Slideshow Error: Can`t Load .kav File", "\"" + dir_.string() + "\" has no \"none.kav\""}},
      {"folder without a project",
       {Path("folder")},
       {"Slideshow Error: Can`t Load .kav File", "\"" + Path("folder") + "\" has no \"Project.kav\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const playertest::TRun run = RunPlayer(c.args, Offscreen(), 30, dir_.string());
    ASSERT_TRUE(run.Started);
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Status, 1) << run.Errors;
    EXPECT_LT(run.Seconds, 10.0 * playertest::kTimeScale);
    for (const std::string& text : c.texts) EXPECT_EQ(CountOf(run.Errors, text), 1) << text << "\n" << run.Errors;
    EXPECT_EQ(CountOf(run.Errors, "Slideshow Error"), 1) << run.Errors;
  }
}

TEST_F(PlayerFailureTest, ShowsWithoutSlidesEndAtOnceWithTheReasonInTheLog) {
  // A project with its "Main" section and not one slide; random bytes and an empty file read
  // as a project of that kind.
  const std::string noSlides = "[Main]\r\nKavVersion=1.0\r\nopt_scr_caption=Nothing to show\r\n";
  Write("noslides.kav", noSlides);
  std::string noise(8192, '\0');
  uint32_t seed = 12345;
  for (char& c : noise) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 24);
  }
  Write("noise.bin", noise);
  Write("empty.kav", "");
  Write("project.kav", noSlides);
  ASSERT_TRUE(playertest::PackShow(Path("noslides.kvshow"), {"Project.kav=" + Path("project.kav")}, dir_.string()));

  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string name;  // the file the reason names
  };
  const Case cases[] = {
      {"no slides by filename", {"-filename", Path("noslides.kav")}, "noslides.kav"},
      {"random bytes by filename", {"-filename", Path("noise.bin")}, "noise.bin"},
      {"empty file by filename", {"-filename", Path("empty.kav")}, "empty.kav"},
      {"no slides, packed", {"-exename", Path("noslides.kvshow")}, "noslides.kvshow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"-log"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const playertest::TRun run = RunPlayer(args, Offscreen(), 60, dir_.string());
    ASSERT_TRUE(run.Started);
    EXPECT_FALSE(run.TimedOut) << run.Errors;
    EXPECT_EQ(run.Status, 1) << run.Errors;
    // The box's text on standard error, then the same line in the log (also on standard error).
    EXPECT_EQ(CountOf(run.Errors, "Slideshow Error: No Slides in Presentation"), 2) << run.Errors;
    EXPECT_EQ(CountOf(run.Errors, c.name + "\""), 2) << run.Errors;
  }
}

// On an X display that cannot show the error box the reason still reaches standard error,
// once. The test's Xvfb holds its built-in fonts alone (support/XvfbServer.h), none of which
// the box asks for, whatever fonts the machine has installed.
TEST_F(PlayerFailureTest, AReasonTheDisplayCannotShowIsPrintedOnce) {
  Write("noslides.kav", "[Main]\r\nKavVersion=1.0\r\n");
  playertest::TXvfb server("640x480x24", Path("xvfb.log"));
  ASSERT_FALSE(server.Name().empty()) << "Xvfb did not start";
  const playertest::TRun run = RunPlayer(
      {"-filename", Path("noslides.kav")},
      {{"DISPLAY", server.Name()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}}, 30, dir_.string());
  ASSERT_TRUE(run.Started);
  ASSERT_FALSE(run.TimedOut) << "a box waited for a click: " << run.Errors;
  EXPECT_EQ(run.Status, 1) << run.Errors;
  EXPECT_EQ(CountOf(run.Errors, "Slideshow Error: No Slides in Presentation"), 1) << run.Errors;
  EXPECT_EQ(CountOf(run.Errors, "noslides.kav\""), 1) << run.Errors;
}

TEST_F(PlayerFailureTest, NoDisplayIsSaidPlainly) {
  // Neither a display nor a driver named: SDL's screenless fallbacks do not count as a display.
  const playertest::TRun run = RunPlayer({"-exename", playertest::DemoShowPath()}, {}, 30, dir_.string());
  ASSERT_TRUE(run.Started);
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Errors.find("no display"), std::string::npos) << run.Errors;
}

}  // namespace

namespace {

// The player's standard output and status for the arguments, with no display at all.
std::pair<std::string, int> PlayerOutput(const std::string& arguments) {
  const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + playertest::PlayerPath() + " " +
                              arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(PlayerHelpTest, HelpNamesEveryWayToStartAndEndsWithStatusZero) {
  for (const char* ask : {"--help", "-exename nowhere.kvshow -h"}) {
    SCOPED_TRACE(ask);
    const auto [out, status] = PlayerOutput(ask);
    EXPECT_EQ(status, 0) << out;
    for (const char* word : {"Usage: kavviewer", ".kvshow", "--prefix", "-exename", "-filename", "-slide", "-time",
                             "-cover", "/s", "-startup", "-log", "found from the program's folder",
                             "found from the current\n"})
      EXPECT_NE(out.find(word), std::string::npos) << word << "\n" << out;
    EXPECT_EQ(out.find("Slideshow Error"), std::string::npos) << out;
  }
}

}  // namespace
