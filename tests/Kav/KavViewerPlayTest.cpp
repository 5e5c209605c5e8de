// The real player plays generated shows on the offscreen driver: the flat show runs its four
// slides and closes itself with status 0; a show started by "time" inside a slide that ends at a
// pause barrier stands there instead of ending; a show's music reaches the sound output; SIGTERM
// and SIGINT close a playing show promptly.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kav/support/PlayerProcess.h"
#include "Kav/support/ToneShow.h"
#include "Kav/support/ToneWave.h"
#include "kvdemo/DemoShow.h"

namespace {

namespace fs = std::filesystem;

class PlayerPlayTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kav-play-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

constexpr double kShowSeconds = kavdemo::kSlideCount * kavdemo::kSlideMs / 1000.0;

TEST_F(PlayerPlayTest, DemoPlaysToItsEndAndClosesItself) {
  // With its log on standard error, a run that stands somewhere says where.
  const playertest::TRun run = playertest::RunPlayer({"-log", "-exename", playertest::FlatShowPath()},
                                                     playertest::Offscreen(), kShowSeconds + 40, dir_.string());
  ASSERT_TRUE(run.Started);
  EXPECT_FALSE(run.TimedOut) << run.Errors;
  EXPECT_EQ(run.Status, 0) << run.Errors;
  // It played its slides' time, not less.
  EXPECT_GE(run.Seconds, kShowSeconds - 1);
  EXPECT_EQ(run.Errors.find("Slideshow Error"), std::string::npos) << run.Errors;
}

TEST_F(PlayerPlayTest, ShowStartedByTimeStandsAtTheBarrierOfItsSlide) {
  ASSERT_EQ(playertest::RunProgram(KAV_KVDEMO_PATH, {dir_.string(), "--barrier", "2"}, {}, 60, dir_.string()).Status, 0);
  std::vector<std::string> parts = {"Project.kav=" + (dir_ / "Project.kav").string()};
  for (int i = 0; i < kavdemo::kSlideCount; ++i)
    parts.push_back(kavdemo::PictureName(i) + "=" + (dir_ / ("slide" + std::to_string(i + 1) + ".jpg")).string());
  parts.push_back(std::string(kavdemo::LogoName()) + "=" + (dir_ / "logo.png").string());
  const std::string show = (dir_ / "barrier.kvshow").string();
  ASSERT_TRUE(playertest::PackShow(show, parts, dir_.string()));
  // Without the barrier the rest of the show would take under 15 s and close it; with it the
  // player still stands when the limit (half as long again) cuts it.
  const playertest::TRun run = playertest::RunPlayer(
      {"-exename", show, "-time", std::to_string(kavdemo::kSlideMs + 1500)}, playertest::Offscreen(),
      kShowSeconds, dir_.string());
  ASSERT_TRUE(run.Started);
  EXPECT_TRUE(run.TimedOut) << "status " << run.Status << ": " << run.Errors;
  EXPECT_EQ(run.Errors.find("Slideshow Error"), std::string::npos) << run.Errors;
}

// A player file plays its own show whatever its name and its folder's name: a backslash is an
// ordinary character of a file name here. Packed into the player file, or beside a copy of the
// player under the same name with ".kvshow"; from the show's last second and a half, so that it
// ends by itself at once.
TEST_F(PlayerPlayTest, APlayerFileOpensItselfWhateverItsName) {
  std::ofstream(dir_ / "Project.kav", std::ios::binary) << kavdemo::ProjectText();
  std::vector<std::string> parts = {"Project.kav=" + (dir_ / "Project.kav").string(),
                                    std::string(kavdemo::LogoName()) + "=" + playertest::DemoFilesDir() + "/logo.png"};
  for (int i = 0; i < kavdemo::kSlideCount; ++i)
    parts.push_back(kavdemo::PictureName(i) + "=" + playertest::DemoFilesDir() + "/slide" + std::to_string(i + 1) + ".jpg");
  const struct {
    const char* folder;
    const char* name;
    bool packed;  // the show inside the player file, else beside it
  } cases[] = {
      {"handed", "Urlaub\\2024", true},
      {"Old\\New", "Urlaub\\2024", false},
      {"Old\\New", "player", true},
  };
  const std::string nearTheEnd = std::to_string(kavdemo::kSlideCount * kavdemo::kSlideMs - 1500);
  for (const auto& c : cases) {
    const fs::path folder = dir_ / c.folder;
    const fs::path program = folder / c.name;
    SCOPED_TRACE(program.string());
    fs::create_directories(folder);
    // Packed under a plain name and given its name after.
    const std::string packed = (dir_ / "packed").string();
    if (c.packed) {
      std::vector<std::string> packing = {"--prefix", playertest::PlayerPath()};
      packing.insert(packing.end(), parts.begin(), parts.end());
      ASSERT_TRUE(playertest::PackShow(packed, packing, dir_.string()));
      fs::rename(packed, program);
    } else {
      ASSERT_TRUE(playertest::PackShow(packed, parts, dir_.string()));
      fs::rename(packed, program.string() + ".kvshow");
      fs::copy_file(playertest::PlayerPath(), program);
    }
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    const playertest::TRun run =
        playertest::RunProgram(program.string(), {"-time", nearTheEnd}, playertest::Offscreen(), 40, dir_.string());
    ASSERT_TRUE(run.Started);
    EXPECT_FALSE(run.TimedOut) << run.Errors;
    EXPECT_EQ(run.Status, 0) << run.Errors;
    EXPECT_EQ(run.Errors.find("Slideshow Error"), std::string::npos) << run.Errors;
  }
}

using playertest::ToneWave;
using playertest::WaveSamples;

TEST_F(PlayerPlayTest, TheShowsMusicIsHeard) {
  constexpr int16_t kPeak = 8000;
  constexpr int kToneMs = 3000;
  const std::string show = (dir_ / "music.kvshow").string();
  ASSERT_TRUE(playertest::PackToneShow(show, dir_, kavdemo::ProjectText(), kToneMs, kPeak));
  const std::string heard = (dir_ / "heard.wav").string();
  std::map<std::string, std::string> variables = playertest::Offscreen();
  variables["KAV_SOUND_SINK"] = "wav:" + heard;
  variables["KAV_SOUND_LATE_RECORD"] = heard + ".late";
  const playertest::TRun run = playertest::RunPlayer({"-exename", show}, variables, kShowSeconds + 40, dir_.string());
  ASSERT_TRUE(run.Started);
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Status, 0) << run.Errors;
  // The tone came out whole and at its level: most of its samples are far from silence and
  // none is louder than written. Judged as the player wrote it: a starved machine's sound device
  // plays stretches before the player has written them, and those are left out.
  const std::vector<int16_t> samples = playertest::InTime(WaveSamples(heard), playertest::LateFrames(heard + ".late"));
  int peak = 0;
  size_t loud = 0;
  for (int16_t v : samples) {
    peak = std::max(peak, std::abs(static_cast<int>(v)));
    if (std::abs(static_cast<int>(v)) > kPeak / 8) ++loud;
  }
  EXPECT_NEAR(peak, kPeak, kPeak / 50) << samples.size() << " samples";
  EXPECT_GT(loud, 44100u * 2 * kToneMs / 1000 * 8 / 10) << "less than 80% of the tone was heard";
}

// Without a sound device (a driver that fails; ALSA on a machine without a card) the show plays
// silently to its end: no library noise on the terminal, one log line that sound is off.
TEST_F(PlayerPlayTest, WithoutASoundDeviceTheShowPlaysSilently) {
  for (const char* driver : {"nosuchdriver", "alsa"}) {
    SCOPED_TRACE(driver);
    std::map<std::string, std::string> variables = playertest::Offscreen();
    variables["SDL_AUDIODRIVER"] = driver;
    variables["KAV_SOUND_SINK"] = "sdl";
    // The last second and a half of the show.
    const std::string nearTheEnd = std::to_string(kavdemo::kSlideCount * kavdemo::kSlideMs - 1500);
    const playertest::TRun run = playertest::RunPlayer(
        {"-log", "-exename", playertest::FlatShowPath(), "-time", nearTheEnd}, variables, 40, dir_.string());
    ASSERT_TRUE(run.Started);
    EXPECT_FALSE(run.TimedOut) << run.Errors;
    EXPECT_EQ(run.Status, 0) << run.Errors;
    EXPECT_EQ(run.Errors.find("ALSA lib"), std::string::npos) << run.Errors;
    // A machine with a card plays through ALSA and says nothing.
    const int said = playertest::CountOf(run.Errors, "Sound is off: no sound device (");
    if (std::string(driver) == "nosuchdriver") EXPECT_EQ(said, 1) << run.Errors;
    else EXPECT_LE(said, 1) << run.Errors;
  }
}

// Asked to end (a session manager, kill) or interrupted (Ctrl+C): the show closes as by its
// window, well before it would have closed itself.
TEST_F(PlayerPlayTest, SignalsCloseAPlayingShowPromptly) {
  const struct {
    int signal;
    int status;
  } cases[] = {{SIGTERM, 0}, {SIGINT, 130}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    const playertest::TStarted player = playertest::StartProgram(
        playertest::PlayerPath(), {"-exename", playertest::FlatShowPath(), "-log"}, playertest::Offscreen(),
        dir_.string());
    ASSERT_GT(player.Pid, 0);
    // Playing: the engine's log says it started.
    auto playing = [&] {
      std::ifstream in(player.ErrorPath, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      return text.str().find("Start by NewActive") != std::string::npos;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30 * playertest::kTimeScale);
    while (!playing() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto signalled = std::chrono::steady_clock::now();
    kill(player.Pid, c.signal);
    const double sinceStart = std::chrono::duration<double>(signalled - player.Start).count();
    // Closing takes well under a second; the room is for a loaded machine.
    const playertest::TRun run = playertest::WaitProgram(player, sinceStart / playertest::kTimeScale + 15);
    EXPECT_FALSE(run.TimedOut) << "still running 15 s after the signal";
    EXPECT_EQ(run.Status, c.status) << run.Errors;
    EXPECT_NE(run.Errors.find(": closing the show"), std::string::npos) << "not closed by the signal: " << run.Errors;
    EXPECT_EQ(run.Errors.find("Slideshow Error"), std::string::npos) << run.Errors;
  }
}

}  // namespace
