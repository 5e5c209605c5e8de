// The real player, in a window on an X server of the test's own, is watched while things move:
// a picture that is right at its ends can still be wrong in between (a transition that cuts, a
// clip that shows late or runs on while the show stands).
//
// One show. Its first slide holds a video clip alone, paused and resumed by a click while it
// plays, and ends at a pause barrier. Then, for each transition the factory draws and for a
// catalogue transition, a slide A (come by a cut) and a slide B that comes by that transition.
// B lasts half its transition's time and ends at a pause barrier: the transition plays over B's
// time, so the show stands on its last frame, B whole, not on a transition cut off half-way.
// A and B are the two pictures kvtrans draws its transition sheet from, so the window can be
// held against the sheet's cell at 100 %. Standing there, the test input's "time" line jumps the
// paused show to half-way through B's transition, a time the test fixes rather than one a
// screenshot happens to catch, and the window is held against the cell at 50 %.
//
// And the demo show, whose transitions the engine draws alike, must come into each of its slides
// after the first by a transition.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kav/KavViewer/KavTestInput.h"
#include "Kav/support/PlayerProcess.h"
#include "support/XvfbServer.h"
#include "KavLib2/KavClasses/oxKavEffects.h"
#include "KavLib2/support/SourceTestSupport.h"
#include "RoViz/Music/AvVideoEncode.h"
#include "kvdemo/Showcase.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include "Kav/support/PlayerOnXvfb.h"
#include "Kav/support/ShowWindow.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kW = 320, kH = 180;
constexpr int kClipSlideMs = 4000;  // the clip's slide, up to its barrier: as long as the clip
constexpr int kCutSlideMs = 400;    // slide A
constexpr int kTransitionMs = 600;  // slide B's transition; B lasts half of it
constexpr int kClipFps = 25;
// The engine's log lines when the show comes to stand at a barrier, when it takes a pause or a
// resume (the line ends in "True" for a pause), and when it stops to stand.
const char kStoodAtBarrier[] = "Stop by Barrier";
const char kPauseTaken[] = "SetPauseEvent";
const char kStopped[] = "SetActive(False)";
// The engine's log line when it has carried out a jump to a show time.
const char kJumped[] = "Process AsyncEvent SetPosition";

// A transition family of the show: the catalogue entry's name, its standard index (-1: the
// catalogue transition of its own section), its keys, and the sheet's row for the record the
// entry makes (empty: the sheet has none like it).
struct TFamily {
  const char* name;
  int stdidx;
  const char* keys;
  const char* sheetRow;
};
// The parameters the sheet's records have where they differ from a creator's defaults: the
// hourhand's offset, the curling's pipe and radius. The mosaic's pattern is seeded per show.
const TFamily kFamilies[] = {
    {"dissolve", 2, "", "dissolve 0"},
    {"hourhand", 4, "action=10\r\ndirection=1\r\noffset=0.2\r\nsmoothline=0.35\r\n", "hourhand 0"},
    {"shapes", 5, "action=10\r\ndirection=1\r\ncenterx=50\r\ncentery=50\r\n", "shapes 0"},
    {"gates", 6, "direction=10000000\r\n", "gates 0"},
    {"page", 7, "direction=01000000\r\n", "page 1"},
    {"mosaic", 8, "cols=8\r\nrows=6\r\n", ""},
    {"push", 9, "direction=1000\r\n", "push 1"},
    {"slide", 10, "direction=0100\r\n", "slide 0"},
    {"curling", 11, "action=01\r\ndirection=1\r\nradius=0.1\r\npipe=0\r\n", "curling 15"},
    {"flip", 12, "direction=1000\r\n", "flip 1"},
    {"swap", 13, "direction=0010\r\n", "swap 2"},
    {"custom", -1, "", ""},
};

const char kFirstPicture[] = "C:\\Show\\first.bmp";
const char kSecondPicture[] = "C:\\Show\\second.bmp";
const char kClip[] = "C:\\Show\\clip.avi";

std::string Line(const std::string& s) { return s + "\r\n"; }

// An object filling the view.
std::string Whole(const std::string& name, const std::string& kind, const std::string& keys) {
  return Line("object " + name + ":" + kind) + Line("GUID={" + name + "}") + keys + Line("object K:KeyPoint") +
         Line("Time=0") + Line("Position=0,0") + Line("ScaleX=100") + Line("ScaleY=100") + Line("end") + Line("end");
}

std::string SlideText(int number, const std::string& entry, bool barrier, const std::string& objects) {
  return Line("[Slide" + std::to_string(number) + "]") + (barrier ? Line("Pers_EndAction=pause") : "") +
         Line("object TheEffect:AnEffect") + entry + Line("end") + Line("object Container:Root") + objects +
         Line("end");
}

std::string ProjectText() {
  std::string t;
  t += Line("[Main]") + Line("opt_scr_full=0") + Line("opt_scr_width=" + std::to_string(kW)) +
       Line("opt_scr_height=" + std::to_string(kH)) + Line("opt_withoutborder=0") + Line("opt_scr_caption=Motion") +
       Line("opt_repeat=close") + Line("opt_pausewheninactive=0") + Line("opt_fcp=0") + Line("opt_logo=0") +
       Line("opt_leftmouse=Pause");
  t += Line("object TheEffect:AnEffect") + Line("time=" + std::to_string(kTransitionMs));
  for (const TFamily& f : kFamilies) {
    t += Line(std::string("object ") + f.name + ":Effect");
    if (f.stdidx >= 0) t += Line("stdidx=" + std::to_string(f.stdidx));
    t += Line("checked=1") + f.keys + Line("end");
  }
  t += Line("end");
  // The catalogue transition: the incoming slide fades in over the outgoing one.
  const std::string T = std::to_string(kTransitionMs);
  t += Line("[effect_custom]") + Line("CustomEffTime=" + T) + Line("opt_scr_width=" + std::to_string(kW)) +
       Line("opt_scr_height=" + std::to_string(kH)) + Line("object Container:Root") +
       Whole("Out", "Image", Line("ReplaceWithEffectBuffer=1")) + Line("object In:Image") + Line("GUID={In}") +
       Line("ReplaceWithEffectBuffer=2") + Line("object K:KeyPoint") + Line("Time=0") + Line("Position=0,0") +
       Line("ScaleX=100") + Line("ScaleY=100") + Line("Opacity=0") + Line("end") + Line("object K:KeyPoint") +
       Line("Time=" + T) + Line("Position=0,0") + Line("ScaleX=100") + Line("ScaleY=100") + Line("Opacity=100") +
       Line("end") + Line("end") + Line("end");
  // Slide times: the clip's slide, A and B of each family, and a last slide to end on.
  std::vector<int> stops = {kClipSlideMs};
  for (size_t i = 0; i < std::size(kFamilies); ++i) {
    stops.push_back(stops.back() + kCutSlideMs);
    stops.push_back(stops.back() + kTransitionMs / 2);
  }
  stops.push_back(stops.back() + kCutSlideMs);
  t += Line("[Times]") + Line("opt_slidescount=" + std::to_string(stops.size()));
  for (size_t i = 0; i < stops.size(); ++i)
    t += Line("opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(stops[i]));
  const std::string cut = Line("ref=quick");
  // A slide's picture, an object of the slide's own.
  auto picture = [](int slide, const char* file) {
    return Whole("P" + std::to_string(slide), "Image", Line(std::string("ImageName=") + file));
  };
  int n = 1;
  t += SlideText(n, cut, true, Whole("Clip", "Video", Line(std::string("FileName=") + kClip)));
  for (const TFamily& f : kFamilies) {
    ++n;
    t += SlideText(n, cut, false, picture(n, kFirstPicture));
    ++n;
    std::string entry = Line(std::string("ref=") + f.name) + Line("time=" + T);
    // The page roll reads its direction from the slide's own entry, not through the reference.
    if (std::string(f.name) == "curling") entry += Line("direction=1");
    t += SlideText(n, entry, true, picture(n, kSecondPicture));
  }
  ++n;
  t += SlideText(n, cut, false, picture(n, kFirstPicture));
  return t;
}

// Pixels 0xRRGGBB, rows top first.
using TPixels = std::vector<uint32_t>;

// A 24-bit BMP of the pixels.
std::string Bmp(const TPixels& px, int w, int h) {
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  const int stride = (w * 3 + 3) / 4 * 4;
  std::string pixels;
  for (int y = h - 1; y >= 0; --y) {
    std::string row(size_t(stride), '\0');
    for (int x = 0; x < w; ++x) {
      const uint32_t c = px[size_t(y) * w + x];
      row[x * 3] = char(c);
      row[x * 3 + 1] = char(c >> 8);
      row[x * 3 + 2] = char(c >> 16);
    }
    pixels += row;
  }
  const auto size = uint32_t(pixels.size());
  return "BM" + u32(54 + size) + u32(0) + u32(54) + u32(40) + u32(uint32_t(w)) + u32(uint32_t(h)) + u16(1) + u16(24) +
         u32(0) + u32(size) + u32(2835) + u32(2835) + u32(0) + u32(0) + pixels;
}

// The transition sheet of kvtrans at progress 0, 0.5 and 1, cells of the window's size, and the
// row of each legend name.
struct TSheet {
  int Width = 0, Height = 0;
  TPixels Px;
  std::vector<std::string> Rows;
  static constexpr int kGap = 4;
  // The cell of a row at a column (0: progress 0, 1: 0.5, 2: 1).
  TPixels Cell(size_t row, int column) const {
    TPixels cell(size_t(kW) * kH);
    const int left = kGap + column * (kW + kGap), top = kGap + int(row) * (kH + kGap);
    for (int y = 0; y < kH; ++y)
      std::copy_n(&Px[size_t(top + y) * Width + left], kW, &cell[size_t(y) * kW]);
    return cell;
  }
  int RowOf(const std::string& name) const {
    const auto at = std::find(Rows.begin(), Rows.end(), name);
    return at == Rows.end() ? -1 : int(at - Rows.begin());
  }
};

bool ReadSheet(const std::string& png, const std::string& legend, TSheet& sheet) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
  sheet.Width = int(image.width);
  sheet.Height = int(image.height);
  sheet.Px.resize(size_t(sheet.Width) * sheet.Height);
  for (size_t i = 0; i < sheet.Px.size(); ++i)
    sheet.Px[i] = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
  // "row<TAB>group g<TAB>flags f<TAB>name" per row.
  std::istringstream in(legend);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.rfind('\t');
    if (tab == std::string::npos || line.find("\tgroup ") == std::string::npos) continue;
    sheet.Rows.push_back(line.substr(tab + 1));
  }
  return !sheet.Rows.empty();
}

// The mean difference per channel of two pictures of the window's size.
double MeanDifference(const TPixels& a, const TPixels& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8) sum += std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
  return sum / (3.0 * double(a.size()));
}

// The window's pixels; empty while no viewable top-level window of the show's size is there.
TPixels WindowShot(Display* display) { return playertest::WindowShot(display, kW, kH); }

// The clip's picture: a block in the middle of the view, where the clip is whatever its fit.
constexpr int kClipLeft = kW / 2 - 30, kClipTop = kH / 2 - 30, kClipSide = 60;
TPixels ClipBlock(const TPixels& shot) {
  TPixels block;
  for (int y = kClipTop; y < kClipTop + kClipSide; ++y)
    for (int x = kClipLeft; x < kClipLeft + kClipSide; ++x) block.push_back(shot[size_t(y) * kW + x]);
  return block;
}
// The mean green level of the block (the clip is grey).
double MeanGreen(const TPixels& block) {
  double sum = 0;
  for (uint32_t c : block) sum += (c >> 8) & 0xFF;
  return block.empty() ? 0 : sum / double(block.size());
}
// The clip's frame index shown in the block: its grey back to the studio-range luma the clip was
// made with.
int ClipFrame(const TPixels& block) { return av_fixtures::FrameOfLevel(16 + MeanGreen(block) * 219.0 / 255.0); }
// The same picture, within a rounding: neighbouring frames of the clip differ by 4 luma steps.
bool SameBlock(const TPixels& a, const TPixels& b) {
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)) > 2) return false;
  return true;
}

std::string Hex(uint32_t c) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", c & 0xFFFFFF);
  return text;
}

// Writes a screenshot as a PPM picture for whoever looks into a failure; answers its path.
std::string SaveShot(const TPixels& shot, const std::string& what) {
  const std::string path = testing::TempDir() + "kav-motion-" + std::to_string(getpid()) + "-" + what + ".ppm";
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << kW << " " << kH << "\n255\n";
  for (uint32_t c : shot) out << char(c >> 16) << char(c >> 8) << char(c);
  return path;
}

class PlayerMotionTest : public playertest::TPlayerOnXvfbTest {
 protected:
  PlayerMotionTest() : TPlayerOnXvfbTest("kav-motion-") {}

  std::string Put(const std::string& inside, const std::string& file, const std::string& bytes) {
    std::ofstream(dir_ / file, std::ios::binary) << bytes;
    return inside + "=" + (dir_ / file).string();
  }

  std::string PlayerLog() const {
    std::ifstream in(player_.ErrorPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Screenshots until one meets the condition, within seconds (scaled under sanitizers); the
  // last screenshot stays in shot_.
  template <typename TCondition>
  bool WaitForShot(double seconds, TCondition condition) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds * playertest::kTimeScale);
    do {
      shot_ = WindowShot(display_);
      if (!shot_.empty() && condition(shot_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    return false;
  }

  // Waits until the player has logged the line n times.
  bool WaitForLog(const char* line, int n, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds * playertest::kTimeScale);
    do {
      if (playertest::CountOf(PlayerLog(), line) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    return false;
  }

  // The frame the window settles on once the show stands: three screenshots, each 150 ms after
  // the one before, that agree (and differ from the picture the show leaves, when one is given).
  bool WaitForSettled(double seconds, const TPixels& leaving = {}) {
    TPixels before;
    int agreeing = 0;
    return WaitForShot(seconds, [&](const TPixels& shot) {
      agreeing = shot == before && shot != leaving ? agreeing + 1 : 0;
      before = shot;
      if (agreeing >= 2) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      return false;
    });
  }

  // Whether the engine's last pause or resume was a pause, and how many it took.
  bool PausedByLog(int& taken) const {
    const std::string log = PlayerLog();
    taken = playertest::CountOf(log, kPauseTaken);
    const size_t at = log.rfind(kPauseTaken);
    return at != std::string::npos && log.substr(at, log.find('\n', at) - at).find("True") != std::string::npos;
  }

  // Clicks until the engine has taken a pause (or a resume, for paused false). The player
  // ignores the pointer for a moment after it starts: a click that brings no pause or resume
  // within a few seconds is made again.
  bool ClickUntilPaused(bool paused) {
    int taken = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (PausedByLog(taken) == paused) return true;
      if (!Click()) return false;
      const auto end = Clock::now() + std::chrono::duration<double>(3.0 * playertest::kTimeScale);
      int now = taken;
      while (Clock::now() < end && now == taken) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PausedByLog(now);
      }
    }
    return PausedByLog(taken) == paused;
  }

  bool Send(const std::string& line) { return write(fifo_, line.data(), line.size()) == ssize_t(line.size()); }

  bool Click() {
    // A corner of the window. The show's left click pauses and resumes, and at a barrier it goes on.
    const std::string line = "move 310 170\ndown 310 170\nup 310 170\n";
    return write(fifo_, line.data(), line.size()) == ssize_t(line.size());
  }

  TPixels shot_;
};

// A clip alone on the first slide shows within 2 s of the window, and paused while it plays its
// picture stands. At the end of a slide half as long as its transition the transition has played
// whole: the window shows the slide it came to, as kvtrans's sheet draws it at 100 % where the
// sheet has it. Paused half-way through the transition, the window shows neither slide but the
// sheet's picture at 50 %.
TEST_F(PlayerMotionTest, TransitionsEndWholeAndAreRightMidwayAndClipsStand) {
  // The two slide pictures and the cells at 100 % come from kvtrans.
  const std::string sheetPng = (dir_ / "sheet.png").string();
  // Leak detection is off for kvtrans as for the player: in a sanitizer build the GL driver it
  // draws with leaves blocks the check cannot see once the driver is unloaded at exit.
  const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" '" +
                              std::string(KAV_KVTRANS_PATH) + "' sheet " + sheetPng + " --size " +
                              std::to_string(kW) + "x" + std::to_string(kH) + " --progress 0,0.5,1";
  // The legend comes on standard output.
  std::string legend;
  FILE* drawing = popen(command.c_str(), "r");
  ASSERT_NE(drawing, nullptr);
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, drawing)) > 0;) legend.append(buffer, got);
  ASSERT_EQ(pclose(drawing), 0) << legend;
  TSheet sheet;
  ASSERT_TRUE(ReadSheet(sheetPng, legend, sheet)) << legend;
  const int dissolve = sheet.RowOf("dissolve 0");
  ASSERT_GE(dissolve, 0) << legend;
  const TPixels first = sheet.Cell(size_t(dissolve), 0), second = sheet.Cell(size_t(dissolve), 2);

  av_fixtures::VideoClip clip;
  clip.width = 160;
  clip.height = 120;
  clip.rateNum = kClipFps;
  clip.frames = kClipSlideMs * kClipFps / 1000;
  const std::vector<uint8_t> clipBytes = av_fixtures::EncodeVideoClip(clip);
  ASSERT_FALSE(clipBytes.empty()) << "no clip encoder";
  const std::string show = (dir_ / "motion.kvshow").string();
  ASSERT_TRUE(playertest::PackShow(show,
                                   {Put("Project.kav", "Project.kav", ProjectText()),
                                    Put(kFirstPicture, "first.bmp", Bmp(first, kW, kH)),
                                    Put(kSecondPicture, "second.bmp", Bmp(second, kW, kH)),
                                    Put(kClip, "clip.avi", std::string(clipBytes.begin(), clipBytes.end()))},
                                   dir_.string()));

  xvfb_ = std::make_unique<playertest::TXvfb>("640x480x24", (dir_ / "xvfb.stderr").string());
  ASSERT_FALSE(xvfb_->Name().empty()) << "Xvfb did not start";
  const std::string input = (dir_ / "input").string();
  ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
  // Read and write ends in one: opening never waits for the player.
  fifo_ = open(input.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fifo_, 0);
  player_ = playertest::StartProgram(playertest::PlayerPath(), {"-log", "-exename", show},
                                     {{"DISPLAY", xvfb_->Name()},
                                      {"SDL_VIDEODRIVER", "x11"},
                                      {"SDL_AUDIODRIVER", "dummy"},
                                      {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                      {kTestInputVariable, input}},
                                     dir_.string());
  ASSERT_GT(player_.Pid, 0);
  display_ = XOpenDisplay(xvfb_->Name().c_str());
  ASSERT_NE(display_, nullptr);

  // ---- the clip alone on the first slide
  ASSERT_TRUE(WaitForShot(60, [](const TPixels&) { return true; })) << "no window\n" << PlayerLog();
  const auto windowShown = Clock::now();
  const bool clipShown = WaitForShot(2, [](const TPixels& shot) { return MeanGreen(ClipBlock(shot)) >= 4; });
  const double clipSeconds = std::chrono::duration<double>(Clock::now() - windowShown).count();
  EXPECT_TRUE(clipShown) << "the clip did not show within 2 s of the window; the screenshot is "
                         << SaveShot(shot_, "clip");
  std::printf("clip: %s after %.2f s of the window\n", clipShown ? "shown" : "not shown", clipSeconds);

  // Paused while it plays, the clip stands: once the engine has stopped and the window has
  // settled on a frame, the frame stays.
  const bool playing = WaitForShot(20, [](const TPixels& shot) { return ClipFrame(ClipBlock(shot)) >= 25; });
  EXPECT_TRUE(playing) << "the clip does not play; the screenshot is " << SaveShot(shot_, "playing");
  if (playing) {
    const int stopsBefore = playertest::CountOf(PlayerLog(), kStopped);
    ASSERT_TRUE(ClickUntilPaused(true)) << PlayerLog();
    ASSERT_TRUE(WaitForLog(kStopped, stopsBefore + 1, 20)) << PlayerLog();
    const bool settled = WaitForSettled(10);
    EXPECT_TRUE(settled) << "the paused clip's picture does not settle; the screenshot is "
                         << SaveShot(shot_, "paused");
    if (settled) {
      const TPixels still = ClipBlock(shot_);
      int changed = 0, shots = 0;
      const auto end = Clock::now() + std::chrono::seconds(1);
      while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const TPixels shot = WindowShot(display_);
        ++shots;
        if (!shot.empty() && !SameBlock(ClipBlock(shot), still)) ++changed;
      }
      EXPECT_EQ(changed, 0) << "the paused clip's picture changed";
      std::printf("clip paused: frame %d, %d of %d screenshots over 1 s changed\n", ClipFrame(still), changed, shots);
    }
    ASSERT_TRUE(ClickUntilPaused(false)) << PlayerLog();
  }
  // The show plays to the slide's barrier; a click there goes on.
  ASSERT_TRUE(WaitForLog(kStoodAtBarrier, 1, 60)) << PlayerLog();
  ASSERT_TRUE(Click());

  // ---- each transition, at the end of the slide it brings in and half-way through
  int barriers = 1;
  for (size_t i = 0; i < std::size(kFamilies) && !HasFatalFailure(); ++i) {
    const TFamily& f = kFamilies[i];
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(WaitForLog(kStoodAtBarrier, ++barriers, 60)) << PlayerLog();
    ASSERT_TRUE(WaitForSettled(20)) << "the window does not settle at the barrier";
    const TPixels end = shot_;
    const double fromFirst = MeanDifference(end, first), fromSecond = MeanDifference(end, second);
    const int row = f.sheetRow[0] ? sheet.RowOf(f.sheetRow) : -1;
    const double fromCell = row >= 0 ? MeanDifference(end, sheet.Cell(size_t(row), 2)) : 0;
    std::printf("%-8s centre %s, quarter %s; mean difference from A %.1f, from B %.1f, from its cell %s\n", f.name,
                Hex(end[size_t(kH / 2) * kW + kW / 2]).c_str(), Hex(end[size_t(kH / 4) * kW + kW / 4]).c_str(),
                fromFirst, fromSecond, row >= 0 ? std::to_string(fromCell).substr(0, 4).c_str() : "(none)");
    EXPECT_GT(fromFirst, 10) << "at its slide's end it still shows the slide it leaves; the screenshot is "
                             << SaveShot(end, f.name);
    EXPECT_LT(fromSecond, 6) << "at its slide's end it is not whole (cut off part-way); the screenshot is "
                             << SaveShot(end, f.name);
    if (row >= 0) {
      EXPECT_LT(fromCell, 6) << "at its slide's end it is not the sheet's picture at 100 %; the screenshot is "
                             << SaveShot(end, f.name);
    }

    // Half-way: B's transition plays over B's own length (half the transition's time), from B's
    // start. The jump pauses the show there; the window settles on a picture other than B whole.
    const int bStart = kClipSlideMs + int(i) * (kCutSlideMs + kTransitionMs / 2) + kCutSlideMs;
    const int jumps = playertest::CountOf(PlayerLog(), kJumped);
    ASSERT_TRUE(Send("time " + std::to_string(bStart + kTransitionMs / 4) + "\n"));
    ASSERT_TRUE(WaitForLog(kJumped, jumps + 1, 60)) << PlayerLog();
    const bool settled = WaitForSettled(60, end);
    EXPECT_TRUE(settled) << "half-way the window does not settle on a picture other than B; the screenshot is "
                         << SaveShot(shot_, std::string(f.name) + "-mid");
    if (settled) {
      const TPixels mid = shot_;
      const double midFromFirst = MeanDifference(mid, first), midFromSecond = MeanDifference(mid, second);
      const double midFromCell = row >= 0 ? MeanDifference(mid, sheet.Cell(size_t(row), 1)) : 0;
      std::printf("%-8s half-way: centre %s, quarter %s; mean difference from A %.1f, from B %.1f, from its cell %s\n",
                  f.name, Hex(mid[size_t(kH / 2) * kW + kW / 2]).c_str(), Hex(mid[size_t(kH / 4) * kW + kW / 4]).c_str(),
                  midFromFirst, midFromSecond, row >= 0 ? std::to_string(midFromCell).substr(0, 4).c_str() : "(none)");
      const std::string shotName = std::string(f.name) + "-mid";
      EXPECT_GT(midFromFirst, 10) << "half-way it still shows the slide it leaves; the screenshot is "
                                  << SaveShot(mid, shotName);
      EXPECT_GT(midFromSecond, 10) << "half-way it already shows the slide it comes to; the screenshot is "
                                   << SaveShot(mid, shotName);
      if (row >= 0) {
        EXPECT_LT(midFromCell, 6) << "half-way it is not the sheet's picture at 50 %; the screenshot is "
                                  << SaveShot(mid, shotName);
      }
    }
    // Resumed, the show plays the rest of the transition to B's barrier again, and goes on.
    ASSERT_TRUE(ClickUntilPaused(false)) << PlayerLog();
    ASSERT_TRUE(WaitForLog(kStoodAtBarrier, ++barriers, 60)) << PlayerLog();
    ASSERT_TRUE(Click());
  }

  XCloseDisplay(display_);
  display_ = nullptr;
  const double ran = std::chrono::duration<double>(Clock::now() - player_.Start).count();
  const playertest::TRun run = playertest::WaitProgram(player_, ran / playertest::kTimeScale + 60);
  player_.Pid = -1;
  EXPECT_FALSE(run.TimedOut) << "the show did not end after its last slide\n" << run.Errors;
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Errors.find("Slideshow Error"), std::string::npos) << run.Errors;
}

// The demo show's slides after the first come in by the transitions their entries name, each of
// the catalogue's time: none of them cuts.
TEST(DemoShowTransitionsTest, EverySlideAfterTheFirstComesByItsTransition) {
  std::ifstream in(std::string(playertest::DemoShowFilesDir()) + "/Project.kav", std::ios::binary);
  ASSERT_TRUE(in.good());
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const sourcetest::TSourceScope scope;
  TRef<TKavSource> source = sourcetest::MakeSource(text);
  ASSERT_EQ(source->SlideCount, kavshowcase::kSlideCount);
  for (int i = 1; i < kavshowcase::kSlideCount; ++i) {
    double time = 0;
    float smooth = 0;
    const TRef<TKavEffect> effect = source->GetSlideTransition(i, time, smooth);
    EXPECT_TRUE(effect) << "slide " << i + 1 << " cuts in";
    EXPECT_EQ(time, kavshowcase::kTransitionMs) << "slide " << i + 1;
  }
}

}  // namespace
