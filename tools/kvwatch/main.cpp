// kvwatch: the player's figures as a viewer sees them. It makes shows of camera-sized photos,
// plays one with a given player in a window on an X server of its own, watches the window
// (screenshots every few milliseconds) and the player's memory, and prints what it saw as one
// line of name=value pairs. tools/kvwatch/figures.sh runs it over two builds.
//
//   kvwatch shows DIR                 writes DIR/{photo24,small,keys24,keyssmall,memory12}.kvshow,
//                                     and the short-slide shows DIR/{short24p,shortsmall} (10 x 2 s,
//                                     500 ms dissolves, progressive 24 MP) and DIR/{short24b,
//                                     short1small} (10 x 1 s, baseline 24 MP) and DIR/{short50,
//                                     short3small} (4 x 3 s, baseline 50 MP), each beside its
//                                     small-picture control
//   kvwatch motion PLAYER SHOW        the longest gap between picture changes, late frames, the
//                                     dissolves' lengths on screen (and how many after the first
//                                     show less than 60 % of their length), start-up to the first
//                                     picture
//   kvwatch motionlog PLAYER SHOW     the same with the player's log read as it plays: how far
//                                     ahead of its time each slide from the third on was built
//                                     (figures.sh's shortlog mode: the short shows this way);
//                                     KVWATCH_LOG=FILE keeps the log, each line after the time
//                                     it came in ms after the player's start
//   kvwatch keys PLAYER SHOW          key-to-picture times of Right keys, pairs of them: the second
//                                     comes a set time after the first one's picture, while the
//                                     slide two ahead is readied
//   kvwatch memory PLAYER SHOW        peak and steady resident size over the show
//   kvwatch close PLAYER SHOW MS      Escape MS after a Right key's picture, while the slide two
//                                     ahead is readied: the time until the player has ended
//   kvwatch jumps PLAYER SHOW         ten Right keys in 2 s: the time from the last one until the
//                                     picture stands, and the longest stand while they ran
//   kvwatch jumpshows DIR             writes DIR/{land24,landsmall}.kvshow (14 slides, the 11th
//                                     light grey), DIR/{endhome12,endhomesmall}.kvshow (8 x 10 s,
//                                     a tone for music), each 24 or 12 MP beside its small control,
//                                     and DIR/{grain24,landgrain24}.kvshow (keys24 and land24 with
//                                     camera-grainy photos)
//   kvwatch landing PLAYER SHOW       ten Right keys in 2 s from slide 1: the time from the last
//                                     one until the target (slide 11) is on screen; then Home, the
//                                     time until slide 1 (not readied) is on screen
//   kvwatch endhome PLAYER SHOW       End and Home three times each: the time until the new slide
//                                     shows, how long the window stood and the music was silent
//   kvwatch start PLAYER SHOW         the start of a show with music (start*.kvshow): the first
//                                     picture's time, the music's first sound (the player's WAVE
//                                     sink), when the first picture starts to move and from which
//                                     show time
//   kvwatch clipshows DIR CLIPS...    writes DIR/clips.kvshow (a slide per clip, back to back) and
//                                     DIR/clipsctl.kvshow (each clip slide followed by two picture
//                                     slides) from clips made by tools/kvwatch/clips.sh
//   kvwatch clips PLAYER SHOW         each clip's start: how long its first frame stands, its
//                                     longest hold in its first 1.5 s, and the frames shown of those
//                                     it went through then
//   kvwatch jumpshow FILE CLIP        three slides sharing one clip (one decoder), each over a
//                                     picture of its own tint
//   kvwatch jumpvariant FILE CLIP guid|name TRANSITION_MS
//                                     the jump show with its clips shared by the clip record or
//                                     by the object name (other positions on each slide), and
//                                     slides coming in by a cut or a dissolve
//   kvwatch clipjumps PLAYER SHOW [CLIP_WIDTH [WAIT_MS]]
//                                     ten jumps between those slides (Right and Left keys, WAIT_MS
//                                     apart, default 900): how long the clip's frame from before
//                                     each jump stays on the new slide (old), how long it shows that frame or one decoded
//                                     after it for the time before the key (stale), and how long
//                                     no readable frame (none) before one of the new slide; a
//                                     key pressed while the slide's picture moved (a dissolve) is
//                                     not judged
//   kvwatch resize PLAYER SHOW [still|shrink]
//                                     a 14-step drag of the window's corner (-resize), a step
//                                     every 600 ms: what is on screen 0.05/0.25/0.5 s after each
//                                     step (the picture's place against the layout for the
//                                     window), and the longest gap between picture changes in
//                                     each step; "still" watches the same times without resizing.
//                                     Wrong screenshots are told apart (the X server's damage
//                                     notes): those showing what the server left before the
//                                     player drew into the resized window, and frames it drew
//   kvwatch resizemusic PLAYER DIR    the resize drag on a show with music (DIR/resizemusic24.kvshow,
//                                     written when missing): the longest silence of the music in
//                                     the drag and in the 1.5 s before it
//   kvwatch transresize PLAYER catalogue|dissolve [still]
//                                     a show of flat slides coming in by 2 s catalogue transitions
//                                     or dissolves, dragged in 14 steps timed inside them: each
//                                     shot's place and whether it shows an earlier moment of the
//                                     show than one shown before
//   kvwatch clipresize PLAYER SHOW CLIP_WIDTH [still]
//                                     the clip show (clipshows) dragged as in resize: screenshots
//                                     with no clip frame where the layout puts it, or one older
//                                     than a frame shown before, and the longest stand of a frame
//   kvwatch soak PLAYER SHOW MINUTES  random keys and window resizes to eight sizes (-resize) on
//                                     a looping show; the resident and anonymous memory each minute
//
// A show's slides each have a picture of their own tint (so the patch the watcher reads tells
// one slide from the next) and a box crossing the slide, so every drawn frame changes the
// window. The player runs with its test input pipe (key lines) and software GL; its X server,
// the player and kvwatch share the CPUs kvwatch was started on (start it under taskset).
// KVWATCH_SHOT=FILE saves the first screenshot with a picture as a PPM file; KVWATCH_LOG=FILE
// the player's log of a start, resize or endhome run (endhome's after a line per key: when it
// was sent and its slide shown, in ms after the player's start); KVWATCH_SHOTS=DIR a resize run's wrong
// screenshots (each step's first of each kind).
#include <fcntl.h>
#include <stdio.h>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KavLib2/KavClasses/oxKavPack.h"
#include "KavLib2/KavClasses/oxKavPackTool.h"
#include "Kav/support/PlayerProcess.h"
#include "Kav/support/ToneWave.h"
#include "RoViz/Graphics/JpegCoding.h"
#include "support/XvfbServer.h"

// Xlib last: its macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#undef Status

#include "Kav/support/ShowWindow.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1280, kH = 720;      // the show's window
constexpr int kTransitionMs = 450;      // the dissolve between slides
constexpr int kMotionSlides = 6, kMotionSlideMs = 4000;  // the motion shows
constexpr int kMemorySlideMs = 1000;    // a slide of the memory show
constexpr int kKeySlideMs = 60000;      // a slide of the key shows: only keys move on
constexpr int kMinSampleMs = 4;         // screenshots at most this often
constexpr int kSoakSlideMs = 3000;      // a slide of the soak shows
// The resize and soak modes' X screen: room for the largest window they make.
// The window starts centred: (kRootW - kW) / 2 to its left leaves room for 1600 on its right.
constexpr int kRootW = 1920, kRootH = 1200;
// The delays of the second key of each pair after the first key's picture.
constexpr int kKeyDelaysMs[] = {0, 100, 200, 300, 450, 600, 800};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The timing of a motion show: its slides, each slide's length and the dissolve between them.
struct TTiming {
  int Slides = kMotionSlides, SlideMs = kMotionSlideMs, TransitionMs = kTransitionMs;
};
// The short-slide shows (heavy photos on slides shorter than their preparation) and their
// small-picture controls: 10 progressive 24 MP photos seen 2 s each with 500 ms dissolves, 10
// baseline 24 MP photos on 1 s slides, and 4 baseline 50 MP photos on 3 s slides.
constexpr TTiming kShort2s{10, 2000, 500}, kShort1s{10, 1000, 500}, kShort3s{4, 3000, 500};
// The timing of a show by its file's name; the motion shows' own by default.
TTiming TimingOf(const std::string& show) {
  const std::string name = fs::path(show).stem().string();
  if (name == "short24p" || name == "shortsmall") return kShort2s;
  if (name == "short24b" || name == "short1small") return kShort1s;
  if (name == "short50" || name == "short3small") return kShort3s;
  return TTiming{};
}

// ---- shows ----------------------------------------------------------------------------------

// Slide colours far enough apart that the patch of one never reads as another's.
constexpr uint8_t kTints[][3] = {{200, 60, 40},  {40, 160, 200}, {90, 200, 70},  {220, 200, 50},
                                 {150, 60, 200}, {60, 90, 120},  {230, 130, 170}, {20, 120, 60}};

// A photo-like JPEG (quality 90) of the size, tinted by the seed; progressive or baseline.
std::string PhotoJpeg(int width, int height, int seed, bool progressive = false) {
  JpegSpec spec;
  spec.width = width;
  spec.height = height;
  spec.quality = 90;
  spec.progressive = progressive;
  const uint8_t* tint = kTints[seed % std::size(kTints)];
  const uint32_t scale = uint32_t(std::max(1, width / 640));
  return EncodeJpegRows(spec, [&](uint32_t y, uint8_t* row) {
    for (uint32_t x = 0; x < uint32_t(width); ++x) {
      const uint32_t texture = ((x * y) >> 9 & 7) + ((x ^ (y * 3 + uint32_t(seed))) & 3);
      row[x * 3] = uint8_t(tint[0] * 3 / 4 + (x / scale) % 48 + texture);
      row[x * 3 + 1] = uint8_t(tint[1] * 3 / 4 + (y / scale) % 40 + texture);
      row[x * 3 + 2] = uint8_t(tint[2] * 3 / 4 + ((x + y) / scale) % 32 + texture);
    }
  });
}

std::string PictureName(int k) { return "C:\\Show\\photo" + std::to_string(k) + ".jpg"; }

// The start shows: a white box crossing the first slide fast (its place on screen tells the show
// time), a tone for the music from the show's start.
constexpr int kStartSlides = 3, kStartTravel = 60, kToneMs = kStartSlides * kMotionSlideMs;
constexpr int16_t kTonePeak = 8000;
const char kToneName[] = "C:\\Show\\tone.wav";

// A windowed show of `slides` slides of `slideMs`, each its picture and a box crossing it; the
// slides after the first come by a dissolve (or a cut), and the show closes after the last.
// The resize and soak shows: bars in this grey (a COLORREF), so that the picture's place in a
// screenshot is where the pixels are not this grey; and the soak's show repeats.
constexpr uint32_t kBarGrey = 0x808080;
struct TShowOptions {
  const char* repeat = "close";
  bool greyBars = false;
  int transitionMs = kTransitionMs;
  bool progressive = false;  // the pictures' JPEGs
  bool start = false;        // the start show's box and music
};

// The [Main] section every watched show starts with: a kW x kH window with a border, no logo, play
// on when the window is not in front; `greyBars` paints the bars kBarGrey.
std::string MainSection(const std::string& repeat, bool greyBars) {
  std::string t;
  auto line = [&](const std::string& text) { t += text + "\r\n"; };
  line("[Main]");
  line("opt_scr_full=0");
  line("opt_scr_width=" + std::to_string(kW));
  line("opt_scr_height=" + std::to_string(kH));
  line("opt_withoutborder=0");
  line("opt_scr_caption=kvwatch");
  line("opt_repeat=" + repeat);
  if (greyBars) line("opt_scr_hidercolor=" + std::to_string(kBarGrey));
  line("opt_pausewheninactive=0");
  line("opt_fcp=0");
  line("opt_logo=0");
  return t;
}

std::string ProjectText(int slides, int slideMs, bool dissolve, TShowOptions options = {}) {
  std::string t;
  auto line = [&](const std::string& text) { t += text + "\r\n"; };
  t += MainSection(options.repeat, options.greyBars);
  line("object TheEffect:AnEffect");
  line("time=" + std::to_string(options.transitionMs));
  line("object dissolve:Effect");
  line("stdidx=2");
  line("checked=1");
  line("end");
  line("end");
  line("[Times]");
  line("opt_slidescount=" + std::to_string(slides));
  for (int k = 1; k <= slides; ++k) line("opt_synchpos" + std::to_string(k) + "=" + std::to_string(int64_t(slideMs) * k));
  for (int k = 1; k <= slides; ++k) {
    const std::string n = std::to_string(k);
    line("[Slide" + n + "]");
    line("object TheEffect:AnEffect");
    if (dissolve && k > 1) {
      line("ref=dissolve");
      line("time=" + std::to_string(options.transitionMs));
    } else {
      line("ref=quick");
    }
    line("end");
    line("object Container:Root");
    line("  object Picture:Image");
    line("    GUID={P" + n + "}");
    line("    ImageName=" + PictureName(k));
    line("  end");
    line("  object Mover:Box");
    line("    GUID={B" + n + "}");
    line("    Size=120,120");
    line("    FitMode=None");
    line(options.start ? "    Color1=#FFFFFF" : "    Color1=#E03020");
    const int travel = options.start ? kStartTravel : 45;
    line("    object K:KeyPoint");
    line("      Time=0");
    line("      Position=" + std::to_string(-travel) + ",0");
    line("    end");
    line("    object K:KeyPoint");
    line("      Time=" + std::to_string(std::min(slideMs, kMotionSlideMs)));
    line("      Position=" + std::to_string(travel) + ",0");
    line("    end");
    line("  end");
    line("end");
  }
  if (options.start) {
    line("[Music]");
    line("object TMusicTrack:T");
    line("  object TMusicItem:A");
    line(std::string("    FileName=") + kToneName);
    line("    Duration=" + std::to_string(kToneMs));
    line("  end");
    line("end");
  }
  return t;
}

// Packs the project and one picture a slide (pictures stored as they are) into path.
bool WriteShow(const std::string& path, int slides, int slideMs, bool dissolve, int width, int height,
               TShowOptions options = {}) {
  auto out = MakeRef<TMemoryStream>();
  auto packer = MakeRef<TKavPacker>(out.get());
  auto project = MakeRef<TStringStream>(ProjectText(slides, slideMs, dissolve, options));
  packer->Add(u"Project.kav", project.get(), kPackDeflated);
  if (options.start) {
    auto tone = MakeRef<TStringStream>(playertest::ToneWave(kToneMs, kTonePeak));
    std::u16string name;
    for (const char* c = kToneName; *c; ++c) name.push_back(char16_t(*c));
    packer->Add(name, tone.get(), kPackStored);
  }
  for (int k = 1; k <= slides; ++k) {
    auto data = MakeRef<TStringStream>(PhotoJpeg(width, height, k, options.progressive));
    std::u16string name;
    for (char c : PictureName(k)) name.push_back(char16_t(c));
    packer->Add(name, data.get(), kPackStored);
  }
  packer->Finish({});
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(out->Memory()), std::streamsize(out->GetSize()));
  std::printf("%s: %d slides of %dx%d%s\n", path.c_str(), slides, width, height, options.progressive ? " progressive" : "");
  return bool(file);
}

int MakeShows(const std::string& dir) {
  InitKvPack();
  fs::create_directories(dir);
  const bool ok = WriteShow(dir + "/photo24.kvshow", kMotionSlides, kMotionSlideMs, true, 6000, 4000) &&
                  WriteShow(dir + "/small.kvshow", kMotionSlides, kMotionSlideMs, true, 640, 360) &&
                  WriteShow(dir + "/keys24.kvshow", 2 * int(std::size(kKeyDelaysMs)) + 3, kKeySlideMs, false, 6000, 4000) &&
                  WriteShow(dir + "/keyssmall.kvshow", 2 * int(std::size(kKeyDelaysMs)) + 3, kKeySlideMs, false, 640, 360) &&
                  WriteShow(dir + "/memory12.kvshow", 100, kMemorySlideMs, true, 4000, 3000) &&
                  WriteShow(dir + "/start24.kvshow", kStartSlides, kMotionSlideMs, true, 6000, 4000,
                            {.start = true}) &&
                  WriteShow(dir + "/startsmall.kvshow", kStartSlides, kMotionSlideMs, true, 640, 360,
                            {.start = true}) &&
                  WriteShow(dir + "/short24p.kvshow", kShort2s.Slides, kShort2s.SlideMs, true, 6000, 4000,
                            {.transitionMs = kShort2s.TransitionMs, .progressive = true}) &&
                  WriteShow(dir + "/shortsmall.kvshow", kShort2s.Slides, kShort2s.SlideMs, true, 640, 360,
                            {.transitionMs = kShort2s.TransitionMs}) &&
                  WriteShow(dir + "/short24b.kvshow", kShort1s.Slides, kShort1s.SlideMs, true, 6000, 4000,
                            {.transitionMs = kShort1s.TransitionMs}) &&
                  WriteShow(dir + "/short1small.kvshow", kShort1s.Slides, kShort1s.SlideMs, true, 640, 360,
                            {.transitionMs = kShort1s.TransitionMs}) &&
                  WriteShow(dir + "/short50.kvshow", kShort3s.Slides, kShort3s.SlideMs, true, 8660, 5780,
                            {.transitionMs = kShort3s.TransitionMs}) &&
                  WriteShow(dir + "/short3small.kvshow", kShort3s.Slides, kShort3s.SlideMs, true, 640, 360,
                            {.transitionMs = kShort3s.TransitionMs}) &&
                  WriteShow(dir + "/resize24.kvshow", kMotionSlides, kMotionSlideMs, true, 6000, 4000,
                            {.repeat = "close", .greyBars = true}) &&
                  WriteShow(dir + "/soak12.kvshow", 24, kSoakSlideMs, true, 4000, 3000, {.repeat = "repeat", .greyBars = true}) &&
                  WriteShow(dir + "/soaksmall.kvshow", 24, kSoakSlideMs, true, 640, 480, {.repeat = "repeat", .greyBars = true});
  return ok ? 0 : 1;
}

// ---- watching -------------------------------------------------------------------------------

// One screenshot: when it was taken, a hash of the whole window and of the patch the slides'
// pictures are told apart by (above the box's path), and the patch's mean brightness.
struct TSample {
  double Ms = 0;
  uint64_t Frame = 0, Patch = 0;
  int Level = 0;
  double BoxX = -1;  // the start show's white box: the middle of its row on the window's middle line
  char Kind = 0;  // the resize mode's judgement of the picture's place (Judge), 0 unjudged
  uint64_t Draws = 0;  // drawings into the window the X server had done when it took the shot
};

// The resize mode's judgement of a screenshot of a w x h window of a show with grey bars: the
// picture (every pixel that is not the bars' grey) against the place the show's layout gives it
// in a window of that size (its design shape, as large as fits, centred).
//   R right; B black (nearly every pixel black); G grey only (no picture); S stretched (the
//   picture's shape is not the design's); C in the corner (at the top-left, not where it
//   belongs); M misplaced otherwise.
char Judge(const std::function<const uint32_t*(int)>& row, int w, int h) {
  const double scale = std::min(double(w) / kW, double(h) / kH);
  const int sw = int(std::lround(kW * scale)), sh = int(std::lround(kH * scale));
  const int left = int(std::lround(w / 2.0 - sw / 2.0)), top = int(std::lround(h / 2.0 - sh / 2.0));
  int minX = w, minY = h, maxX = -1, maxY = -1;
  long black = 0, all = 0;
  for (int y = 0; y < h; y += 2) {
    const uint32_t* r = row(y);
    for (int x = 0; x < w; x += 2) {
      const uint32_t c = r[x] & 0xFFFFFF;
      const int cr = int(c >> 16), cg = int(c >> 8 & 0xFF), cb = int(c & 0xFF);
      ++all;
      black += cr < 16 && cg < 16 && cb < 16;
      if (std::abs(cr - 0x80) <= 12 && std::abs(cg - 0x80) <= 12 && std::abs(cb - 0x80) <= 12) continue;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  if (black * 100 >= all * 97) return 'B';
  if (maxX < 0) return 'G';
  constexpr int kSlack = 4;  // rounding, and sampling every other pixel
  const bool right = std::abs(minX - left) <= kSlack && std::abs(minY - top) <= kSlack &&
                     std::abs(maxX + 1 - (left + sw)) <= kSlack && std::abs(maxY + 1 - (top + sh)) <= kSlack;
  if (right) return 'R';
  const double shape = double(maxX + 1 - minX) / std::max(1, maxY + 1 - minY);
  if (std::abs(shape / (double(kW) / kH) - 1) > 0.03) return minX <= kSlack && minY <= kSlack && (left > kSlack || top > kSlack) ? 'C' : 'S';
  return minX <= kSlack && minY <= kSlack ? 'C' : 'M';
}

// The player on an X server of its own, its window taken through shared memory.
class TWatch {
 public:
  // `sound`: the player's sound goes to a WAVE file (Wave()), whose creation is timed, and its
  // log to its standard error (Log()). `wide`: an X screen of kRootW x kRootH, screenshots of the
  // window at its current size (the resize and soak modes); switches go to the player after the
  // show.
  TWatch(const std::string& player, const std::string& show, bool sound = false, bool wide = false,
         const std::vector<std::string>& switches = {})
      : wide_(wide) {
    char pattern[] = "/tmp/kvwatch.XXXXXX";
    dir_ = mkdtemp(pattern);
    const int rootW = wide ? kRootW : kW + 64, rootH = wide ? kRootH : kH + 64;
    xvfb_ = std::make_unique<playertest::TXvfb>(std::to_string(rootW) + "x" + std::to_string(rootH) + "x24",
                                                dir_ + "/xvfb.stderr");
    if (xvfb_->Name().empty()) return;
    input_ = dir_ + "/input";
    if (mkfifo(input_.c_str(), 0600) != 0) return;
    fifo_ = open(input_.c_str(), O_RDWR | O_CLOEXEC);
    // A window the player makes and drops while kvwatch looks for its show window is no error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(xvfb_->Name().c_str());
    if (!display_ || !XShmQueryExtension(display_)) return;
    // A wide screen is taken whole and the window read from it: the window's size changes.
    imageW_ = wide ? rootW : kW;
    imageH_ = wide ? rootH : kH;
    image_ = XShmCreateImage(display_, DefaultVisual(display_, 0), unsigned(DefaultDepth(display_, 0)), ZPixmap,
                             nullptr, &shm_, unsigned(imageW_), unsigned(imageH_));
    if (!image_) return;
    shm_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * size_t(imageH_), IPC_CREAT | 0600);
    void* memory = shm_.shmid >= 0 ? shmat(shm_.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (memory == reinterpret_cast<void*>(-1)) {
      XDestroyImage(image_);
      image_ = nullptr;
      return;
    }
    shm_.shmaddr = image_->data = static_cast<char*>(memory);
    shm_.readOnly = False;
    XShmAttach(display_, &shm_);
    XSync(display_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    std::map<std::string, std::string> variables = {{"DISPLAY", xvfb_->Name()},
                                                     {"SDL_VIDEODRIVER", "x11"},
                                                     {"SDL_AUDIODRIVER", "dummy"},
                                                     {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                                     {"KAV_TEST_INPUT", input_}};
    std::vector<std::string> arguments = {"-exename", show};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    if (sound) {
      // The sink's first frame is the moment its file is made: a thread of its own notes it.
      variables["KAV_SOUND_SINK"] = "wav:" + Wave();
      arguments.push_back("-log");
      notify_ = inotify_init1(IN_CLOEXEC);
      if (notify_ < 0 || inotify_add_watch(notify_, dir_.c_str(), IN_CREATE | IN_OPEN) < 0) return;
      opened_ = std::thread([this] { NoteWaveOpens(); });
    }
    player_ = playertest::StartProgram(player, arguments, variables, dir_);
  }
  ~TWatch() {
    if (player_.Pid > 0) {
      kill(player_.Pid, SIGKILL);
      waitpid(player_.Pid, nullptr, 0);
    }
    if (opened_.joinable()) {
      stop_ = true;
      opened_.join();
    }
    if (notify_ >= 0) close(notify_);
    if (image_) {
      XShmDetach(display_, &shm_);
      XDestroyImage(image_);
      shmdt(shm_.shmaddr);
    }
    if (display_) XCloseDisplay(display_);
    if (fifo_ >= 0) close(fifo_);
    xvfb_.reset();
    fs::remove_all(dir_);
  }

  bool Started() const { return player_.Pid > 0 && image_; }
  std::string Wave() const { return dir_ + "/heard.wav"; }
  std::string Log() const {
    std::ifstream in(player_.ErrorPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // When the player opened its WAVE file, in ms after its start (each opening); empty before.
  std::vector<double> WaveOpened() {
    std::lock_guard<std::mutex> guard(lock_);
    return waveOpened_;
  }
  // Asks the player to end (its sink completes its file) and waits for it up to limitMs.
  bool End(double limitMs) {
    if (player_.Pid <= 0) return true;
    kill(player_.Pid, SIGTERM);
    const auto end = Clock::now() + std::chrono::duration<double, std::milli>(limitMs);
    while (Clock::now() < end) {
      if (!Running()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  Clock::time_point Start() const { return player_.Start; }
  pid_t Pid() const { return player_.Pid; }
  bool Running() {
    if (player_.Pid <= 0) return false;
    if (waitpid(player_.Pid, nullptr, WNOHANG) != player_.Pid) return true;
    player_.Pid = -1;
    return false;
  }

  // A screenshot of the window; false while it is not there.
  bool Take(TSample& sample) {
    if (!located_) {
      located_ = FindShowWindow();
      if (!located_) return false;
      int error = 0;
      if (XDamageQueryExtension(display_, &damageEvent_, &error))
        damage_ = XDamageCreate(display_, window_, XDamageReportRawRectangles);
    }
    const unsigned long shot = NextRequest(display_);
    if (!XShmGetImage(display_, DefaultRootWindow(display_), image_, wide_ ? 0 : left_, wide_ ? 0 : top_, AllPlanes))
      return false;
    CountDraws(shot);
    sample.Draws = draws_;
    sample.Ms = Ms(Clock::now() - player_.Start);
    uint64_t h = 1469598103934665603ull;
    // Every fourth row: the box is taller than that, and a dissolve changes every row.
    for (int y = 0; y < height_; y += 4) {
      const uint32_t* row = Row(y);
      for (int x = 0; x < width_; ++x) h = (h ^ (row[x] & 0xFFFFFF)) * 1099511628211ull;
    }
    sample.Frame = h;
    // The patch: centred, a tenth of the height down, clear of the box.
    uint64_t p = 1469598103934665603ull;
    int64_t level = 0;
    for (int y = height_ / 10; y < height_ / 10 + 24; ++y) {
      const uint32_t* row = Row(y);
      for (int x = width_ / 2 - 12; x < width_ / 2 + 12; ++x) {
        const uint32_t c = row[x] & 0xFFFFFF;
        p = (p ^ c) * 1099511628211ull;
        level += (c >> 16) + (c >> 8 & 0xFF) + (c & 0xFF);
      }
    }
    sample.Patch = p;
    sample.Level = int(level / (24 * 24 * 3));
    // The white box on the middle line: the mean x of its near-white pixels, weighted by how
    // white they are (its edges are blended).
    const auto* middle = reinterpret_cast<const uint32_t*>(image_->data + size_t(kH / 2) * image_->bytes_per_line);
    double sum = 0, weight = 0;
    for (int x = 0; x < kW; ++x) {
      const uint32_t c = middle[x] & 0xFFFFFF;
      const int least = std::min({int(c >> 16), int(c >> 8 & 0xFF), int(c & 0xFF)});
      if (least < 235) continue;
      sum += x * double(least - 234);
      weight += least - 234;
    }
    sample.BoxX = weight >= 40 * 21 ? sum / weight : -1;
    if (judge_) sample.Kind = Judge([this](int y) { return Row(y); }, width_, height_);
    return true;
  }
  // Screenshots are judged from now on (Judge).
  void JudgeShots() { judge_ = true; }

  // Screenshots every few ms while the condition on the latest one is false, at most limitMs.
  bool Watch(double limitMs, const std::function<bool(const TSample&)>& done) {
    const auto end = Clock::now() + std::chrono::duration<double, std::milli>(limitMs);
    while (Clock::now() < end && Running()) {
      const auto next = Clock::now() + std::chrono::milliseconds(kMinSampleMs);
      TSample sample;
      if (Take(sample)) {
        samples_.push_back(sample);
        if (done(sample)) return true;
      }
      std::this_thread::sleep_until(next);
    }
    return false;
  }

  // The last screenshot as a PPM file (to check where the patch lies on a show's slides).
  void SaveLast(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width_ << " " << height_ << "\n255\n";
    for (int y = 0; y < height_; ++y) {
      const uint32_t* row = Row(y);
      for (int x = 0; x < width_; ++x) out << char(row[x] >> 16) << char(row[x] >> 8) << char(row[x]);
    }
  }

  // A row of the window in the last screenshot.
  const uint32_t* Row(int y) const {
    const size_t top = wide_ ? size_t(top_ + y) : size_t(y);
    return reinterpret_cast<const uint32_t*>(image_->data + top * size_t(image_->bytes_per_line)) + (wide_ ? left_ : 0);
  }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Resizes the show window (as a window manager does at a drag); the screenshots follow.
  // What the X server paints itself at the resize counts among the drawings before it: Draws()
  // after this is the mark a shot's Draws passes once the player has drawn into the resized window.
  void Resize(int width, int height) {
    const unsigned long resize = NextRequest(display_);
    XResizeWindow(display_, window_, unsigned(width), unsigned(height));
    XSync(display_, False);
    CountDraws(resize + 1);
    width_ = width;
    height_ = height;
  }
  uint64_t Draws() const { return draws_; }
  // Whether drawings into the window are noted (the X server has the damage extension).
  bool NotesDraws() const { return damage_ != 0; }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    if (write(fifo_, text.data(), text.size()) != ssize_t(text.size())) std::perror("kvwatch: input");
  }

  // A pixel of the last screenshot (0x00RRGGBB).
  uint32_t Pixel(int x, int y) const {
    return reinterpret_cast<const uint32_t*>(image_->data + size_t(y) * image_->bytes_per_line)[x] & 0xFFFFFF;
  }

  std::vector<TSample> samples_;

 private:
  void NoteWaveOpens() {
    alignas(inotify_event) char buffer[4096];
    while (!stop_) {
      pollfd p{notify_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t got = read(notify_, buffer, sizeof buffer);
      const double at = Ms(Clock::now() - player_.Start);
      for (ssize_t i = 0; i + ssize_t(sizeof(inotify_event)) <= got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
        if (e->len > 0 && std::string(e->name) == "heard.wav" && (e->mask & (IN_CREATE | IN_OPEN))) {
          std::lock_guard<std::mutex> guard(lock_);
          // A new file both is made and opened: one note.
          if (waveOpened_.empty() || at - waveOpened_.back() > 1 || !(e->mask & IN_OPEN)) waveOpened_.push_back(at);
        }
        i += ssize_t(sizeof(inotify_event)) + e->len;
      }
    }
  }

  std::string dir_, input_;
  int notify_ = -1;
  std::thread opened_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<double> waveOpened_;  // guarded by lock_
  std::unique_ptr<playertest::TXvfb> xvfb_;
  playertest::TStarted player_;
  Display* display_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  int fifo_ = -1;
  bool located_ = false;
  int left_ = 0, top_ = 0;
  const bool wide_ = false;
  bool judge_ = false;
  int imageW_ = kW, imageH_ = kH;
  int width_ = kW, height_ = kH;  // the window's size
  Window window_ = 0;

  int damageEvent_ = 0;
  Damage damage_ = 0;
  uint64_t draws_ = 0, later_ = 0;

  // Counts the drawings the server did before it ran our request numbered `before`: a note of
  // a drawing carries the number of the last request of ours the server had run then. Those it
  // did later are counted at the next call.
  void CountDraws(unsigned long before) {
    draws_ += std::exchange(later_, 0);
    while (damage_ && XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != damageEvent_ + XDamageNotify) continue;
      if (event.xany.serial >= before)
        ++later_;
      else
        ++draws_;
    }
  }

  // The viewable top-level window of the show's size: its place and its id.
  bool FindShowWindow() {
    if (!playertest::FindWindowOfSize(display_, kW, kH, left_, top_)) return false;
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return false;
    for (unsigned i = 0; i < count && !window_; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable && a.width == kW &&
          a.height == kH)
        window_ = children[i];
    }
    if (children) XFree(children);
    return window_ != 0;
  }
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// The time of the first screenshot with a slide's picture (the patch no longer black).
bool WaitFirstPicture(TWatch& watch, double& startupMs) {
  if (!watch.Watch(120000, [](const TSample& s) { return s.Level > 20; })) return false;
  startupMs = watch.samples_.back().Ms;
  if (const char* shot = std::getenv("KVWATCH_SHOT")) watch.SaveLast(shot);
  return true;
}

// The motion figures of a show played in `watch`; `more` adds fields to the line once the show
// has ended.
int MotionFigures(TWatch& watch, const std::string& show, const std::function<std::string()>& more = {}) {
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  const size_t first = watch.samples_.size() - 1;
  watch.Watch(600000, [](const TSample&) { return false; });  // until the show closes
  const std::vector<TSample>& s = watch.samples_;
  // The slides: runs of screenshots whose patch stands for 300 ms or more. Between two of
  // different pictures the patch is a mix: the dissolve on screen lies between the last
  // screenshot of the one and the first of the other.
  struct TRun {
    size_t From, To;
  };
  std::vector<TRun> runs;
  for (size_t i = first; i < s.size();) {
    size_t j = i;
    while (j + 1 < s.size() && s[j + 1].Patch == s[i].Patch) ++j;
    if (s[j].Ms - s[i].Ms >= 300) runs.push_back({i, j});
    i = j + 1;
  }
  std::vector<double> dissolves;
  std::vector<std::pair<double, double>> mixed;  // from the last screenshot of one slide to the first of the next
  std::string dissolveList;
  // The show closes after its last slide; its last frames, while it closes, are left out.
  const TTiming timing = TimingOf(show);
  const double showEnd = s[first].Ms + double(timing.Slides) * timing.SlideMs - std::min(1000, timing.SlideMs / 2);
  for (size_t r = 1; r < runs.size() && s[runs[r].From].Ms < showEnd; ++r) {
    if (s[runs[r].From].Patch == s[runs[r - 1].To].Patch) continue;
    const double outer = s[runs[r].From].Ms - s[runs[r - 1].To].Ms;
    // Without screenshots in between the two runs touch: a cut.
    const double inner = runs[r].From > runs[r - 1].To + 1 ? s[runs[r].From - 1].Ms - s[runs[r - 1].To + 1].Ms : 0;
    dissolves.push_back((outer + inner) / 2);
    mixed.emplace_back(s[runs[r - 1].To].Ms, s[runs[r].From].Ms);
    char at[32];
    std::snprintf(at, sizeof at, "%s%.0f", dissolveList.empty() ? "" : ",", (outer + inner) / 2);
    dissolveList += at;
  }
  // The frames: screenshots that differ from the one before.
  std::vector<double> changes;
  for (size_t i = first + 1; i < s.size() && s[i].Ms < showEnd; ++i)
    if (s[i].Frame != s[i - 1].Frame) changes.push_back(s[i].Ms);
  std::vector<double> gaps, intervals;
  for (size_t i = 1; i < changes.size(); ++i) gaps.push_back(changes[i] - changes[i - 1]);
  int stalls = 0;  // kvwatch's own screenshots more than 20 ms apart: gaps around them are less sure
  for (size_t i = first + 1; i < s.size(); ++i) {
    intervals.push_back(s[i].Ms - s[i - 1].Ms);
    stalls += intervals.back() > 20;
  }
  const double frame = Median(gaps);
  int late = 0, over100 = 0;
  // Each gap over 100 ms: its length @ its start after the first picture, and the dissolve
  // (d1 the first) it runs into, when it ends within one or less than 100 ms before.
  std::string longest;
  for (size_t i = 0; i < gaps.size(); ++i) {
    if (gaps[i] > 2 * frame) ++late;
    if (gaps[i] <= 100) continue;
    ++over100;
    std::string in;
    for (size_t d = 0; d < mixed.size(); ++d)
      if (changes[i + 1] >= mixed[d].first - 100 && changes[i] <= mixed[d].second) in = "d" + std::to_string(d + 1);
    char at[64];
    std::snprintf(at, sizeof at, "%s%.0f@%.0f%s", longest.empty() ? "" : ",", gaps[i], changes[i] - startup, in.c_str());
    longest += at;
  }
  // Dissolves after the first seen for less than 60 % of their length (cuts among them).
  int shortDissolves = 0;
  for (size_t d = 1; d < dissolves.size(); ++d) shortDissolves += dissolves[d] < 0.6 * timing.TransitionMs;
  std::printf("motion startup_ms=%.0f frames=%zu frame_ms=%.1f longest_gap_ms=%.0f late_frames=%d gaps_over_100ms=%d "
              "gaps_over_100ms_at=%s dissolves=%zu transition_ms=%d short_dissolves=%d dissolve_median_ms=%.0f "
              "dissolve_min_ms=%.0f dissolve_list=%s "
              "sample_median_ms=%.1f sample_max_ms=%.1f sampler_stalls=%d first_picture_monotonic_s=%.3f%s\n",
              startup, changes.size(), frame, Max(gaps), late, over100, longest.empty() ? "-" : longest.c_str(),
              dissolves.size(), timing.TransitionMs, shortDissolves, Median(dissolves), dissolves.empty() ? 0 : *std::min_element(dissolves.begin(), dissolves.end()),
              dissolveList.empty() ? "-" : dissolveList.c_str(), Median(intervals), Max(intervals), stalls,
              // The monotonic clock's time of the first picture (steady_clock is CLOCK_MONOTONIC
              // here): the gaps' times in a profile taken with it (perf record -k CLOCK_MONOTONIC).
              std::chrono::duration<double>(watch.Start().time_since_epoch()).count() + startup / 1000,
              more ? more().c_str() : "");
  return dissolves.empty() ? 1 : 0;
}

int Motion(const std::string& player, const std::string& show) {
  TWatch watch(player, show);
  return MotionFigures(watch, show);
}

// ---- the motion figures with the slides' lead -------------------------------------------------

// kvwatch motionlog PLAYER SHOW: the motion figures, and from the player's log (read while the
// show plays, each line timed as it comes) how far ahead of its time each slide was built. The
// engine logs the start times of the three slides it holds each time the loader hands over a new
// list ("slide list synched"); a slide counts as built when its start first appears there. Its
// lead is the time it is due on screen (the first picture's time plus its start) less that
// moment: negative when it came late.
struct TLogTail {
  std::vector<std::pair<double, std::string>> Lines;  // when each line came, after the player's start
  std::atomic<bool> Stop{false};
  std::thread Reader;

  explicit TLogTail(TWatch& watch) {
    Reader = std::thread([this, &watch] {
      size_t seen = 0;
      std::string partial;
      while (!Stop) {
        const std::string log = watch.Log();
        const double at = Ms(Clock::now() - watch.Start());
        if (log.size() > seen) {
          partial += log.substr(seen);
          seen = log.size();
          for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1))
            Lines.emplace_back(at, partial.substr(0, end));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~TLogTail() {
    Stop = true;
    if (Reader.joinable()) Reader.join();
  }
};

// " lead_ms=<per slide after the first two> lead_min_ms=<least> late_slides=<leads below 0>"
std::string SlideLeads(TLogTail& tail, double firstPictureMs, const TTiming& timing) {
  tail.Stop = true;
  if (tail.Reader.joinable()) tail.Reader.join();
  std::map<long, double> built;  // a slide's start -> when it first appeared in a list
  const std::string marker = "slide list synched :";
  for (const auto& [at, line] : tail.Lines) {
    const size_t found = line.find(marker);
    if (found == std::string::npos) continue;
    std::istringstream starts(line.substr(found + marker.size()));
    for (double start; starts >> start;) built.emplace(std::lround(start), at);
  }
  std::string list;
  double least = 1e9;
  int late = 0;
  // The first slides are built before the show starts; from the third on they are built while
  // it plays.
  for (int k = 2; k < timing.Slides; ++k) {
    const long start = long(k) * timing.SlideMs;
    const auto it = built.find(start);
    if (it == built.end()) {
      list += std::string(list.empty() ? "" : ",") + "?";
      continue;
    }
    const double lead = firstPictureMs + double(start) - it->second;
    least = std::min(least, lead);
    late += lead < 0;
    char text[32];
    std::snprintf(text, sizeof text, "%s%.0f", list.empty() ? "" : ",", lead);
    list += text;
  }
  char tailText[96];
  std::snprintf(tailText, sizeof tailText, " lead_min_ms=%.0f late_slides=%d", least < 1e9 ? least : 0.0, late);
  return " lead_ms=" + (list.empty() ? std::string("-") : list) + tailText;
}

int MotionLog(const std::string& player, const std::string& show) {
  TWatch watch(player, show, true);
  TLogTail tail(watch);
  const int result = MotionFigures(watch, show, [&] {
    const double first = watch.samples_.empty() ? 0 : watch.samples_.front().Ms;
    double firstPicture = first;
    for (const TSample& sample : watch.samples_)
      if (sample.Level > 20) {
        firstPicture = sample.Ms;
        break;
      }
    return SlideLeads(tail, firstPicture, TimingOf(show));
  });
  if (const char* log = std::getenv("KVWATCH_LOG")) {
    std::ofstream out(log, std::ios::binary);
    for (const auto& [at, line] : tail.Lines) out << int64_t(at) << " " << line << "\n";
  }
  return result;
}

int Keys(const std::string& player, const std::string& show) {
  TWatch watch(player, show);
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  // A Right key, and the time until the patch shows another picture; -1 when none came.
  auto press = [&]() {
    const uint64_t before = watch.samples_.back().Patch;
    const double sent = Ms(Clock::now() - watch.Start());
    watch.Send("key Right");
    if (!watch.Watch(20000, [&](const TSample& s) { return s.Patch != before; })) return -1.0;
    return watch.samples_.back().Ms - sent;
  };
  auto pause = [&](double ms) { watch.Watch(ms, [](const TSample&) { return false; }); };
  pause(4000);  // the slides held at the start readied
  std::vector<double> firsts, seconds;
  std::string list;
  for (const int delay : kKeyDelaysMs) {
    const double a = press();
    pause(delay);
    const double b = press();
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "kvwatch: a key was not answered\n");
      return 1;
    }
    firsts.push_back(a);
    seconds.push_back(b);
    char at[48];
    std::snprintf(at, sizeof at, "%s%d:%.0f", list.empty() ? "" : ",", delay, b);
    list += at;
    pause(3000);  // the slide two ahead readied again
  }
  std::printf("keys startup_ms=%.0f first_median_ms=%.0f first_max_ms=%.0f second_median_ms=%.0f second_max_ms=%.0f "
              "second_by_delay=%s\n",
              startup, Median(firsts), Max(firsts), Median(seconds), Max(seconds), list.c_str());
  return 0;
}

// A Right key, then Escape a set time after the next picture came, while the loader readies the
// slide that came into its window (two ahead); the time from Escape until the player has ended.
int Close(const std::string& player, const std::string& show, int escapeAfterMs) {
  TWatch watch(player, show);
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  watch.Watch(4000, [](const TSample&) { return false; });  // the slides held at the start readied
  const uint64_t before = watch.samples_.back().Patch;
  watch.Send("key Right");
  if (!watch.Watch(20000, [&](const TSample& s) { return s.Patch != before; })) {
    std::fprintf(stderr, "kvwatch: the key was not answered\n");
    return 1;
  }
  watch.Watch(escapeAfterMs, [](const TSample&) { return false; });
  const auto sent = Clock::now();
  watch.Send("key Escape");
  while (watch.Running() && Clock::now() - sent < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (watch.Running()) {
    std::fprintf(stderr, "kvwatch: the player did not end\n");
    return 1;
  }
  std::printf("close startup_ms=%.0f escape_after_ms=%d close_ms=%.0f\n", startup, escapeAfterMs,
              Ms(Clock::now() - sent));
  return 0;
}

// Ten Right keys 200 ms apart (2 s), then the time from the last key until the picture stops
// changing (the target slide on screen, standing three seconds), and the longest a picture
// stood from the first key until then.
int Jumps(const std::string& player, const std::string& show) {
  TWatch watch(player, show);
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  watch.Watch(4000, [](const TSample&) { return false; });
  const size_t from = watch.samples_.size() - 1;
  double last = 0;
  for (int k = 0; k < 10; ++k) {
    last = Ms(Clock::now() - watch.Start());
    watch.Send("key Right");
    watch.Watch(200, [](const TSample&) { return false; });
  }
  // Until the patch has stood 3 s unchanged (20 s at most); the picture may have changed
  // last before these screenshots, while the last key's 200 ms ran.
  double changed = watch.samples_[from].Ms;
  for (size_t i = from + 1; i < watch.samples_.size(); ++i)
    if (watch.samples_[i].Patch != watch.samples_[i - 1].Patch) changed = watch.samples_[i].Ms;
  watch.Watch(20000, [&](const TSample& s) {
    const TSample& prior = watch.samples_[watch.samples_.size() - 2];
    if (s.Patch != prior.Patch) changed = s.Ms;
    return s.Ms - changed >= 3000;
  });
  const std::vector<TSample>& s = watch.samples_;
  double stood = 0, since = s[from].Ms;
  int pictures = 0;
  for (size_t i = from + 1; i < s.size() && s[i].Ms <= changed; ++i)
    if (s[i].Patch != s[i - 1].Patch) {
      stood = std::max(stood, s[i].Ms - since);
      since = s[i].Ms;
      ++pictures;
    }
  std::printf("jumps startup_ms=%.0f land_after_last_key_ms=%.0f longest_stand_ms=%.0f patch_changes=%d\n", startup,
              changed - last, stood, pictures);
  return 0;
}

// The resident size of the process in kB (VmRSS), 0 when it is gone.
long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

int Memory(const std::string& player, const std::string& show) {
  TWatch watch(player, show);
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  // Every 50 ms: the resident size, and a screenshot for the show's progress.
  std::vector<std::pair<double, long>> rss;
  const double shown = watch.samples_.back().Ms;
  while (watch.Running()) {
    const long kb = ResidentKb(watch.Pid());
    if (kb > 0) rss.emplace_back(Ms(Clock::now() - watch.Start()), kb);
    watch.Watch(50, [](const TSample&) { return false; });
  }
  if (rss.empty()) return 1;
  const double end = rss.back().first;
  long peak = 0;
  std::vector<double> steady;
  for (const auto& [ms, kb] : rss) {
    peak = std::max(peak, kb);
    // Steady: the second half of the show.
    if (ms >= shown + (end - shown) / 2) steady.push_back(double(kb));
  }
  int changes = 0;
  for (size_t i = 1; i < watch.samples_.size(); ++i) changes += watch.samples_[i].Patch != watch.samples_[i - 1].Patch;
  std::printf("memory startup_ms=%.0f show_s=%.1f peak_mb=%.0f steady_median_mb=%.0f steady_max_mb=%.0f "
              "patch_changes=%d\n",
              startup, (end - shown) / 1000, peak / 1024.0, Median(steady) / 1024, Max(steady) / 1024, changes);
  return 0;
}


// ---- clips ------------------------------------------------------------------------------------

// Clip shows: each clip on a slide of its own, filling it, 6 s from the slide's start; in the
// control each clip slide is followed by two picture slides, so the slide two ahead of a clip
// is never a clip. Every clip frame carries its index and the clip's number (index + number x
// 1024) in a strip of black or white blocks along its top (tools/kvwatch/clips.sh), which the
// watcher reads back from the window.
constexpr int kClipSlideMs = 6000, kClipPictureMs = 1500;
constexpr int kStripBlocks = 14, kClipNumberShift = 10;
constexpr int kClipFirstMs = 1500;  // a clip's start as judged

std::string ClipName(size_t k, const std::string& path) {
  return "C:\\Show\\clip" + std::to_string(k) + fs::path(path).extension().string();
}

std::string ClipProjectText(const std::vector<std::string>& clips, bool control) {
  std::string t;
  auto line = [&](const std::string& text) { t += text + "\r\n"; };
  std::vector<int> lengths;  // the slides' lengths; a clip slide's number is its clip's
  std::vector<size_t> clipOf;
  for (size_t k = 1; k <= clips.size(); ++k) {
    lengths.push_back(kClipSlideMs);
    clipOf.push_back(k);
    for (int p = 0; control && p < 2; ++p) {
      lengths.push_back(kClipPictureMs);
      clipOf.push_back(0);
    }
  }
  t += MainSection("close", false);
  line("[Times]");
  line("opt_slidescount=" + std::to_string(lengths.size()));
  std::vector<int64_t> starts;
  int64_t at = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    starts.push_back(at);
    at += lengths[i];
    line("opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(at));
  }
  for (size_t i = 0; i < lengths.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    line("[Slide" + n + "]");
    line("object TheEffect:AnEffect");
    line("ref=quick");
    line("end");
    line("object Container:Root");
    if (clipOf[i] > 0) {
      const std::string c = std::to_string(clipOf[i]);
      line("  object V" + c + ":Video");
      line("    GUID={V" + c + "}");
      line("    ClipGUID={C" + c + "}");
      line("    Size=" + std::to_string(kW) + "," + std::to_string(kH));
      line("  end");
    } else {
      line("  object Picture:Image");
      line("    GUID={P" + n + "}");
      line("    ImageName=" + PictureName(int(i + 1)));
      line("  end");
    }
    line("end");
  }
  line("[Tracks]");
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (clipOf[i] == 0) continue;
    const std::string c = std::to_string(clipOf[i]);
    line("object C" + c + ":VideoClip");
    line("ClipGUID={C" + c + "}");
    line("FileName=" + ClipName(clipOf[i], clips[clipOf[i] - 1]));
    line("Duration=" + std::to_string(kClipSlideMs));
    line("StartVideoTime=0");
    line("StartKAVTime=0");
    line("StartSlideIdx=" + std::to_string(i));
    line("end");
  }
  return t;
}

bool WriteClipShow(const std::string& path, const std::vector<std::string>& clips, bool control) {
  auto out = MakeRef<TMemoryStream>();
  auto packer = MakeRef<TKavPacker>(out.get());
  auto project = MakeRef<TStringStream>(ClipProjectText(clips, control));
  packer->Add(u"Project.kav", project.get(), kPackDeflated);
  auto wide = [](const std::string& s) {
    std::u16string w;
    for (char c : s) w.push_back(char16_t(c));
    return w;
  };
  for (size_t k = 1; k <= clips.size(); ++k) {
    std::ifstream in(clips[k - 1], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty()) {
      std::fprintf(stderr, "kvwatch: %s cannot be read\n", clips[k - 1].c_str());
      return false;
    }
    auto data = MakeRef<TStringStream>(bytes);
    packer->Add(wide(ClipName(k, clips[k - 1])), data.get(), kPackStored);
  }
  const int slides = control ? int(clips.size()) * 3 : int(clips.size());
  for (int i = 1; control && i <= slides; ++i) {
    if ((i - 1) % 3 == 0) continue;
    auto data = MakeRef<TStringStream>(PhotoJpeg(640, 360, i));
    packer->Add(wide(PictureName(i)), data.get(), kPackStored);
  }
  packer->Finish({});
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(out->Memory()), std::streamsize(out->GetSize()));
  std::printf("%s: %zu clips%s\n", path.c_str(), clips.size(), control ? ", two picture slides after each" : "");
  return bool(file);
}

int MakeClipShows(const std::string& dir, const std::vector<std::string>& clips) {
  InitKvPack();
  fs::create_directories(dir);
  return WriteClipShow(dir + "/clips.kvshow", clips, false) && WriteClipShow(dir + "/clipsctl.kvshow", clips, true)
             ? 0
             : 1;
}

// The strip's value in the window (the clip fills it, so a block of 64 clip pixels is kW x 64 /
// 1920 window pixels at 1080 rows, whatever the clip's size: the blocks are read at their
// centres along the top tenth of a block); -1 while no clip's strip is there (a picture slide,
// or a block neither black nor white).
int StripValue(const TWatch& watch, int clipWidth) {
  const double block = 64.0 * kW / clipWidth;
  int value = 0;
  for (int i = 0; i < kStripBlocks; ++i) {
    const uint32_t c = watch.Pixel(int(block * (i + 0.5)), int(block / 2));
    const int level = int((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3;
    if (level > 60 && level < 190) return -1;
    if (level >= 190) value |= 1 << i;
  }
  // A picture slide's patch is no strip: clip numbers start at 1.
  return value >> kClipNumberShift ? value : -1;
}

int Clips(const std::string& player, const std::string& show, int clipWidth) {
  TWatch watch(player, show);
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  struct TSeen {
    double Ms;
    int Clip, Frame;  // -1 -1: no clip
  };
  std::vector<TSeen> seen;
  auto note = [&](const TSample& s) {
    const int v = StripValue(watch, clipWidth);
    seen.push_back({s.Ms, v < 0 ? -1 : v >> kClipNumberShift, v < 0 ? -1 : v & ((1 << kClipNumberShift) - 1)});
    return false;
  };
  note(watch.samples_.back());
  watch.Watch(600000, note);
  // Each clip's start: from the first screenshot with its strip, the first frame's stand (until
  // another frame of it is on screen), the longest hold after it within 1.5 s, and of the frames
  // it went through in that time (up to the last seen) how many were seen.
  std::map<int, size_t> firsts;
  for (size_t i = 0; i < seen.size(); ++i)
    if (seen[i].Clip > 0 && !firsts.count(seen[i].Clip)) firsts[seen[i].Clip] = i;
  std::vector<double> stands, holds;
  std::string list;
  int shownAll = 0, dueAll = 0;
  for (const auto& [clip, first] : firsts) {
    const double t0 = seen[first].Ms;
    double stand = -1, hold = 0, since = t0;
    int current = seen[first].Frame, last = current;
    std::set<int> frames{current};
    for (size_t i = first + 1; i < seen.size() && seen[i].Ms <= t0 + kClipFirstMs; ++i) {
      if (seen[i].Clip != clip || seen[i].Frame == current) continue;
      if (stand < 0)
        stand = seen[i].Ms - t0;
      else
        hold = std::max(hold, seen[i].Ms - since);
      since = seen[i].Ms;
      current = seen[i].Frame;
      frames.insert(current);
      last = std::max(last, current);
    }
    if (stand < 0) stand = kClipFirstMs;
    const int due = last - seen[first].Frame + 1;
    stands.push_back(stand);
    holds.push_back(hold);
    shownAll += int(frames.size());
    dueAll += due;
    char at[128];
    std::snprintf(at, sizeof at, "%s%d:f%d/%.0f/%.0f/%zu-of-%d@%.0f", list.empty() ? "" : ",", clip, seen[first].Frame,
                  stand, hold, frames.size(), due, t0);
    list += at;
  }
  if (firsts.empty()) {
    std::fprintf(stderr, "kvwatch: no clip was seen\n");
    return 1;
  }
  std::printf("clips startup_ms=%.0f clips=%zu first_stand_median_ms=%.0f first_stand_max_ms=%.0f "
              "hold_median_ms=%.0f hold_max_ms=%.0f frames_shown=%d frames_due=%d "
              "per_clip(first/stand/hold/shown@ms)=%s start_monotonic_ms=%.0f\n",
              startup, firsts.size(), Median(stands), Max(stands), Median(holds), Max(holds), shownAll, dueAll,
              list.c_str(), std::chrono::duration<double, std::milli>(watch.Start().time_since_epoch()).count());
  return 0;
}

// The jump show: three slides of kJumpSlideMs, each its own picture behind one clip (the same
// clip record on each, continued from slide to slide: the slides share its decoder), the clip
// at three quarters of the window's size in its middle, so the picture's tint shows around it.
constexpr int kJumpSlides = 3, kJumpSlideMs = 2000;

std::string JumpProjectText(const std::string& clip) {
  std::string t;
  auto line = [&](const std::string& text) { t += text + "\r\n"; };
  t += MainSection("close", false);
  line("[Times]");
  line("opt_slidescount=" + std::to_string(kJumpSlides));
  for (int k = 1; k <= kJumpSlides; ++k) line("opt_synchpos" + std::to_string(k) + "=" + std::to_string(k * kJumpSlideMs));
  for (int k = 1; k <= kJumpSlides; ++k) {
    const std::string n = std::to_string(k);
    line("[Slide" + n + "]");
    line("object TheEffect:AnEffect");
    line("ref=quick");
    line("end");
    line("object Container:Root");
    line("  object Picture:Image");
    line("    GUID={P" + n + "}");
    line("    ImageName=" + PictureName(k));
    line("  end");
    line("  object V:Video");
    line("    GUID={V" + n + "}");
    line("    ClipGUID={C}");
    line("    object K:KeyPoint");
    line("      Time=0");
    line("      Position=0,0");
    line("      ScaleX=75");
    line("      ScaleY=75");
    line("    end");
    line("  end");
    line("end");
  }
  line("[Tracks]");
  line("object C:VideoClip");
  line("ClipGUID={C}");
  line("FileName=" + ClipName(1, clip));
  line("Duration=" + std::to_string(kJumpSlides * kJumpSlideMs));
  line("StartVideoTime=0");
  line("StartKAVTime=0");
  line("StartSlideIdx=0");
  line("end");
  return t;
}

// Packs a jump show of the project text: the clip and the slides' photos stored beside it.
int PackJumpShow(const std::string& path, const std::string& clip, const std::string& text) {
  InitKvPack();
  auto out = MakeRef<TMemoryStream>();
  auto packer = MakeRef<TKavPacker>(out.get());
  auto project = MakeRef<TStringStream>(text);
  packer->Add(u"Project.kav", project.get(), kPackDeflated);
  auto wide = [](const std::string& s) {
    std::u16string w;
    for (char c : s) w.push_back(char16_t(c));
    return w;
  };
  std::ifstream in(clip, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.empty()) return 1;
  auto data = MakeRef<TStringStream>(bytes);
  packer->Add(wide(ClipName(1, clip)), data.get(), kPackStored);
  for (int k = 1; k <= kJumpSlides; ++k) {
    auto picture = MakeRef<TStringStream>(PhotoJpeg(kW, kH, k));
    packer->Add(wide(PictureName(k)), picture.get(), kPackStored);
  }
  packer->Finish({});
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(out->Memory()), std::streamsize(out->GetSize()));
  return file ? 0 : 1;
}

int MakeJumpShow(const std::string& path, const std::string& clip) {
  return PackJumpShow(path, clip, JumpProjectText(clip));
}

// The jump show's variants: the slides' clip objects share one decoder by the clip record
// ("guid", the clip running on across the slides, as jumpshow) or by their object name ("name",
// each object its own file name, slide k from StartVideoTime (k - 1) x 1100 ms, so a Right key
// 0.9 s into a slide lands 0.2 s ahead of the frame shown before it); the slides come in by a
// cut (TRANSITION_MS 0) or a dissolve of that length.
std::string JumpVariantText(const std::string& clip, bool byName, int transitionMs) {
  std::string t = JumpProjectText(clip);
  if (transitionMs > 0) {
    const std::string cut = "object TheEffect:AnEffect\r\nref=quick\r\nend\r\n";
    const std::string dissolve = "object TheEffect:AnEffect\r\nref=dissolve\r\ntime=" + std::to_string(transitionMs) +
                                 "\r\nend\r\n";
    for (size_t at = t.find(cut); at != std::string::npos; at = t.find(cut, at + dissolve.size()))
      t.replace(at, cut.size(), dissolve);
    const std::string main = "opt_logo=0\r\n";
    t.insert(t.find(main) + main.size(), "object TheEffect:AnEffect\r\ntime=" + std::to_string(transitionMs) +
                                             "\r\nobject dissolve:Effect\r\nstdidx=2\r\nchecked=1\r\nend\r\nend\r\n");
  }
  if (byName) {
    for (int k = 1; k <= kJumpSlides; ++k) {
      const std::string guid = "    GUID={V" + std::to_string(k) + "}\r\n    ClipGUID={C}\r\n";
      const size_t at = t.find(guid);
      if (at == std::string::npos) return "";
      t.replace(at, guid.size(), "    GUID={V" + std::to_string(k) + "}\r\n    FileName=" + ClipName(1, clip) +
                                     "\r\n    Duration=" + std::to_string(kJumpSlides * kJumpSlideMs) +
                                     "\r\n    StartVideoTime=" + std::to_string((k - 1) * 1100) + "\r\n");
    }
  }
  return t;
}

int MakeJumpVariantShow(const std::string& path, const std::string& clip, const std::string& sharing,
                        int transitionMs) {
  if (sharing != "guid" && sharing != "name") return 2;
  const std::string text = JumpVariantText(clip, sharing == "name", transitionMs);
  if (text.empty()) return 1;
  return PackJumpShow(path, clip, text);
}

int ClipJumps(const std::string& player, const std::string& show, int clipWidth, int waitMs) {
  TWatch watch(player, show);
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  // The clip's strip in its corner of the window, and the tint beside the clip.
  const int left = kW / 8, top = kH / 8;
  auto frameOf = [&]() {
    const double block = 64.0 * (kW * 3 / 4) / clipWidth;
    int value = 0;
    for (int i = 0; i < kStripBlocks; ++i) {
      const uint32_t c = watch.Pixel(left + int(block * (i + 0.5)), top + int(block / 2));
      const int level = int((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3;
      if (level > 60 && level < 190) return -1;
      if (level >= 190) value |= 1 << i;
    }
    return value >> kClipNumberShift ? value & ((1 << kClipNumberShift) - 1) : -1;
  };
  auto tintOf = [&]() {
    int64_t sum[3] = {0, 0, 0};
    for (int y = 8; y < 24; ++y)
      for (int x = 8; x < 24; ++x) {
        const uint32_t c = watch.Pixel(x, y);
        sum[0] += c >> 16 & 0xFF;
        sum[1] += c >> 8 & 0xFF;
        sum[2] += c & 0xFF;
      }
    return std::array<int, 3>{int(sum[0] / 256), int(sum[1] / 256), int(sum[2] / 256)};
  };
  struct TNote {
    double Ms;
    int Frame;
    std::array<int, 3> Tint;
  };
  std::vector<TNote> notes;
  auto note = [&](const TSample& s) {
    notes.push_back({s.Ms, frameOf(), tintOf()});
    return false;
  };
  auto play = [&](double ms) { watch.Watch(ms, note); };
  play(900);
  if (const char* shot = std::getenv("KVWATCH_JUMPSHOT")) watch.SaveLast(shot);
  const char* keys[] = {"Right", "Right", "Left", "Left", "Right", "Right", "Left", "Right", "Left", "Left"};
  std::string list;
  int withOld = 0, withStale = 0, judged = 0;
  std::vector<double> olds, stales, holes;
  // The frames the decoder may have made ahead of the one shown before a key.
  constexpr int kStaleAhead = 6;
  struct TJump {
    const char* Key;
    TNote Before;
    size_t From, End;  // its screenshots
  };
  std::vector<TJump> jumps;
  for (const char* key : keys) {
    if (notes.empty()) return 1;
    const TNote before = notes.back();
    const size_t from = notes.size();
    watch.Send(std::string("key ") + key);
    notes.push_back({Ms(Clock::now() - watch.Start()), -100, before.Tint});  // the key
    play(waitMs);
    jumps.push_back({key, before, from, notes.size()});
  }
  const auto distance = [](const std::array<int, 3>& a, const std::array<int, 3>& b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
  };
  // A slide shown whole before a key: its tint stood 400 ms (a dissolve's moves on).
  const auto whole = [&](const TJump& jump) {
    const std::array<int, 3>& tint = jump.Before.Tint;
    size_t i = jump.From;
    while (i > 0 && distance(notes[i - 1].Tint, tint) <= 8) --i;
    return i < jump.From && jump.Before.Ms - notes[i].Ms >= 400;
  };
  for (const TJump& jump : jumps) {
    const TNote& before = jump.Before;
    const size_t from = jump.From, end = jump.End;
    // The first screenshot of another slide (its tint), and how long after it the clip's frame
    // from before the key stayed.
    size_t shown = end;
    for (size_t i = from; i < end && shown == end; ++i)
      if (distance(notes[i].Tint, before.Tint) > 24) shown = i;
    double old = 0, stale = 0, hole = 0;
    int firstFrame = -1;
    // A key that came while a slide dissolved in is not judged: the screen goes on changing
    // before the player takes the key.
    const bool dissolving = !whole(jump);
    // Without a clip frame on screen before the key there is none to see again.
    if (shown < end && before.Frame >= 0 && !dissolving) {
      size_t i = shown;
      while (i < end && notes[i].Frame == before.Frame) ++i;
      old = i > shown ? (i < end ? notes[i].Ms : notes[end - 1].Ms) - notes[shown].Ms : 0;
      if (i < end) firstFrame = notes[i].Frame;
      // Until the clip shows a frame of the new slide: how long it showed one decoded for the
      // time before the key (that frame or up to kStaleAhead after it), and how long none.
      for (i = shown; i + 1 < end; ++i) {
        const int f = notes[i].Frame;
        const double span = notes[i + 1].Ms - notes[i].Ms;
        if (f >= before.Frame && f <= before.Frame + kStaleAhead)
          stale += span;
        else if (f < 0)
          hole += span;
        else
          break;
      }
    }
    judged += shown < end && before.Frame >= 0 && !dissolving;
    withOld += old > 0;
    withStale += stale > 0;
    olds.push_back(old);
    stales.push_back(stale);
    holes.push_back(hole);
    char at[128];
    std::snprintf(at, sizeof at, "%s%s:%d->%d/old%.0fms/stale%.0fms/none%.0fms", list.empty() ? "" : ",", jump.Key,
                  before.Frame, firstFrame, old, stale, hole);
    list += at;
    if (shown == end) list += "(no-new-slide)";
    if (dissolving) list += "(key-in-dissolve)";
  }
  if (const char* dump = std::getenv("KVWATCH_JUMPDUMP")) {
    std::ofstream out(dump);
    for (const TNote& n : notes) out << n.Ms << " " << n.Frame << " " << n.Tint[0] << "," << n.Tint[1] << "," << n.Tint[2] << "\n";
  }
  std::printf("jumps startup_ms=%.0f jumps=%zu judged=%d with_old_frame=%d old_max_ms=%.0f with_stale_frame=%d stale_max_ms=%.0f "
              "none_max_ms=%.0f per_jump(key:before->first/old/stale/none)=%s\n",
              startup, olds.size(), judged, withOld, Max(olds), withStale, Max(stales), Max(holes), list.c_str());
  return 0;
}


// The window's sizes of a drag: the corner pulled out step by step, the window's shape moving
// away from the show's (bars come at the sides).
// The resize mode's "shrink" drags the other way, the corner pushed in.
int gDragSign = 1;
std::pair<int, int> DragSize(int step) { return {kW + gDragSign * 20 * step, kH + gDragSign * 6 * step}; }
constexpr int kDragSteps = 14, kDragStepMs = 600;

// A step of the drag: when it began (ms of the watch) and its screenshots, From to To in what the
// caller keeps of them.
struct TDragStep {
  double At = 0;
  size_t From = 0, To = 0;
  uint64_t Draws = 0;  // the watch's count of drawings into the window right after the resize
};

// The drag: up to kDragSteps steps while the player runs, each the window resized to the step's
// size (left as it is when still) and then watched for stepMs(k) ms, every screenshot handed to
// look(k, step, sample); kept() counts the screenshots the caller keeps.
std::vector<TDragStep> Drag(TWatch& watch, bool still, const std::function<size_t()>& kept,
                            const std::function<void(int, const TDragStep&, const TSample&)>& look,
                            const std::function<double(int)>& stepMs = [](int) { return double(kDragStepMs); }) {
  std::vector<TDragStep> steps;
  for (int k = 1; k <= kDragSteps && watch.Running(); ++k) {
    TDragStep step;
    step.From = kept();
    step.At = Ms(Clock::now() - watch.Start());
    if (!still) {
      const auto [w, h] = DragSize(k);
      watch.Resize(w, h);
    }
    step.Draws = watch.Draws();
    watch.Watch(stepMs(k), [&](const TSample& sample) {
      look(k, step, sample);
      return false;
    });
    step.To = kept();
    steps.push_back(step);
  }
  return steps;
}

int Resize(const std::string& player, const std::string& show, bool still) {
  const char* log = std::getenv("KVWATCH_LOG");
  TWatch watch(player, show, false, true, log ? std::vector<std::string>{"-resize", "-log"} : std::vector<std::string>{"-resize"});
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  watch.JudgeShots();
  watch.Watch(1500, [](const TSample&) { return false; });  // the first slide settled
  // KVWATCH_SHOTS=DIR: each step's first wrong screenshot of each kind saved there (step-K-KIND-MS.ppm).
  const char* shots = std::getenv("KVWATCH_SHOTS");
  int savedStep = 0;
  char saved = 'R';
  const std::vector<TDragStep> steps = Drag(
      watch, still, [&] { return watch.samples_.size(); },
      [&](int k, const TDragStep& step, const TSample& sample) {
        if (k != savedStep) {
          savedStep = k;
          saved = 'R';
        }
        // What the X server left (nothing drawn since the resize) in lower case.
        const char kind = watch.NotesDraws() && sample.Draws == step.Draws ? char(std::tolower(sample.Kind)) : sample.Kind;
        if (shots && kind != saved && sample.Kind != 'R') {
          saved = kind;
          watch.SaveLast(std::string(shots) + "/step-" + std::to_string(k) + "-" + kind + "-" +
                         std::to_string(int(sample.Ms - step.At)) + ".ppm");
        }
      });
  const std::vector<TSample>& s = watch.samples_;
  // Each step: the judgement at 0.05, 0.25 and 0.5 s after it; the screenshots judged wrong; the
  // time from which every screenshot of the step is right; the longest time the window's
  // picture stood unchanged.
  int wrongShots = 0, wrongSteps = 0, leftShots = 0, drawnWrongShots = 0;
  std::vector<double> rightAfter, gaps, firstDraws;
  for (size_t k = 0; k < steps.size(); ++k) {
    const TDragStep& step = steps[k];
    std::string at;
    for (const double offset : {50.0, 250.0, 500.0}) {
      char kind = '-';
      for (size_t i = step.From; i < step.To; ++i)
        if (s[i].Ms >= step.At + offset) {
          kind = s[i].Kind;
          break;
        }
      at += kind;
    }
    // A shot taken before the player drew anything into the resized window shows what the X
    // server left there (lower case in the sequence); no program can be faster than its
    // first drawing after it hears of the size.
    int wrong = 0, left = 0;
    double right = 0, drawn = -1;
    for (size_t i = step.From; i < step.To; ++i) {
      const bool untouched = watch.NotesDraws() && s[i].Draws == step.Draws;
      if (!untouched && drawn < 0) drawn = s[i].Ms - step.At;
      if (s[i].Kind != 'R') {
        ++wrong;
        left += untouched;
        right = (i + 1 < step.To ? s[i + 1].Ms : s[i].Ms) - step.At;
      }
    }
    std::string kinds;
    for (size_t i = step.From; i < step.To; ++i) {
      const bool untouched = watch.NotesDraws() && s[i].Draws == step.Draws;
      const char kind = untouched ? char(std::tolower(s[i].Kind)) : s[i].Kind;
      if (kinds.empty() || kinds.back() != kind) kinds += kind;
    }
    double gap = 0, last = step.At;
    for (size_t i = std::max<size_t>(step.From, 1); i < step.To; ++i)
      if (s[i].Frame != s[i - 1].Frame) {
        gap = std::max(gap, s[i].Ms - last);
        last = s[i].Ms;
      }
    gap = std::max(gap, step.At + kDragStepMs - last);
    wrongShots += wrong;
    wrongSteps += wrong > 0;
    leftShots += left;
    drawnWrongShots += wrong - left;
    if (drawn >= 0) firstDraws.push_back(drawn);
    rightAfter.push_back(right);
    gaps.push_back(gap);
    const auto [w, h] = still ? std::pair<int, int>{kW, kH} : DragSize(int(k) + 1);
    std::printf("step=%zu size=%dx%d at_50_250_500=%s sequence=%s wrong_shots=%d left_by_server=%d right_after_ms=%.0f "
                "first_drawn_ms=%.0f gap_ms=%.0f\n",
                k + 1, w, h, at.c_str(), kinds.c_str(), wrong, left, right, drawn, gap);
  }
  // How often the player drew into the window over the drag (its presents, and the server's
  // scaling at a step).
  const double drawsPerS = steps.empty() || s.size() < 2 ? 0
      : double(s[steps.back().To - 1].Draws - s[steps.front().From].Draws) * 1000 /
            std::max(1.0, s[steps.back().To - 1].Ms - s[steps.front().From].Ms);
  std::printf("resize mode=%s steps=%zu wrong_shots=%d wrong_steps=%d left_by_server=%d drawn_wrong=%d "
              "right_after_median_ms=%.0f right_after_max_ms=%.0f first_drawn_median_ms=%.0f first_drawn_max_ms=%.0f "
              "gap_median_ms=%.0f gap_max_ms=%.0f draws_per_s=%.1f%s\n",
              still ? "still" : gDragSign < 0 ? "shrink" : "drag", steps.size(), wrongShots, wrongSteps, leftShots, drawnWrongShots,
              Median(rightAfter), Max(rightAfter), Median(firstDraws), Max(firstDraws), Median(gaps), Max(gaps), drawsPerS,
              watch.NotesDraws() ? "" : " (no damage extension: drawings not told apart)");
  if (log) std::ofstream(log, std::ios::binary) << watch.Log();
  return steps.size() == size_t(kDragSteps) ? 0 : 1;
}

// The longest run of quiet 5 ms blocks in [from, to] ms of the player's WAVE sink, written as
// 44.1 kHz stereo from `opened` ms on (a block is 220.5 frames: block b starts at frame b * 441 / 2;
// the tone peaks at kTonePeak in every block while it plays).
double LongestSilenceMs(double opened, const std::vector<int16_t>& samples, double from, double to) {
  double longest = 0, run = 0;
  for (double t = from; t < to; t += 5) {
    const auto first = size_t(std::max(0.0, (t - opened) * 44.1)) * 2;
    const size_t end = std::min(samples.size(), first + 441);
    int peak = 0;
    for (size_t i = first; i < end; ++i) peak = std::max(peak, std::abs(int(samples[i])));
    run = peak >= kTonePeak / 2 ? 0 : run + 5;
    longest = std::max(longest, run);
  }
  return longest;
}

// The music through a drag: the resize drag on a show with music and grey bars (written to
// DIR/resizemusic24.kvshow), the player's sound to a WAVE file; the longest silent stretch of the
// music from the first step to the end of the drag, and the same for the 1.5 s before it.
int ResizeMusic(const std::string& player, const std::string& dir) {
  const std::string show = dir + "/resizemusic24.kvshow";
  if (!fs::exists(show) &&
      !WriteShow(show, kMotionSlides, kMotionSlideMs, true, 6000, 4000, {.greyBars = true, .start = true}))
    return 1;
  TWatch watch(player, show, true, true, {"-resize"});
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  watch.Watch(1500, [](const TSample&) { return false; });
  const double dragFrom = Ms(Clock::now() - watch.Start());
  Drag(watch, false, [] { return size_t(0); }, [](int, const TDragStep&, const TSample&) {});
  const double dragTo = Ms(Clock::now() - watch.Start());
  watch.End(20000);
  const std::vector<double> opened = watch.WaveOpened();
  const std::vector<int16_t> samples = playertest::WaveSamples(watch.Wave());
  if (opened.empty() || samples.empty()) {
    std::fprintf(stderr, "kvwatch: no music was written\n");
    return 1;
  }
  auto silentMs = [&](double from, double to) { return LongestSilenceMs(opened.front(), samples, from, to); };
  std::printf("resizemusic startup_ms=%.0f music_opened_ms=%.0f drag_ms=%.0f..%.0f silent_before_max_ms=%.0f "
              "silent_in_drag_max_ms=%.0f\n",
              startup, opened.front(), dragFrom, dragTo, silentMs(dragFrom - 1500, dragFrom), silentMs(dragFrom, dragTo));
  return 0;
}

// ---- resizes inside transitions -------------------------------------------------------------

// The transition-resize show: nine flat slides of colours whose mixes stay clear of the bars'
// grey, 3 s each, each after the first coming in by a 2 s transition: the catalogue entry (the
// outgoing slide's picture fading out over the incoming one's) or the plain dissolve.
constexpr uint8_t kFlatColours[][3] = {{220, 40, 40},  {230, 210, 40}, {40, 190, 60},
                                       {30, 60, 200},  {220, 60, 200}, {240, 150, 30},
                                       {200, 30, 160}, {30, 200, 210}, {250, 240, 200}};
constexpr int kFlatSlides = int(std::size(kFlatColours)), kFlatSlideMs = 3000, kFlatTransitionMs = 2000;
// A white square of this side (in the design's pixels) at each slide's centre, the same on every
// slide: a frame laid out for its window has it centred, half as high as the slide (as large as
// in the design in a larger window).
constexpr int kFlatSquare = kH / 2;

std::string FlatTransitionProject(bool catalogue) {
  std::string t;
  auto line = [&](const std::string& text) { t += text + "\r\n"; };
  t += MainSection("close", true);
  line("object TheEffect:AnEffect");
  line("time=" + std::to_string(kFlatTransitionMs));
  line("object dissolve:Effect");
  line("stdidx=2");
  line("checked=1");
  line("end");
  line("object custom:Effect");
  line("checked=1");
  line("end");
  line("end");
  line("[Times]");
  line("opt_slidescount=" + std::to_string(kFlatSlides));
  for (int k = 1; k <= kFlatSlides; ++k) line("opt_synchpos" + std::to_string(k) + "=" + std::to_string(kFlatSlideMs * k));
  for (int k = 1; k <= kFlatSlides; ++k) {
    char colour[8];
    const uint8_t* c = kFlatColours[k - 1];
    std::snprintf(colour, sizeof colour, "#%02X%02X%02X", c[0], c[1], c[2]);
    line("[Slide" + std::to_string(k) + "]");
    line("bstyle=1");
    line(std::string("bcolor=") + colour);
    line("object TheEffect:AnEffect");
    line(k == 1 ? "ref=quick" : catalogue ? "ref=custom" : "ref=dissolve");
    if (k > 1) line("time=" + std::to_string(kFlatTransitionMs));
    line("end");
    line("object Container:Root");
    line("  object Square:Box");
    line("    GUID={Q" + std::to_string(k) + "}");
    line("    Size=" + std::to_string(kFlatSquare) + "," + std::to_string(kFlatSquare));
    line("    FitMode=None");
    line("    Color1=#FFFFFF");
    line("  end");
    line("end");
  }
  line("[effect_custom]");
  line("CustomEffTime=" + std::to_string(kFlatTransitionMs));
  line("opt_scr_width=" + std::to_string(kW));
  line("opt_scr_height=" + std::to_string(kH));
  line("object Container:Root");
  line("  object Buffer2:Image");
  line("    GUID={B2}");
  line("    ReplaceWithEffectBuffer=2");
  line("  end");
  line("  object Buffer1:Image");
  line("    GUID={B1}");
  line("    ReplaceWithEffectBuffer=1");
  line("    object K:KeyPoint");
  line("      Time=0");
  line("      Opacity=100");
  line("    end");
  line("    object K:KeyPoint");
  line("      Time=" + std::to_string(kFlatTransitionMs));
  line("      Opacity=0");
  line("    end");
  line("  end");
  line("end");
  return t;
}

// Where a colour lies on the show's way through its slides: k + s on the mix from slide k's
// colour (k from 0) to slide k + 1's at share s, searched near `around` first (then everywhere:
// a player that stood a while); -1 when it is no such mix (the bars, black, a picture of
// another place). Each channel within 10.
double ShowPosition(const double rgb[3], double around, bool everywhere = false) {
  double best = -1, bestOff = 10;
  const int from = everywhere ? 0 : std::max(0, int(around) - 1);
  const int to = everywhere ? kFlatSlides - 2 : std::min(kFlatSlides - 2, int(around) + 1);
  for (int k = from; k <= to; ++k) {
    const uint8_t* a = kFlatColours[k];
    const uint8_t* b = kFlatColours[k + 1];
    double dot = 0, length = 0;
    for (int i = 0; i < 3; ++i) {
      dot += (rgb[i] - a[i]) * (b[i] - a[i]);
      length += double(b[i] - a[i]) * (b[i] - a[i]);
    }
    const double s = std::clamp(length > 0 ? dot / length : 0.0, 0.0, 1.0);
    double off = 0;
    for (int i = 0; i < 3; ++i) off = std::max(off, std::fabs(rgb[i] - (a[i] + s * (b[i] - a[i]))));
    if (off < bestOff) {
      bestOff = off;
      best = k + s;
    }
  }
  return best < 0 && !everywhere ? ShowPosition(rgb, around, true) : best;
}

// A screenshot of the flat show against the layout of its window: every eighth pixel away from
// the edges (4 pixels) in the bars' grey, the square's white or, elsewhere on the slide, one mix
// of two neighbouring slides' colours (one show position for all within 0.05). `position` gets
// the median position of the slide's pixels (-1 when none is a mix); false when a pixel is off.
bool FlatShotLaidOut(const std::function<const uint32_t*(int)>& row, int w, int h, double around, double& position) {
  const double scale = std::min(double(w) / kW, double(h) / kH);
  // The slide's objects are never enlarged past the design's size: the square stays as it is in
  // a window larger than that.
  const double sw = kW * scale, sh = kH * scale, side = kFlatSquare * std::min(scale, 1.0);
  const double left = (w - sw) / 2, top = (h - sh) / 2, squareLeft = (w - side) / 2, squareTop = (h - side) / 2;
  auto near = [](double v, double edge) { return std::fabs(v - edge) < 4; };
  std::vector<double> positions;
  bool right = true;
  for (int y = 2; y < h; y += 8)
    for (int x = 2; x < w; x += 8) {
      const double px = x + 0.5, py = y + 0.5;
      if (near(px, left) || near(px, left + sw) || near(py, top) || near(py, top + sh) || near(px, squareLeft) ||
          near(px, squareLeft + side) || near(py, squareTop) || near(py, squareTop + side))
        continue;
      const uint32_t c = row(y)[x];
      const double rgb[3] = {double(c >> 16 & 0xFF), double(c >> 8 & 0xFF), double(c & 0xFF)};
      const bool inside = px > left && px < left + sw && py > top && py < top + sh;
      const bool inSquare = px > squareLeft && px < squareLeft + side && py > squareTop && py < squareTop + side;
      if (!inside) {
        right = right && std::fabs(rgb[0] - 0x80) <= 12 && std::fabs(rgb[1] - 0x80) <= 12 && std::fabs(rgb[2] - 0x80) <= 12;
      } else if (inSquare) {
        right = right && rgb[0] >= 235 && rgb[1] >= 235 && rgb[2] >= 235;
      } else {
        const double p = ShowPosition(rgb, around);
        right = right && p >= 0;
        if (p >= 0) positions.push_back(p);
      }
    }
  position = -1;
  if (positions.empty()) return false;
  std::sort(positions.begin(), positions.end());
  position = positions[positions.size() / 2];
  return right && positions.back() - positions.front() <= 0.05;
}

// kvwatch transresize PLAYER catalogue|dissolve [still]: the flat show with the transition
// named, in a -resize window dragged in 14 steps (the resize mode's sizes), two inside each
// transition (0.4 and 1.3 s into it, show time counted from the first picture); "still" watches
// the same times without resizing. Each screenshot: the picture's place (Judge) and the moment it
// shows (the centre's colour as the show's position, ShowPosition). A shot is of a wrong moment
// when it shows an earlier point of the show than one shown before (by more than 0.06 of a
// transition): the outgoing slide whole again, a transition started over, a frame from before.
int TransitionResize(const std::string& player, const std::string& kind, bool still) {
  const bool catalogue = kind == "catalogue";
  if (!catalogue && kind != "dissolve") return 2;
  char pattern[] = "/tmp/kvwatch-trans.XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string show = dir + "/" + kind + ".kvshow";
  {
    InitKvPack();
    auto out = MakeRef<TMemoryStream>();
    auto packer = MakeRef<TKavPacker>(out.get());
    auto project = MakeRef<TStringStream>(FlatTransitionProject(catalogue));
    packer->Add(u"Project.kav", project.get(), kPackDeflated);
    packer->Finish({});
    std::ofstream(show, std::ios::binary).write(reinterpret_cast<const char*>(out->Memory()), std::streamsize(out->GetSize()));
  }
  int status = 1;
  {
    TWatch watch(player, show, false, true, {"-resize"});
    double startup = 0;
    if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
      std::fprintf(stderr, "kvwatch: the show did not come up\n");
      fs::remove_all(dir);
      return 1;
    }
    watch.JudgeShots();
    const char* shots = std::getenv("KVWATCH_SHOTS");
    const std::string& kindName = kind;
    struct TShot {
      double Ms;
      char Kind;        // R, W (an earlier moment), L (drawn wrong in its place) or Judge's
      double Position;  // ShowPosition's, -1 unjudged
      bool Earlier;
    };
    std::vector<TShot> taken;
    double latest = 0;  // the latest point of the show seen
    int step = 0;
    char savedKind = 'R';
    auto look = [&](const TSample& sample) {
      double position = -1;
      const bool laidOut =
          FlatShotLaidOut([&](int y) { return watch.Row(y); }, watch.Width(), watch.Height(), latest, position);
      const bool earlier = position >= 0 && position < latest - 0.06;
      if (position >= 0) latest = std::max(latest, position);
      // Judge's kind names a misplaced picture; a picture in its place but drawn wrong in it is L.
      const char kind = earlier ? 'W' : laidOut ? 'R' : sample.Kind != 'R' ? sample.Kind : 'L';
      if (shots && kind != 'R' && kind != savedKind) {
        savedKind = kind;
        watch.SaveLast(std::string(shots) + "/" + kindName + "-step-" + std::to_string(step) + "-" + kind + "-" +
                       std::to_string(int(sample.Ms)) + ".ppm");
      }
      taken.push_back({sample.Ms, kind, position, earlier});
      return false;
    };
    const double first = watch.samples_.back().Ms;
    // The time left until step k's moment: 0.4 or 1.3 s into transition (k + 1) / 2.
    auto untilStep = [&](int k) {
      const int transition = (k + 1) / 2;  // into slide transition + 1
      const double due = first + transition * kFlatSlideMs + (k % 2 ? 400 : 1300);
      return std::max(0.0, due - Ms(Clock::now() - watch.Start()));
    };
    // Each step lasts until the next one's moment, the last 900 ms.
    watch.Watch(untilStep(1), look);
    const std::vector<TDragStep> steps = Drag(
        watch, still, [&] { return taken.size(); },
        [&](int k, const TDragStep&, const TSample& sample) {
          if (k != step) {
            step = k;
            savedKind = 'R';
          }
          look(sample);
        },
        [&](int k) { return k < kDragSteps ? untilStep(k + 1) : 900.0; });
    int wrongShots = 0, earlierShots = 0, earlierSteps = 0, unjudged = 0;
    for (size_t k = 0; k < steps.size(); ++k) {
      const TDragStep& s = steps[k];
      std::string sequence;
      int wrong = 0, earlier = 0;
      for (size_t i = s.From; i < s.To; ++i) {
        const char c = taken[i].Kind;
        if (sequence.empty() || sequence.back() != c) sequence += c;
        wrong += taken[i].Kind != 'R';
        earlier += taken[i].Earlier;
        unjudged += taken[i].Position < 0;
      }
      std::string at;
      for (const double offset : {50.0, 250.0, 500.0}) {
        char c = '-';
        for (size_t i = s.From; i < s.To; ++i)
          if (taken[i].Ms >= s.At + offset) {
            c = taken[i].Kind;
            break;
          }
        at += c;
      }
      wrongShots += wrong;
      earlierShots += earlier;
      earlierSteps += earlier > 0;
      std::printf("step=%zu at_ms=%.0f at_50_250_500=%s sequence=%s wrong=%d wrong_moment=%d\n", k + 1,
                  s.At - first, at.c_str(), sequence.c_str(), wrong, earlier);
    }
    std::map<char, int> kinds;
    for (const TShot& shot : taken) ++kinds[shot.Kind];
    std::string counts;
    for (const auto& [c, n] : kinds) counts += std::string(counts.empty() ? "" : ",") + c + ":" + std::to_string(n);
    std::printf("transresize kind=%s mode=%s steps=%zu shots=%zu wrong_shots=%d wrong_moment_shots=%d "
                "wrong_moment_steps=%d no_mix_shots=%d kinds=%s\n",
                kind.c_str(), still ? "still" : "drag", steps.size(), taken.size(), wrongShots, earlierShots,
                earlierSteps, unjudged, counts.c_str());
    status = steps.size() == size_t(kDragSteps) ? 0 : 1;
  }
  fs::remove_all(dir);
  return status;
}

// ---- resizes during a clip ---------------------------------------------------------------------

// The strip's value read in a w x h window whose show (the clip show's kW x kH design, the clip
// filling it) is laid out at `scale`, centred; -1 when no clip's strip is there.
int StripValueAt(const TWatch& watch, int clipWidth, double scale) {
  const int w = watch.Width(), h = watch.Height();
  const double left = (w - kW * scale) / 2, top = (h - kH * scale) / 2;
  const double block = 64.0 * kW / clipWidth * scale;
  int value = 0;
  for (int i = 0; i < kStripBlocks; ++i) {
    const int x = int(left + block * (i + 0.5)), y = int(top + block / 2);
    if (x < 0 || y < 0 || x >= w || y >= h) return -1;
    const uint32_t c = watch.Row(y)[x] & 0xFFFFFF;
    const int level = int((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3;
    if (level > 60 && level < 190) return -1;
    if (level >= 190) value |= 1 << i;
  }
  return value >> kClipNumberShift ? value : -1;
}

// kvwatch clipresize PLAYER SHOW CLIP_WIDTH [still]: the clip show (clipshows' clips.kvshow) in a
// -resize window dragged in 14 steps, one every 600 ms from 1.5 s after the first picture (the
// resize mode's sizes); "still" watches the same times without resizing. Each screenshot's clip
// frame is read from its strip where the layout of the window puts it (the show as large as fits,
// or at its design size in a larger window): N when no strip is there (no frame, black, the old
// size in the corner), W when the frame is older than one shown before of the same clip (a
// frame from before, a clip started over); and each step's longest stand of one frame.
int ClipResize(const std::string& player, const std::string& show, int clipWidth, bool still) {
  const char* log = std::getenv("KVWATCH_LOG");
  TWatch watch(player, show, false, true, log ? std::vector<std::string>{"-resize", "-log"} : std::vector<std::string>{"-resize"});
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  struct TShot {
    double Ms;
    int Clip = -1, Frame = -1;
    char Kind = 'R';
  };
  std::vector<TShot> taken;
  std::map<int, int> latest;  // the latest frame seen of each clip
  auto look = [&](const TSample& sample) {
    TShot shot{sample.Ms};
    const double fit = std::min(double(watch.Width()) / kW, double(watch.Height()) / kH);
    int v = StripValueAt(watch, clipWidth, fit);
    if (v < 0 && fit > 1) v = StripValueAt(watch, clipWidth, 1.0);
    if (v < 0) {
      shot.Kind = 'N';
    } else {
      shot.Clip = v >> kClipNumberShift;
      shot.Frame = v & ((1 << kClipNumberShift) - 1);
      auto [at, fresh] = latest.emplace(shot.Clip, shot.Frame);
      if (!fresh && shot.Frame < at->second) shot.Kind = 'W';
      at->second = std::max(at->second, shot.Frame);
    }
    taken.push_back(shot);
    return false;
  };
  watch.Watch(1500, look);
  // KVWATCH_SHOTS=DIR: each step's screenshot 300 ms after it (clip-step-K.ppm).
  const char* shots = std::getenv("KVWATCH_SHOTS");
  int savedStep = 0;
  const std::vector<TDragStep> steps = Drag(
      watch, still, [&] { return taken.size(); },
      [&](int k, const TDragStep& step, const TSample& sample) {
        look(sample);
        if (shots && savedStep != k && sample.Ms >= step.At + 300) {
          savedStep = k;
          watch.SaveLast(std::string(shots) + "/clip-step-" + std::to_string(k) + ".ppm");
        }
      });
  int none = 0, older = 0;
  std::vector<double> stands;
  for (size_t k = 0; k < steps.size(); ++k) {
    const TDragStep& s = steps[k];
    std::string sequence;
    int n = 0, w = 0;
    double stand = 0, since = s.At;
    int frame = s.From > 0 ? taken[s.From - 1].Frame : -1;
    for (size_t i = s.From; i < s.To; ++i) {
      if (sequence.empty() || sequence.back() != taken[i].Kind) sequence += taken[i].Kind;
      n += taken[i].Kind == 'N';
      w += taken[i].Kind == 'W';
      if (taken[i].Kind == 'R' && taken[i].Frame != frame) {
        stand = std::max(stand, taken[i].Ms - since);
        since = taken[i].Ms;
        frame = taken[i].Frame;
      }
    }
    stand = std::max(stand, s.At + kDragStepMs - since);
    none += n;
    older += w;
    stands.push_back(stand);
    const int firstFrame = s.To > s.From ? taken[s.From].Frame : -1, lastFrame = s.To > s.From ? taken[s.To - 1].Frame : -1;
    std::printf("step=%zu sequence=%s none=%d older=%d stand_ms=%.0f frames=%d..%d\n", k + 1, sequence.c_str(), n, w,
                stand, firstFrame, lastFrame);
  }
  std::printf("clipresize mode=%s steps=%zu shots=%zu none_shots=%d older_shots=%d stand_median_ms=%.0f "
              "stand_max_ms=%.0f\n",
              still ? "still" : "drag", steps.size(), taken.size(), none, older, Median(stands), Max(stands));
  if (log) std::ofstream(log, std::ios::binary) << watch.Log();
  return steps.size() == size_t(kDragSteps) ? 0 : 1;
}

// The resident and anonymous resident size of the process in kB (0 when it is gone).
std::pair<long, long> MemoryKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  long rss = 0, anon = 0;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
    if (line.rfind("RssAnon:", 0) == 0) anon = std::atol(line.c_str() + 8);
  }
  return {rss, anon};
}

// The eight sizes the soak resizes the window to.
constexpr std::pair<int, int> kSoakSizes[] = {{1280, 720}, {1024, 768}, {800, 600}, {1600, 900},
                                              {1366, 768}, {960, 540},  {1200, 960}, {720, 720}};

int Soak(const std::string& player, const std::string& show, int minutes) {
  TWatch watch(player, show, false, true, {"-resize"});
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  std::mt19937 random(80);
  const auto begin = Clock::now();
  auto elapsedMs = [&] { return Ms(Clock::now() - begin); };
  std::vector<long> rssAt(size_t(minutes) + 1, 0), anonAt(size_t(minutes) + 1, 0);
  {
    const auto [rss, anon] = MemoryKb(watch.Pid());
    rssAt[0] = rss;
    anonAt[0] = anon;
    std::printf("minute=0 rss_mb=%.1f anon_mb=%.1f resizes=0 keys=0\n", rss / 1024.0, anon / 1024.0);
    std::fflush(stdout);
  }
  int resizes = 0, keys = 0, minute = 1;
  size_t size = 0;
  long peak = 0;
  while (minute <= minutes && watch.Running()) {
    // An action every 1.5 to 4.5 s: a key (Right, now and then Left) or a resize to another of
    // the eight sizes.
    const double wait = std::uniform_real_distribution<double>(1500, 4500)(random);
    const double until = elapsedMs() + wait;
    while (elapsedMs() < until && watch.Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      peak = std::max(peak, MemoryKb(watch.Pid()).first);
      if (elapsedMs() >= minute * 60000.0) {
        const auto [rss, anon] = MemoryKb(watch.Pid());
        rssAt[size_t(minute)] = rss;
        anonAt[size_t(minute)] = anon;
        std::printf("minute=%d rss_mb=%.1f anon_mb=%.1f resizes=%d keys=%d\n", minute, rss / 1024.0, anon / 1024.0,
                    resizes, keys);
        std::fflush(stdout);
        if (++minute > minutes) break;
      }
    }
    if (minute > minutes) break;
    if (std::uniform_int_distribution<int>(0, 9)(random) < 4) {
      size_t next = size;
      while (next == size) next = std::uniform_int_distribution<size_t>(0, std::size(kSoakSizes) - 1)(random);
      size = next;
      watch.Resize(kSoakSizes[size].first, kSoakSizes[size].second);
      ++resizes;
    } else {
      watch.Send(std::uniform_int_distribution<int>(0, 9)(random) < 7 ? "key Right" : "key Left");
      ++keys;
    }
  }
  if (minute <= minutes) {
    std::fprintf(stderr, "kvwatch: the player ended at minute %d\n", minute);
    return 1;
  }
  const long at10 = rssAt[size_t(std::min(10, minutes))], last = rssAt[size_t(minutes)];
  std::printf("soak minutes=%d rss_start_mb=%.1f rss_10_mb=%.1f rss_end_mb=%.1f growth_10_to_end_pct=%.1f "
              "anon_10_mb=%.1f anon_end_mb=%.1f peak_mb=%.1f resizes=%d keys=%d\n",
              minutes, rssAt[0] / 1024.0, at10 / 1024.0, last / 1024.0, at10 > 0 ? (last - at10) * 100.0 / at10 : 0.0,
              anonAt[size_t(std::min(10, minutes))] / 1024.0, anonAt[size_t(minutes)] / 1024.0, peak / 1024.0, resizes,
              keys);
  return 0;
}

}  // namespace

// The start of a show with music: what a viewer sees and hears in its first seconds.
int StartFigures(const std::string& player, const std::string& show) {
  TWatch watch(player, show, true);
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  const size_t picture = watch.samples_.size() - 1;
  watch.Watch(3000, [](const TSample&) { return false; });
  const bool ended = watch.End(20000);
  const std::vector<TSample>& s = watch.samples_;
  if (std::getenv("KVWATCH_TRACE"))
    for (const TSample& sample : s)
      if (sample.Ms < startup + 1500) std::fprintf(stderr, "%.1f level=%d box=%.1f\n", sample.Ms, sample.Level, sample.BoxX);
  // The first picture with the box (the box may come a frame after the slide's picture).
  size_t first = picture;
  while (first < s.size() && s[first].BoxX < 0) ++first;
  if (first == s.size()) {
    std::fprintf(stderr, "kvwatch: no box on the pictures\n");
    return 1;
  }
  const double x0 = s[first].BoxX;
  // The first picture whose box moved.
  size_t moved = first;
  while (moved < s.size() && !(s[moved].BoxX >= 0 && std::abs(s[moved].BoxX - x0) > 0.5)) ++moved;
  if (moved == s.size()) {
    std::fprintf(stderr, "kvwatch: the box never moved\n");
    return 1;
  }
  // The box's path on the wall clock from 200 ms after it started to move: a line, x = a + b ms.
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = moved; i < s.size(); ++i) {
    if (s[i].Ms < s[moved].Ms + 200 || s[i].Ms > s[moved].Ms + 2500 || s[i].BoxX < 0) continue;
    n += 1;
    sx += s[i].Ms;
    sy += s[i].BoxX;
    sxx += s[i].Ms * s[i].Ms;
    sxy += s[i].Ms * s[i].BoxX;
  }
  const double b = n > 2 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
  const double a = n > 2 ? (sy - b * sx) / n : 0;
  if (!(b > 0)) {
    std::fprintf(stderr, "kvwatch: the box's path is no line\n");
    return 1;
  }
  // The box crosses the window's middle at half its way (the key frames are 2 x kStartTravel
  // apart over kMotionSlideMs): at show time 0 it stood as far left as it moves in half that.
  const double xStart = kW / 2.0 - b * kMotionSlideMs / 2;
  const double lineAtStart = (xStart - a) / b;  // wall ms at which the path passes show time 0
  // The music: the first loud frame the sink took, on the wall clock from the file's making.
  const std::vector<double> opened = watch.WaveOpened();
  std::vector<int16_t> samples = playertest::WaveSamples(watch.Wave());
  if (samples.empty()) {  // the header was never completed: the data follow it
    std::ifstream in(watch.Wave(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() > 44) {
      samples.resize((bytes.size() - 44) / 2);
      std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    }
  }
  size_t loud = 0;
  while (loud + 1 < samples.size() && std::abs(int(samples[loud])) < kTonePeak / 8) ++loud;
  if (opened.empty() || loud + 1 >= samples.size()) {
    std::fprintf(stderr, "kvwatch: no music was heard (%zu openings, %zu samples)\n%s", opened.size(),
                 samples.size(), watch.Log().c_str());
    return 1;
  }
  const double sound = opened.front() + double(loud / 2) / 44.1;
  std::printf("start window_ms=%.0f first_picture_ms=%.0f black_ms=%.0f box_after_picture_ms=%.0f first_sound_ms=%.0f "
              "sound_after_picture_ms=%.0f stand_ms=%.0f first_move_show_ms=%.0f first_picture_show_ms=%.0f "
              "sound_after_clock_ms=%.0f box_px_per_s=%.1f wave_opens=%zu ended=%d\n",
              s.front().Ms, startup, startup - s.front().Ms, s[first].Ms - startup, sound, sound - startup,
              s[moved].Ms - s[first].Ms, (s[moved].BoxX - x0) / b, (x0 - xStart) / b, sound - lineAtStart, b * 1000,
              opened.size(), int(ended));
  if (const char* log = std::getenv("KVWATCH_LOG")) std::ofstream(log, std::ios::binary) << watch.Log();
  return 0;
}

// ---- landing and End/Home: jumps onto slides that were not readied -------------------------

// The landing shows: Right keys from slide 1 land on slide kLandTarget, whose picture is a light
// grey brighter than any tint (its patch level at least kLandLevel), so the screen tells it from
// every other slide. 60 s slides, cuts.
constexpr int kLandSlides = 14, kLandTarget = 11, kLandLevel = 190;
// The End/Home shows: 10 s slides with cuts and a tone as long as the show for music; End and
// Home go to slides outside the three readied around the current one.
constexpr int kEndHomeSlides = 8, kEndHomeSlideMs = 10000, kEndHomeRounds = 3;

// A JPEG of the size, each row's RGB samples made by row(y, samples).
std::string EncodeRows(int width, int height, int quality, const std::function<void(uint32_t, uint8_t*)>& row) {
  JpegSpec spec;
  spec.width = width;
  spec.height = height;
  spec.quality = quality;
  return EncodeJpegRows(spec, row);
}

// A light grey photo-like JPEG (quality 90) with the texture of PhotoJpeg.
std::string LightPhotoJpeg(int width, int height) {
  return EncodeRows(width, height, 90, [width](uint32_t y, uint8_t* row) {
    for (uint32_t x = 0; x < uint32_t(width); ++x)
      row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = uint8_t(225 + ((x * y) >> 9 & 7) + ((x ^ y) & 3));
  });
}

// A JPEG of the tint as grainy as a camera's photo (quality 95): about 11 MB at 24 MP, where
// PhotoJpeg's smooth pictures take 3.
std::string GrainyPhotoJpeg(int width, int height, const uint8_t* tint, int seed) {
  return EncodeRows(width, height, 95, [width, tint, seed](uint32_t y, uint8_t* row) {
    uint32_t noise = y * 2654435761u + uint32_t(seed);
    for (uint32_t x = 0; x < uint32_t(width); ++x) {
      noise = noise * 1664525u + 1013904223u;
      for (int k = 0; k < 3; ++k) row[x * 3 + k] = uint8_t(tint[k] * 3 / 4 + (noise >> (8 * k + 8) & 31));
    }
  });
}

// Packs a show of `slides` slides of `slideMs` (cuts): one picture a slide (grainy ones with
// `grainy`), slide `light` (0: none) light grey; with `music`, a tone as long as the show.
bool WriteJumpShow(const std::string& path, int slides, int slideMs, int width, int height, int light, bool music,
                   bool grainy = false) {
  std::string project = ProjectText(slides, slideMs, false);
  const int toneMs = slides * slideMs;
  if (music)
    project += std::string("[Music]\r\nobject TMusicTrack:T\r\n  object TMusicItem:A\r\n    FileName=") + kToneName +
               "\r\n    Duration=" + std::to_string(toneMs) + "\r\n  end\r\nend\r\n";
  auto out = MakeRef<TMemoryStream>();
  auto packer = MakeRef<TKavPacker>(out.get());
  auto text = MakeRef<TStringStream>(project);
  packer->Add(u"Project.kav", text.get(), kPackDeflated);
  auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
  if (music) {
    auto tone = MakeRef<TStringStream>(playertest::ToneWave(toneMs, kTonePeak));
    packer->Add(wide(kToneName), tone.get(), kPackStored);
  }
  for (int k = 1; k <= slides; ++k) {
    static constexpr uint8_t kLight[3] = {250, 250, 250};
    const uint8_t* tint = k == light ? kLight : kTints[k % std::size(kTints)];
    auto data = MakeRef<TStringStream>(grainy ? GrainyPhotoJpeg(width, height, tint, k)
                                       : k == light ? LightPhotoJpeg(width, height)
                                                    : PhotoJpeg(width, height, k));
    packer->Add(wide(PictureName(k)), data.get(), kPackStored);
  }
  packer->Finish({});
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(out->Memory()), std::streamsize(out->GetSize()));
  std::printf("%s: %d slides of %dx%d%s\n", path.c_str(), slides, width, height, music ? " with music" : "");
  return bool(file);
}

// DIR/{land24,landsmall}.kvshow, DIR/{endhome12,endhomesmall}.kvshow, and with camera-grainy
// 24 MP photos DIR/grain24.kvshow (the key shows' slides: the close mode's heavy show beside
// keyssmall) and DIR/landgrain24.kvshow (land24's slides, its target a grainy light grey).
int MakeJumpShows(const std::string& dir) {
  InitKvPack();
  fs::create_directories(dir);
  const bool ok = WriteJumpShow(dir + "/land24.kvshow", kLandSlides, kKeySlideMs, 6000, 4000, kLandTarget, false) &&
                  WriteJumpShow(dir + "/landsmall.kvshow", kLandSlides, kKeySlideMs, 640, 360, kLandTarget, false) &&
                  WriteJumpShow(dir + "/endhome12.kvshow", kEndHomeSlides, kEndHomeSlideMs, 4000, 3000, 0, true) &&
                  WriteJumpShow(dir + "/endhomesmall.kvshow", kEndHomeSlides, kEndHomeSlideMs, 640, 360, 0, true) &&
                  WriteJumpShow(dir + "/grain24.kvshow", 2 * int(std::size(kKeyDelaysMs)) + 3, kKeySlideMs, 6000, 4000,
                                0, false, true) &&
                  WriteJumpShow(dir + "/landgrain24.kvshow", kLandSlides, kKeySlideMs, 6000, 4000, kLandTarget, false,
                                true);
  return ok ? 0 : 1;
}

// The longest time the screenshots in [from, to] ms stood without the window changing.
double LongestStand(const std::vector<TSample>& s, double from, double to) {
  double longest = 0, since = -1;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i].Ms < from) continue;
    if (since < 0) since = s[i - 1].Ms;
    if (s[i].Frame != s[i - 1].Frame || s[i].Ms >= to) {
      longest = std::max(longest, std::min(s[i].Ms, to) - since);
      since = s[i].Ms;
    }
    if (s[i].Ms >= to) break;
  }
  return longest;
}

// Ten Right keys 200 ms apart from slide 1 of a landing show: the time from the last key until
// the target slide is on screen, and the longest the patch stood from the first key until then.
// Then, 3 s later, Home: the time until slide 1 (not readied there) is on screen, one slide's own
// open, decode and upload after a jump, measured in the same run.
int Landing(const std::string& player, const std::string& show) {
  TWatch watch(player, show);
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  auto pause = [&](double ms) { watch.Watch(ms, [](const TSample&) { return false; }); };
  pause(4000);
  const size_t from = watch.samples_.size() - 1;
  double last = 0;
  for (int k = 1; k < kLandTarget; ++k) {
    last = Ms(Clock::now() - watch.Start());
    watch.Send("key Right");
    pause(200);
  }
  auto onTarget = [](const TSample& s) { return s.Level >= kLandLevel; };
  if (!std::any_of(watch.samples_.begin() + std::ptrdiff_t(from), watch.samples_.end(), onTarget) &&
      !watch.Watch(30000, onTarget)) {
    std::fprintf(stderr, "kvwatch: the target slide never came\n");
    return 1;
  }
  const std::vector<TSample>& s = watch.samples_;
  size_t landed = from;
  while (!onTarget(s[landed])) ++landed;
  double stood = 0, since = s[from].Ms;
  for (size_t i = from + 1; i <= landed; ++i)
    if (s[i].Patch != s[i - 1].Patch) {
      stood = std::max(stood, s[i].Ms - since);
      since = s[i].Ms;
    }
  const double land = s[landed].Ms - last;
  pause(3000);
  const double home = Ms(Clock::now() - watch.Start());
  watch.Send("key Home");
  if (!watch.Watch(30000, [](const TSample& x) { return x.Level > 20 && x.Level < kLandLevel; })) {
    std::fprintf(stderr, "kvwatch: Home was not answered\n");
    return 1;
  }
  const double homeMs = watch.samples_.back().Ms - home;
  std::printf("landing startup_ms=%.0f land_after_last_key_ms=%.0f home_ms=%.0f land_minus_home_ms=%.0f "
              "longest_stand_ms=%.0f\n",
              startup, land, homeMs, land - homeMs, stood);
  return 0;
}

// End and Home, kEndHomeRounds times each, on an End/Home show with music: for each key the
// time until the new slide is on screen, the longest the window stood from the key until 300 ms
// after that, and the longest the music was silent from 100 ms before the key until 3 s after
// it (in 5 ms blocks of the player's WAVE sink, placed on the wall clock by the file's making),
// and the longest stretch the sink played before the music had been written for it.
int EndHome(const std::string& player, const std::string& show) {
  // The sink's record of the stretches it played before the music's writer had written them.
  char late[] = "/tmp/kvwatch-late.XXXXXX";
  const int lateFile = mkstemp(late);
  if (lateFile < 0) return 1;
  close(lateFile);
  setenv("KAV_SOUND_LATE_RECORD", late, 1);
  TWatch watch(player, show, true);
  unsetenv("KAV_SOUND_LATE_RECORD");
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  auto pause = [&](double ms) { watch.Watch(ms, [](const TSample&) { return false; }); };
  pause(3000);
  struct TJump {
    std::string Key;
    double Sent, Shown;
    uint64_t Draws;  // the player's drawings into the window from the key to the new slide
  };
  std::vector<TJump> jumps;
  for (int round = 0; round < kEndHomeRounds; ++round)
    for (const char* key : {"End", "Home"}) {
      const uint64_t before = watch.samples_.back().Patch, drawn = watch.samples_.back().Draws;
      const double sent = Ms(Clock::now() - watch.Start());
      watch.Send(std::string("key ") + key);
      if (!watch.Watch(20000, [&](const TSample& x) { return x.Patch != before && x.Level > 20; })) {
        std::fprintf(stderr, "kvwatch: %s was not answered\n", key);
        return 1;
      }
      jumps.push_back({key, sent, watch.samples_.back().Ms, watch.samples_.back().Draws - drawn});
      pause(2500);
    }
  watch.End(20000);
  const std::vector<double> opened = watch.WaveOpened();
  std::vector<int16_t> samples = playertest::WaveSamples(watch.Wave());
  if (opened.empty() || samples.empty()) {
    std::fprintf(stderr, "kvwatch: no music was written\n");
    return 1;
  }
  auto silentMs = [&](double from, double to) { return LongestSilenceMs(opened.front(), samples, from, to); };
  // The longest stretch of sound played late (in 10 ms periods of the last device made, the
  // music's) that overlaps [from, to].
  const std::vector<std::pair<uint64_t, uint64_t>> lateFrames = playertest::LateFrames(late);
  std::remove(late);
  auto lateMs = [&](double from, double to) {
    double longest = 0;
    for (const auto& [first, end] : lateFrames) {
      const double a = opened.back() + double(first) * 10, b = opened.back() + double(end) * 10;
      if (b > from && a < to) longest = std::max(longest, b - a);
    }
    return longest;
  };
  std::map<std::string, std::vector<double>> shown, stood, silent, behind;
  std::string list;
  for (const TJump& j : jumps) {
    shown[j.Key].push_back(j.Shown - j.Sent);
    stood[j.Key].push_back(LongestStand(watch.samples_, j.Sent, j.Shown + 300));
    silent[j.Key].push_back(silentMs(j.Sent - 100, j.Sent + 3000));
    behind[j.Key].push_back(lateMs(j.Sent - 100, j.Sent + 3000));
    char at[80];
    std::snprintf(at, sizeof at, "%s%s:%.0f/%.0f/%.0f/%.0f/%llu", list.empty() ? "" : ",", j.Key.c_str(),
                  shown[j.Key].back(), stood[j.Key].back(), silent[j.Key].back(), behind[j.Key].back(),
                  static_cast<unsigned long long>(j.Draws));
    list += at;
  }
  std::printf("endhome startup_ms=%.0f", startup);
  for (const char* key : {"End", "Home"})
    std::printf(" %s_shown_ms=%.0f %s_stand_ms=%.0f %s_stand_max_ms=%.0f %s_silent_ms=%.0f %s_silent_max_ms=%.0f", key,
                Median(shown[key]), key, Median(stood[key]), key, Max(stood[key]), key, Median(silent[key]), key,
                Max(silent[key]));
  for (const char* key : {"End", "Home"})
    std::printf(" %s_late_ms=%.0f %s_late_max_ms=%.0f", key, Median(behind[key]), key, Max(behind[key]));
  std::printf(" wave_opens=%zu per_key(shown/stand/silent/late/draws)=%s\n", opened.size(), list.c_str());
  if (const char* log = std::getenv("KVWATCH_LOG")) {
    std::ofstream out(log, std::ios::binary);
    for (const TJump& j : jumps) out << "kvwatch: " << j.Key << " sent " << j.Sent << " shown " << j.Shown << "\n";
    out << watch.Log();
  }
  return 0;
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "shows") return MakeShows(args[1]);
  if (args.size() == 3 && args[0] == "motion") return Motion(args[1], args[2]);
  if (args.size() == 3 && args[0] == "motionlog") return MotionLog(args[1], args[2]);
  if (args.size() == 3 && args[0] == "keys") return Keys(args[1], args[2]);
  if (args.size() == 3 && args[0] == "memory") return Memory(args[1], args[2]);
  if (args.size() == 4 && args[0] == "close") return Close(args[1], args[2], std::atoi(args[3].c_str()));
  if (args.size() == 3 && args[0] == "jumps") return Jumps(args[1], args[2]);
  if (args.size() == 2 && args[0] == "jumpshows") return MakeJumpShows(args[1]);
  if (args.size() == 3 && args[0] == "landing") return Landing(args[1], args[2]);
  if (args.size() == 3 && args[0] == "endhome") return EndHome(args[1], args[2]);
  if (args.size() == 3 && args[0] == "start") return StartFigures(args[1], args[2]);
  if (args.size() >= 3 && args[0] == "clipshows")
    return MakeClipShows(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  // The clips' width in pixels (the strip's blocks scale with it): 1920 unless given.
  if (args.size() == 3 && args[0] == "jumpshow") return MakeJumpShow(args[1], args[2]);
  if (args.size() == 5 && args[0] == "jumpvariant") return MakeJumpVariantShow(args[1], args[2], args[3], std::atoi(args[4].c_str()));
  if (args.size() >= 3 && args.size() <= 5 && args[0] == "clipjumps")
    return ClipJumps(args[1], args[2], args.size() >= 4 ? std::atoi(args[3].c_str()) : 1920,
                     args.size() == 5 ? std::atoi(args[4].c_str()) : 900);
  if ((args.size() == 3 || args.size() == 4) && args[0] == "clips")
    return Clips(args[1], args[2], args.size() == 4 ? std::atoi(args[3].c_str()) : 1920);
  if (args.size() == 4 && args[3] == "shrink" && args[0] == "resize") {
    gDragSign = -1;
    return Resize(args[1], args[2], false);
  }
  if ((args.size() == 3 || (args.size() == 4 && args[3] == "still")) && args[0] == "resize")
    return Resize(args[1], args[2], args.size() == 4);
  if (args.size() == 3 && args[0] == "resizemusic") return ResizeMusic(args[1], args[2]);
  if ((args.size() == 3 || (args.size() == 4 && args[3] == "still")) && args[0] == "transresize")
    return TransitionResize(args[1], args[2], args.size() == 4);
  if ((args.size() == 4 || (args.size() == 5 && args[4] == "still")) && args[0] == "clipresize")
    return ClipResize(args[1], args[2], std::atoi(args[3].c_str()), args.size() == 5);
  if (args.size() == 4 && args[0] == "soak" && std::atoi(args[3].c_str()) > 0)
    return Soak(args[1], args[2], std::atoi(args[3].c_str()));
  std::fprintf(stderr,
               "usage: kvwatch shows DIR\n"
               "       kvwatch motion|keys|memory|jumps|start PLAYER SHOW\n"
               "       kvwatch close PLAYER SHOW ESCAPE_AFTER_MS\n"
               "       kvwatch jumpshows DIR\n"
               "       kvwatch landing|endhome PLAYER SHOW\n"
               "       kvwatch clipshows DIR CLIP...\n"
               "       kvwatch clips PLAYER SHOW [CLIP_WIDTH]\n"
               "       kvwatch jumpshow FILE CLIP\n"
               "       kvwatch jumpvariant FILE CLIP guid|name TRANSITION_MS\n"
               "       kvwatch clipjumps PLAYER SHOW [CLIP_WIDTH [WAIT_MS]]\n"
               "       kvwatch resize PLAYER SHOW [still|shrink]\n"
               "       kvwatch transresize PLAYER catalogue|dissolve [still]\n"
               "       kvwatch clipresize PLAYER SHOW CLIP_WIDTH [still]\n"
               "       kvwatch soak PLAYER SHOW MINUTES\n");
  return 2;
}
