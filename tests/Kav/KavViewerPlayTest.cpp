// The real player plays generated shows on the offscreen driver: the demo runs its four slides
// and closes itself with status 0; a show started by "time" inside a slide that ends at a pause
// barrier stands there instead of ending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Kav/support/PlayerProcess.h"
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
  const playertest::TRun run = playertest::RunPlayer({"-log", "-exename", playertest::DemoShowPath()},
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

}  // namespace
