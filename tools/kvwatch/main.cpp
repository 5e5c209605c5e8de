// kvwatch: the player's figures as a viewer sees them. It makes shows of camera-sized photos,
// plays one with a given player in a window on an X server of its own, watches the window
// (screenshots every few milliseconds) and the player's memory, and prints what it saw as one
// line of name=value pairs. tools/kvwatch/figures.sh runs it over two builds.
//
//   kvwatch shows DIR                 writes DIR/{photo24,small,keys24,keyssmall,memory12}.kvshow
//   kvwatch motion PLAYER SHOW        the longest gap between picture changes, late frames, the
//                                     dissolves' lengths on screen, start-up to the first picture
//   kvwatch keys PLAYER SHOW          key-to-picture times of Right keys, pairs of them: the second
//                                     comes a set time after the first one's picture, while the
//                                     slide two ahead is readied
//   kvwatch memory PLAYER SHOW        peak and steady resident size over the show
//   kvwatch resize PLAYER SHOW [still] a 14-step drag of the window's corner (-resize), a step
//                                     every 600 ms: what is on screen 0.05/0.25/0.5 s after each
//                                     step (the picture's place against the layout for the
//                                     window), and the longest gap between picture changes in
//                                     each step; "still" watches the same times without resizing
//   kvwatch soak PLAYER SHOW MINUTES  random keys and window resizes to eight sizes (-resize) on
//                                     a looping show; the resident and anonymous memory each minute
//
// A show's slides each have a picture of their own tint (so the patch the watcher reads tells
// one slide from the next) and a box crossing the slide, so every drawn frame changes the
// window. The player runs with its test input pipe (key lines) and software GL; its X server,
// the player and kvwatch share the CPUs kvwatch was started on (start it under taskset).
// KVWATCH_SHOT=FILE saves the first screenshot with a picture as a PPM file.
#include <fcntl.h>
#include <stdio.h>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KavLib2/KavClasses/oxKavPack.h"
#include "KavLib2/KavClasses/oxKavPackTool.h"
#include "Kav/support/PlayerProcess.h"
#include "support/XvfbServer.h"

// Xlib last: its macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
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
constexpr int kRootW = 1800, kRootH = 1200;
// The delays of the second key of each pair after the first key's picture.
constexpr int kKeyDelaysMs[] = {0, 100, 200, 300, 450, 600, 800};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- shows ----------------------------------------------------------------------------------

// Slide colours far enough apart that the patch of one never reads as another's.
constexpr uint8_t kTints[][3] = {{200, 60, 40},  {40, 160, 200}, {90, 200, 70},  {220, 200, 50},
                                 {150, 60, 200}, {60, 90, 120},  {230, 130, 170}, {20, 120, 60}};

// A photo-like JPEG (quality 90) of the size, tinted by the seed.
std::string PhotoJpeg(int width, int height, int seed) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  const uint8_t* tint = kTints[seed % std::size(kTints)];
  std::vector<uint8_t> row(size_t(width) * 3);
  const uint32_t scale = uint32_t(std::max(1, width / 640));
  while (c.next_scanline < c.image_height) {
    const uint32_t y = c.next_scanline;
    for (uint32_t x = 0; x < uint32_t(width); ++x) {
      const uint32_t texture = ((x * y) >> 9 & 7) + ((x ^ (y * 3 + uint32_t(seed))) & 3);
      row[x * 3] = uint8_t(tint[0] * 3 / 4 + (x / scale) % 48 + texture);
      row[x * 3 + 1] = uint8_t(tint[1] * 3 / 4 + (y / scale) % 40 + texture);
      row[x * 3 + 2] = uint8_t(tint[2] * 3 / 4 + ((x + y) / scale) % 32 + texture);
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&c);
  free(buffer);
  return out;
}

std::string PictureName(int k) { return "C:\\Show\\photo" + std::to_string(k) + ".jpg"; }

// A windowed show of `slides` slides of `slideMs`, each its picture and a box crossing it; the
// slides after the first come by a dissolve (or a cut), and the show closes after the last.
// The resize and soak shows: bars in this grey (a COLORREF), so that the picture's place in a
// screenshot is where the pixels are not this grey; and the soak's show repeats.
constexpr uint32_t kBarGrey = 0x808080;
struct TShowOptions {
  const char* repeat = "close";
  bool greyBars = false;
};

std::string ProjectText(int slides, int slideMs, bool dissolve, TShowOptions options = {}) {
  std::string t;
  auto line = [&](const std::string& text) { t += text + "\r\n"; };
  line("[Main]");
  line("opt_scr_full=0");
  line("opt_scr_width=" + std::to_string(kW));
  line("opt_scr_height=" + std::to_string(kH));
  line("opt_withoutborder=0");
  line("opt_scr_caption=kvwatch");
  line(std::string("opt_repeat=") + options.repeat);
  if (options.greyBars) line("opt_scr_hidercolor=" + std::to_string(kBarGrey));
  line("opt_pausewheninactive=0");
  line("opt_fcp=0");
  line("opt_logo=0");
  line("object TheEffect:AnEffect");
  line("time=" + std::to_string(kTransitionMs));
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
      line("time=" + std::to_string(kTransitionMs));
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
    line("    Color1=#E03020");
    line("    object K:KeyPoint");
    line("      Time=0");
    line("      Position=-45,0");
    line("    end");
    line("    object K:KeyPoint");
    line("      Time=" + std::to_string(std::min(slideMs, kMotionSlideMs)));
    line("      Position=45,0");
    line("    end");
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
  for (int k = 1; k <= slides; ++k) {
    auto data = MakeRef<TStringStream>(PhotoJpeg(width, height, k));
    std::u16string name;
    for (char c : PictureName(k)) name.push_back(char16_t(c));
    packer->Add(name, data.get(), kPackStored);
  }
  packer->Finish({});
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(out->Memory()), std::streamsize(out->GetSize()));
  std::printf("%s: %d slides of %dx%d\n", path.c_str(), slides, width, height);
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
                  WriteShow(dir + "/resize24.kvshow", kMotionSlides, kMotionSlideMs, true, 6000, 4000,
                            {"close", true}) &&
                  WriteShow(dir + "/soak12.kvshow", 24, kSoakSlideMs, true, 4000, 3000, {"repeat", true}) &&
                  WriteShow(dir + "/soaksmall.kvshow", 24, kSoakSlideMs, true, 640, 480, {"repeat", true});
  return ok ? 0 : 1;
}

// ---- watching -------------------------------------------------------------------------------

// One screenshot: when it was taken, a hash of the whole window and of the patch the slides'
// pictures are told apart by (above the box's path), and the patch's mean brightness.
struct TSample {
  double Ms = 0;
  uint64_t Frame = 0, Patch = 0;
  int Level = 0;
  char Kind = 0;  // the resize mode's judgement of the picture's place (Judge), 0 unjudged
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
  // wide: an X screen of kRootW x kRootH, screenshots of the window at its current size (the
  // resize and soak modes); switches go to the player after the show.
  TWatch(const std::string& player, const std::string& show, bool wide = false,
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
    std::vector<std::string> arguments = {"-exename", show};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    player_ = playertest::StartProgram(player, arguments,
                                       {{"DISPLAY", xvfb_->Name()},
                                        {"SDL_VIDEODRIVER", "x11"},
                                        {"SDL_AUDIODRIVER", "dummy"},
                                        {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                        {"KAV_TEST_INPUT", input_}},
                                       dir_);
  }
  ~TWatch() {
    if (player_.Pid > 0) {
      kill(player_.Pid, SIGKILL);
      waitpid(player_.Pid, nullptr, 0);
    }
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
    }
    if (!XShmGetImage(display_, DefaultRootWindow(display_), image_, wide_ ? 0 : left_, wide_ ? 0 : top_, AllPlanes))
      return false;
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
  void Resize(int width, int height) {
    XResizeWindow(display_, window_, unsigned(width), unsigned(height));
    XSync(display_, False);
    width_ = width;
    height_ = height;
  }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    if (write(fifo_, text.data(), text.size()) != ssize_t(text.size())) std::perror("kvwatch: input");
  }

  std::vector<TSample> samples_;

 private:
  std::string dir_, input_;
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

int Motion(const std::string& player, const std::string& show) {
  TWatch watch(player, show);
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
  const double showEnd = s[first].Ms + kMotionSlides * kMotionSlideMs - 1000;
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
  std::printf("motion startup_ms=%.0f frames=%zu frame_ms=%.1f longest_gap_ms=%.0f late_frames=%d gaps_over_100ms=%d "
              "gaps_over_100ms_at=%s dissolves=%zu dissolve_median_ms=%.0f dissolve_min_ms=%.0f dissolve_list=%s "
              "sample_median_ms=%.1f sample_max_ms=%.1f sampler_stalls=%d first_picture_monotonic_s=%.3f\n",
              startup, changes.size(), frame, Max(gaps), late, over100, longest.empty() ? "-" : longest.c_str(),
              dissolves.size(), Median(dissolves), dissolves.empty() ? 0 : *std::min_element(dissolves.begin(), dissolves.end()),
              dissolveList.empty() ? "-" : dissolveList.c_str(), Median(intervals), Max(intervals), stalls,
              // The monotonic clock's time of the first picture (steady_clock is CLOCK_MONOTONIC
              // here): the gaps' times in a profile taken with it (perf record -k CLOCK_MONOTONIC).
              std::chrono::duration<double>(watch.Start().time_since_epoch()).count() + startup / 1000);
  return dissolves.empty() ? 1 : 0;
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

// The window's sizes of a drag: the corner pulled out step by step, the window's shape moving
// away from the show's (bars come at the sides).
std::pair<int, int> DragSize(int step) { return {kW + 20 * step, kH + 6 * step}; }
constexpr int kDragSteps = 14, kDragStepMs = 600;

int Resize(const std::string& player, const std::string& show, bool still) {
  TWatch watch(player, show, true, {"-resize"});
  double startup = 0;
  if (!watch.Started() || !WaitFirstPicture(watch, startup)) {
    std::fprintf(stderr, "kvwatch: the show did not come up\n");
    return 1;
  }
  watch.JudgeShots();
  watch.Watch(1500, [](const TSample&) { return false; });  // the first slide settled
  struct TStep {
    double At = 0;
    size_t From = 0, To = 0;  // its screenshots
  };
  std::vector<TStep> steps;
  for (int k = 1; k <= kDragSteps && watch.Running(); ++k) {
    TStep step;
    step.From = watch.samples_.size();
    step.At = Ms(Clock::now() - watch.Start());
    if (!still) {
      const auto [w, h] = DragSize(k);
      watch.Resize(w, h);
    }
    watch.Watch(kDragStepMs, [](const TSample&) { return false; });
    step.To = watch.samples_.size();
    steps.push_back(step);
  }
  const std::vector<TSample>& s = watch.samples_;
  // Each step: the judgement at 0.05, 0.25 and 0.5 s after it; the screenshots judged wrong; the
  // time from which every screenshot of the step is right; the longest time the window's
  // picture stood unchanged.
  int wrongShots = 0, wrongSteps = 0;
  std::vector<double> rightAfter, gaps;
  for (size_t k = 0; k < steps.size(); ++k) {
    const TStep& step = steps[k];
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
    int wrong = 0;
    double right = 0;
    for (size_t i = step.From; i < step.To; ++i)
      if (s[i].Kind != 'R') {
        ++wrong;
        right = (i + 1 < step.To ? s[i + 1].Ms : s[i].Ms) - step.At;
      }
    std::string kinds;
    for (size_t i = step.From; i < step.To; ++i)
      if (kinds.empty() || kinds.back() != s[i].Kind) kinds += s[i].Kind;
    double gap = 0, last = step.At;
    for (size_t i = std::max<size_t>(step.From, 1); i < step.To; ++i)
      if (s[i].Frame != s[i - 1].Frame) {
        gap = std::max(gap, s[i].Ms - last);
        last = s[i].Ms;
      }
    gap = std::max(gap, step.At + kDragStepMs - last);
    wrongShots += wrong;
    wrongSteps += wrong > 0;
    rightAfter.push_back(right);
    gaps.push_back(gap);
    const auto [w, h] = still ? std::pair<int, int>{kW, kH} : DragSize(int(k) + 1);
    std::printf("step=%zu size=%dx%d at_50_250_500=%s sequence=%s wrong_shots=%d right_after_ms=%.0f gap_ms=%.0f\n",
                k + 1, w, h, at.c_str(), kinds.c_str(), wrong, right, gap);
  }
  std::printf("resize mode=%s steps=%zu wrong_shots=%d wrong_steps=%d right_after_median_ms=%.0f right_after_max_ms=%.0f "
              "gap_median_ms=%.0f gap_max_ms=%.0f\n",
              still ? "still" : "drag", steps.size(), wrongShots, wrongSteps, Median(rightAfter), Max(rightAfter),
              Median(gaps), Max(gaps));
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
  TWatch watch(player, show, true, {"-resize"});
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

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "shows") return MakeShows(args[1]);
  if (args.size() == 3 && args[0] == "motion") return Motion(args[1], args[2]);
  if (args.size() == 3 && args[0] == "keys") return Keys(args[1], args[2]);
  if (args.size() == 3 && args[0] == "memory") return Memory(args[1], args[2]);
  if ((args.size() == 3 || (args.size() == 4 && args[3] == "still")) && args[0] == "resize")
    return Resize(args[1], args[2], args.size() == 4);
  if (args.size() == 4 && args[0] == "soak" && std::atoi(args[3].c_str()) > 0)
    return Soak(args[1], args[2], std::atoi(args[3].c_str()));
  std::fprintf(stderr,
               "usage: kvwatch shows DIR\n"
               "       kvwatch motion|keys|memory PLAYER SHOW\n"
               "       kvwatch resize PLAYER SHOW [still]\n"
               "       kvwatch soak PLAYER SHOW MINUTES\n");
  return 2;
}
