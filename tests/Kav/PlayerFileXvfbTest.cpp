// A show handed on as one file: the player program with the show packed behind it (kvpack pack
// --prefix), copied alone into an empty folder of its own and started there, in a window on an
// X server of the test's own and as a screen saver (named .scr, started with /s). Whatever the
// folder, it must show its PNG picture and its clip's moving frames and play the clip's sound:
// the decoders the player needs for them come with the program, not from beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Kav/KavViewer/KavTestInput.h"
#include "Kav/support/FlatPng.h"
#include "Kav/support/PlayerProcess.h"
#include "Kav/support/ToneWave.h"
#include "support/XvfbServer.h"
#include "RoViz/Music/AvVideoEncode.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include "Kav/support/PlayerOnXvfb.h"
#include "Kav/support/ShowWindow.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The show's design size; in a window it is shown at that size, as a screen saver on the whole
// screen of the same shape.
constexpr int kW = 640, kH = 360;
constexpr int kSlideMs = 6000;
constexpr int kClipFps = 25;
constexpr int kClickEvery = kClipFps;  // a click (and a white flash) each second
constexpr uint32_t kPictureColour = 0x2080E0;

// The picture stands in the left half, the clip in the right, each 40 % of the view (16:9 like
// the view) around its centre.
constexpr int kPictureX = kW / 4, kClipX = 3 * kW / 4, kPlaceY = kH / 2;

std::string Project() {
  auto place = [](int x) {
    return "object K:KeyPoint\r\nTime=0\r\nPosition=" + std::to_string(x) + ",0\r\nScaleX=40\r\nScaleY=40\r\nend\r\n";
  };
  return "[Main]\r\nopt_scr_full=0\r\nopt_scr_width=640\r\nopt_scr_height=360\r\nopt_withoutborder=0\r\n"
         "opt_repeat=close\r\nopt_pausewheninactive=0\r\nopt_fcp=0\r\n"
         "[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=" + std::to_string(kSlideMs) + "\r\n"
         "[Slide1]\r\nobject Container:Root\r\n"
         "object Pic:Image\r\nGUID={PIC}\r\nImageName=C:\\Show\\picture.png\r\n" + place(-50) + "end\r\n"
         "object V:Video\r\nGUID={V}\r\nClipGUID={CLIP}\r\n" + place(50) + "end\r\n"
         "end\r\n"
         "[Tracks]\r\nobject C:VideoClip\r\nClipGUID={CLIP}\r\nFileName=C:\\Show\\clip.avi\r\nDuration=" +
         std::to_string(kSlideMs) + "\r\nStartVideoTime=0\r\nStartKAVTime=0\r\nend\r\n";
}

int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(Channel(a, shift) - Channel(b, shift)) > tolerance) return false;
  return true;
}

// The samples the player's WAVE sink has written so far: its header is filled in only when the
// player ends.
std::vector<int16_t> SamplesSoFar(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() <= 44) return {};
  std::vector<int16_t> samples((bytes.size() - 44) / 4 * 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

// Click onsets in 16-bit stereo samples: loud samples after at least 100 ms of quiet.
int ClickOnsets(const std::vector<int16_t>& samples) {
  int onsets = 0;
  size_t lastLoud = 0;
  bool any = false;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(int(samples[i])) < 16000) continue;
    if (!any || i - lastLoud > 4410 * 2) ++onsets;
    any = true;
    lastLoud = i;
  }
  return onsets;
}

// Polls the condition until it holds; false when it did not within the time (scaled under the
// sanitizers).
template <typename TCondition>
bool WaitUntil(double seconds, TCondition condition) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds * playertest::kTimeScale);
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// How the player file is made and started.
struct TCase {
  const char* Name;
  bool LongForm;       // the container's long tail
  bool Stored;         // the files stored as they are, not deflated
  bool ScreenSaver;    // named NAME.scr and started with /s on a screen of the show's shape
};

class PlayerFileTest : public playertest::TPlayerOnXvfbTest, public testing::WithParamInterface<TCase> {
 protected:
  PlayerFileTest() : TPlayerOnXvfbTest("kav-playerfile-") {}

  std::string PlayerLog() const {
    std::ifstream in(player_.ErrorPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The player file packed in the scratch folder; empty when it could not be made.
  std::string PackPlayerFile() {
    av_fixtures::VideoClip clip;
    clip.width = 160;
    clip.height = 90;
    clip.rateNum = kClipFps;
    clip.frames = kSlideMs * kClipFps / 1000;
    clip.clickEvery = kClickEvery;
    const std::vector<uint8_t> clipBytes = av_fixtures::EncodeVideoClip(clip);
    if (clipBytes.empty()) return "";
    std::ofstream(dir_ / "clip.avi", std::ios::binary).write(reinterpret_cast<const char*>(clipBytes.data()),
                                                             std::streamsize(clipBytes.size()));
    std::ofstream(dir_ / "Project.kav", std::ios::binary) << Project();
    if (!playertest::WriteFlatPng((dir_ / "picture.png").string(), 64, 36, kPictureColour)) return "";
    std::vector<std::string> parts = {"--prefix", playertest::PlayerPath()};
    if (GetParam().LongForm) parts.push_back("--long");
    if (GetParam().Stored) parts.push_back("--store");
    parts.push_back("Project.kav=" + (dir_ / "Project.kav").string());
    parts.push_back("C:\\Show\\picture.png=" + (dir_ / "picture.png").string());
    parts.push_back("C:\\Show\\clip.avi=" + (dir_ / "clip.avi").string());
    const std::string out = (dir_ / "packed").string();
    return playertest::PackShow(out, parts, dir_.string()) ? out : "";
  }
};

TEST_P(PlayerFileTest, PlaysItsPictureClipAndSoundFromAFolderOfItsOwn) {
  const TCase& c = GetParam();
  const std::string packed = PackPlayerFile();
  ASSERT_FALSE(packed.empty()) << "the player file could not be made";
  // Handed on: the one file, alone in a folder that has nothing of the build beside it.
  const fs::path folder = dir_ / "handed" / "on";
  fs::create_directories(folder);
  const fs::path copy = folder / (c.ScreenSaver ? "show.scr" : "show");
  fs::copy_file(packed, copy);
  struct stat st;
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  ASSERT_NE(st.st_mode & S_IXUSR, 0u) << "kvpack wrote a player file that cannot be started";

  // A window of the show's size on a larger screen, or the whole screen of the show's shape.
  const int screenW = c.ScreenSaver ? 2 * kW : 1024, screenH = c.ScreenSaver ? 2 * kH : 768;
  const int windowW = c.ScreenSaver ? screenW : kW, windowH = c.ScreenSaver ? screenH : kH;
  xvfb_ = std::make_unique<playertest::TXvfb>(std::to_string(screenW) + "x" + std::to_string(screenH) + "x24",
                                              (dir_ / "xvfb.stderr").string());
  ASSERT_FALSE(xvfb_->Name().empty()) << "Xvfb did not start";
  display_ = XOpenDisplay(xvfb_->Name().c_str());
  ASSERT_NE(display_, nullptr);
  const std::string input = (dir_ / "input").string();
  ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
  fifo_ = open(input.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fifo_, 0);
  const std::string heard = (dir_ / "heard.wav").string();
  std::vector<std::string> arguments = {"-log"};
  if (c.ScreenSaver) arguments.push_back("/s");
  player_ = playertest::StartProgram(copy.string(), arguments,
                                     {{"DISPLAY", xvfb_->Name()},
                                      {"SDL_VIDEODRIVER", "x11"},
                                      {"SDL_AUDIODRIVER", "dummy"},
                                      {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                      {"KAV_SOUND_SINK", "wav:" + heard},
                                      {kTestInputVariable, input}},
                                     dir_.string());
  ASSERT_GT(player_.Pid, 0);

  // Screenshots until the picture shows and the clip has shown several of its frames, one of them
  // past its second click (frame 25).
  const double scale = double(windowW) / kW;
  auto at = [&](const std::vector<uint32_t>& shot, int x, int y) {
    return shot[size_t(y * scale) * windowW + size_t(x * scale)];
  };
  bool pictureShown = false;
  uint32_t pictureSeen = 0;
  std::set<int> clipFrames;
  const auto end = Clock::now() + std::chrono::seconds(60 * playertest::kTimeScale);
  auto clipPlayed = [&] { return clipFrames.size() >= 5 && *clipFrames.rbegin() >= 30; };
  while (Clock::now() < end && !(pictureShown && clipPlayed())) {
    const std::vector<uint32_t> shot = playertest::WindowShot(display_, windowW, windowH);
    if (!shot.empty()) {
      pictureSeen = at(shot, kPictureX, kPlaceY);
      bool picture = true;
      for (int dy = -20; dy <= 20; dy += 10)
        for (int dx = -40; dx <= 40; dx += 10) picture = picture && Near(at(shot, kPictureX + dx, kPlaceY + dy), kPictureColour, 12);
      pictureShown = pictureShown || picture;
      // The clip's frames are grey, each at a level of its own: the block's mean green gives
      // the frame; the error box would stand still.
      double green = 0;
      bool grey = true;
      int n = 0;
      for (int dy = -20; dy < 20; dy += 2)
        for (int dx = -30; dx < 30; dx += 2) {
          const uint32_t px = at(shot, kClipX + dx, kPlaceY + dy);
          green += Channel(px, 8);
          grey = grey && std::abs(Channel(px, 16) - Channel(px, 8)) < 16 && std::abs(Channel(px, 0) - Channel(px, 8)) < 16;
          ++n;
        }
      if (grey) clipFrames.insert(av_fixtures::FrameOfLevel(16 + green / n * 219.0 / 255.0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  char seen[16];
  std::snprintf(seen, sizeof seen, "%06X", pictureSeen & 0xFFFFFF);
  EXPECT_TRUE(pictureShown) << "the PNG picture is not shown: its place shows " << seen << "\n" << PlayerLog();
  EXPECT_TRUE(clipPlayed()) << "the clip showed " << clipFrames.size() << " different frames, the last "
                            << (clipFrames.empty() ? -1 : *clipFrames.rbegin()) << "\n" << PlayerLog();

  if (c.ScreenSaver) {
    // A screen saver plays on until the pointer moves: it moves once the clip's sound judged
    // below came out, whatever the machine's pace. The player hears the mouse only a while
    // after it opened its test input: the pointer goes to and fro until the player is gone.
    EXPECT_TRUE(WaitUntil(60, [&] { return ClickOnsets(SamplesSoFar(heard)) >= 2; }))
        << "the clip's sound was not heard while the screen saver played\n" << PlayerLog();
    ASSERT_TRUE(WaitUntil(60, [&] { return playertest::HoldsOpen(player_.Pid, input); })) << PlayerLog();
    int round = 0;
    EXPECT_TRUE(WaitUntil(60, [&] {
      if (kill(player_.Pid, 0) != 0 || !playertest::HoldsOpen(player_.Pid, input)) return true;
      const std::string move = ++round % 2 ? "move 100 100\n" : "move 700 500\n";
      EXPECT_EQ(write(fifo_, move.data(), move.size()), ssize_t(move.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return false;
    })) << "the screen saver did not end on a move\n" << PlayerLog();
  }
  // The window shows its slide to the end and closes; the screen saver closes on the move.
  const double ran = std::chrono::duration<double>(Clock::now() - player_.Start).count();
  const playertest::TRun run = playertest::WaitProgram(player_, ran / playertest::kTimeScale + 60);
  player_.Pid = -1;
  EXPECT_FALSE(run.TimedOut) << (c.ScreenSaver ? "the screen saver did not end on a move\n" : "the show did not end\n")
                             << run.Errors;
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Errors.find("not loaded"), std::string::npos) << run.Errors;

  // The clip's clicks came out of the sound output: at least those of its first two seconds.
  EXPECT_GE(ClickOnsets(playertest::WaveSamples(heard)), 2) << "the clip's sound was not heard\n" << run.Errors;
}

INSTANTIATE_TEST_SUITE_P(HandedOn, PlayerFileTest,
                         testing::Values(TCase{"ShortDeflatedInAWindow", false, false, false},
                                         TCase{"LongStoredInAWindow", true, true, false},
                                         TCase{"LongDeflatedAsScreenSaver", true, false, true}),
                         [](const testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

}  // namespace
