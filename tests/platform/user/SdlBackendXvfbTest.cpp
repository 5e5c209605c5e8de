// The SDL backend on a real X server: the test starts its own Xvfb (never the desktop of whoever
// runs it) and runs the window in a child process that names that server itself.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/user/presenter.h"
#include "platform/user/sdl_backend.h"
#include "support/FittedQuadrants.h"
#include "support/XvfbChildTest.h"

// Xlib last (SDL_syswm.h brings it in): its macros (None, Bool, Status) would clash with the
// headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Expose  // an event number there, a presenter's operation here

namespace {

// Polls until the condition holds, pumping the window layer's messages; false after a minute.
template <class Condition>
bool Until(Condition condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    win::MSG msg;
    while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageW(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A shown top-level window of the layer on the X server the parent named, with its presenter,
// and a connection of the test's own to that server.
struct OnX {
  std::shared_ptr<win::SdlWindowBackend> backend;
  win::HWND window = nullptr;
  std::shared_ptr<win::WindowPresenter> presenter;
  Display* x = nullptr;
  Display* layer = nullptr;  // the window layer's own connection
  Window shown = 0;  // the display window
  std::vector<std::pair<int, int>> moves;  // WM_MOUSEMOVE's client points
  std::function<void()> sizing;  // runs when the window hears of a new size (WM_SIZING)
  std::function<void()> sized;   // runs when the window has its new size (its WM_SIZE)
  win::FunctionProcedure procedure{[this](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
    if (m == win::WM_MOUSEMOVE) moves.emplace_back(int16_t(lp & 0xFFFF), int16_t(lp >> 16 & 0xFFFF));
    if (m == win::WM_SIZING && sizing) sizing();
    if (m == win::WM_SIZE && w == window && sized) sized();
    return win::DefWindowProcW(w, m, wp, lp);
  }};

  void Start() {
    const char* name = std::getenv(playertest::kXvfbDisplayVariable);
    CHILD_CHECK(name != nullptr, 2);
    setenv("DISPLAY", name, 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    std::string error;
    backend = win::SdlWindowBackend::Create(&error);
    CHILD_CHECK(backend != nullptr, 3);
    win::ResetWindowLayer();
    win::SetWindowBackend(backend);
    win::WNDCLASSW cls{};
    cls.lpfnWndProc = &procedure;
    cls.lpszClassName = u"XvfbTest";
    win::RegisterClassW(&cls);
    window = win::CreateWindowExW(0, u"XvfbTest", u"t", win::WS_CAPTION | win::WS_THICKFRAME, 40, 30, 200, 120,
                                  nullptr, nullptr, win::ProgramInstance(), nullptr);
    win::ShowWindow(window, win::SW_SHOWNORMAL);
    presenter = win::PresenterOf(window);
    CHILD_CHECK(presenter != nullptr, 4);
    x = XOpenDisplay(name);
    CHILD_CHECK(x != nullptr, 5);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    CHILD_CHECK(SDL_GetWindowWMInfo(backend->DisplayWindow(window), &info), 6);
    shown = info.info.x11.window;
    layer = info.info.x11.display;
  }

  // Gives the window a picture of one colour at its size and presents it.
  void Paint(int w, int h, uint32_t rgb) {
    std::vector<uint32_t> pixels(size_t(w) * h, 0xFF000000u | rgb);
    presenter->UpdateBacking(w, h, reinterpret_cast<const uint8_t*>(pixels.data()), int64_t(w) * 4,
                             {win::RECT{0, 0, w, h}});
    presenter->Present();
  }

  // The pixels of the display window on screen (its part within the screen) that are not rgb;
  // -1 when it cannot be read.
  int Off(int w, int h, uint32_t rgb) {
    XSync(x, False);
    int left = 0, top = 0;
    Window child = 0;
    XTranslateCoordinates(x, shown, DefaultRootWindow(x), 0, 0, &left, &top, &child);
    w = std::min(w, DisplayWidth(x, DefaultScreen(x)) - left);
    h = std::min(h, DisplayHeight(x, DefaultScreen(x)) - top);
    XImage* image = XGetImage(x, DefaultRootWindow(x), left, top, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return -1;
    int off = 0;
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < w; ++i) off += (XGetPixel(image, i, y) & 0xFFFFFF) != rgb;
    XDestroyImage(image);
    return off;
  }

  // Gives the window (as its own panel, or the panel named) a kept frame of w x h in four flat
  // quadrants, the fill beside it, and presents it. Graphics lock taken (recursively where the caller holds it).
  void PaintQuadrants(int w, int h, const uint32_t (&quadrants)[4], uint32_t fill, win::HWND panel = nullptr) {
    if (!panel) panel = window;
    std::lock_guard<win::GraphicsLock> guard(win::TheGraphicsLock());
    CHILD_CHECK(presenter->MakeCurrent(), 7);
    presenter->SetPanelFill(panel, fill);
    const GLuint texture = presenter->KeptFrame(panel, w, h);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glEnable(GL_SCISSOR_TEST);
    for (int q = 0; q < 4; ++q) {
      // Texture rows count from the top of the panel.
      const int left = q % 2 ? w / 2 : 0, top = q / 2 ? h / 2 : 0;
      glScissor(left, top, q % 2 ? w - w / 2 : w / 2, q / 2 ? h - h / 2 : h / 2);
      glClearColor(float(quadrants[q] >> 16 & 0xFF) / 255, float(quadrants[q] >> 8 & 0xFF) / 255,
                   float(quadrants[q] & 0xFF) / 255, 1);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    CHILD_CHECK(presenter->Present(), 8);
  }

  // The display window's pixels on screen against a frame of four quadrants of frameW x frameH
  // scaled into w x h whole, its shape kept, centred, the fill beside it: the pixels that differ
  // (those within 2 of an edge left out: filtering, rounding); -1 when they cannot be read.
  int OffFromQuadrants(int w, int h, int frameW, int frameH, const uint32_t (&quadrants)[4], uint32_t fill) {
    XSync(x, False);
    int left = 0, top = 0;
    Window child = 0;
    XTranslateCoordinates(x, shown, DefaultRootWindow(x), 0, 0, &left, &top, &child);
    XImage* image = XGetImage(x, DefaultRootWindow(x), left, top, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return -1;
    const int off = playertest::OffFromFittedQuadrants(w, h, frameW, frameH, quadrants, fill, 2, 3, [&](int i, int y) {
      return uint32_t(XGetPixel(image, i, y));
    });
    XDestroyImage(image);
    return off;
  }

  // The X window the presenter's context draws into, and its size.
  struct Drawable {
    Window id = 0;
    unsigned width = 0, height = 0;
  };
  Drawable GlDrawable() {
    Drawable d;
    std::lock_guard<win::GraphicsLock> guard(win::TheGraphicsLock());
    if (!presenter->MakeCurrent()) return d;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* current = SDL_GL_GetCurrentWindow();
    if (!current || !SDL_GetWindowWMInfo(current, &info)) return d;
    d.id = info.info.x11.window;
    Window root = 0;
    int px = 0, py = 0;
    unsigned border = 0, depth = 0;
    XGetGeometry(x, d.id, &root, &px, &py, &d.width, &d.height, &border, &depth);
    return d;
  }
};

// Resized by the X server (as a window manager's drag does), the window shows its new picture
// at its new size after one present, and the drawable its GL context draws into keeps its size:
// a drawable made again at each step costs software GL a slow first present at every size, and
// the server shows the old picture in the corner meanwhile. Only a window made larger than the
// screen (640 x 480 here) makes it grow.
TEST(SdlBackendXvfbTest, DISABLED_ResizeChild) {
  OnX on;
  on.Start();
  const struct Step {
    int width, height;
    uint32_t rgb;
  } steps[] = {{200, 120, 0xC02020}, {260, 150, 0x20C040}, {330, 190, 0x2040D0}, {240, 200, 0xE0C020},
               {150, 90, 0x30A0A0}, {700, 520, 0xA030A0}};
  OnX::Drawable first;
  int code = 10;
  for (const Step& s : steps) {
    if (s.width != 200 || s.height != 120) {
      XResizeWindow(on.x, on.shown, unsigned(s.width), unsigned(s.height));
      XSync(on.x, False);
    }
    CHILD_CHECK(Until([&] {
                  win::RECT r{};
                  win::GetWindowRect(on.window, &r);
                  return r.right - r.left == s.width && r.bottom - r.top == s.height;
                }),
                code);
    on.Paint(s.width, s.height, s.rgb);
    CHILD_CHECK(Until([&] { return on.Off(s.width, s.height, s.rgb) == 0; }), code + 1);
    const OnX::Drawable d = on.GlDrawable();
    CHILD_CHECK(d.id != 0, code + 2);
    if (!first.id) first = d;
    const bool fits = s.width <= 640 && s.height <= 480;
    CHILD_CHECK(d.id == first.id && (!fits || (d.width == first.width && d.height == first.height)), code + 3);
    // The drawable covers the window (it shows through the window's whole size).
    CHILD_CHECK(int(d.width) >= s.width && int(d.height) >= s.height, code + 4);
    code += 10;
  }
  XCloseDisplay(on.x);
  std::_Exit(0);
}

// Pointer motion the X server reports in the window reaches the window at its client point,
// and an uncovered window is drawn again.
TEST(SdlBackendXvfbTest, DISABLED_InputAndExposeChild) {
  OnX on;
  on.Start();
  on.Paint(200, 120, 0xC02020);
  CHILD_CHECK(Until([&] { return on.Off(200, 120, 0xC02020) == 0; }), 10);
  for (const std::pair<int, int>& point : {std::pair<int, int>{25, 35}, {150, 90}}) {
    XWarpPointer(on.x, 0, on.shown, 0, 0, 0, 0, point.first, point.second);
    XSync(on.x, False);
    CHILD_CHECK(Until([&] { return !on.moves.empty() && on.moves.back() == point; }), 11);
  }
  // Another window over it, then gone: the server's exposure draws it again.
  const int presents = on.presenter->PresentCount();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0xFFFFFF;
  int left = 0, top = 0;
  Window child = 0;
  XTranslateCoordinates(on.x, on.shown, DefaultRootWindow(on.x), 0, 0, &left, &top, &child);
  const Window cover = XCreateWindow(on.x, DefaultRootWindow(on.x), left + 20, top + 20, 100, 60, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(on.x, cover);
  XSync(on.x, False);
  CHILD_CHECK(Until([&] { return on.Off(200, 120, 0xC02020) > 0; }), 12);
  XDestroyWindow(on.x, cover);
  XSync(on.x, False);
  CHILD_CHECK(Until([&] { return on.presenter->PresentCount() > presents && on.Off(200, 120, 0xC02020) == 0; }), 13);
  XCloseDisplay(on.x);
  std::_Exit(0);
}

// Another thread holding the graphics lock (a frame under way), while the X server resizes the window:
// a frame drawn for the size before is never left at its old size in the corner of the new one.
// The window shows its last picture scaled into the new size, shape kept, centred, the bars in the
// fill, while the lock is still held, and before the window hears of the new size: also after a
// second quick step (the scaled picture scaled again), after a present at the new size made
// under the lock (that picture is the one scaled at the next step, never the one before it), and
// while that thread presents frame after frame.
TEST(SdlBackendXvfbTest, DISABLED_ResizeWhileLockedChild) {
  OnX on;
  on.Start();
  constexpr uint32_t kFill = 0x808080;
  constexpr uint32_t kFirst[4] = {0xD03020, 0x20A040, 0x3050D0, 0xE0E040};
  constexpr uint32_t kSecond[4] = {0x40E0E0, 0xE040C0, 0xF0A020, 0x204060};
  on.PaintQuadrants(200, 120, kFirst, kFill);
  CHILD_CHECK(Until([&] { return on.OffFromQuadrants(200, 120, 200, 120, kFirst, kFill) == 0; }), 10);

  // A thread of its own holds the lock and runs what it is given under it.
  std::mutex m;
  std::condition_variable changed;
  std::function<void()> task;
  bool held = false, release = false, done = false;
  auto holder = [&] {
    std::lock_guard<win::GraphicsLock> guard(win::TheGraphicsLock());
    std::unique_lock<std::mutex> lock(m);
    held = true;
    changed.notify_all();
    for (;;) {
      changed.wait(lock, [&] { return release || task; });
      if (task) {
        task();
        task = nullptr;
        done = true;
        changed.notify_all();
        continue;
      }
      break;
    }
  };
  auto hold = [&] {
    std::thread t(holder);
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return held; });
    return t;
  };
  auto letGo = [&](std::thread& t) {
    {
      std::lock_guard<std::mutex> lock(m);
      release = true;
    }
    changed.notify_all();
    t.join();
    held = release = false;
  };
  auto resize = [&](int w, int h) {
    XResizeWindow(on.x, on.shown, unsigned(w), unsigned(h));
    XSync(on.x, False);
  };

  std::thread first = hold();
  const struct Step {
    int width, height;
  } steps[] = {{300, 150}, {360, 160}};
  int code = 20;
  for (const Step& s : steps) {
    // The scaled picture is there before the window hears of the size (what the window does then
    // may take long): the window layer's requests so far are done when the screen is read.
    int offWhenHeard = -1;
    on.sizing = [&] {
      XSync(on.layer, False);
      offWhenHeard = on.OffFromQuadrants(s.width, s.height, 200, 120, kFirst, kFill);
    };
    resize(s.width, s.height);
    CHILD_CHECK(Until([&] { return on.OffFromQuadrants(s.width, s.height, 200, 120, kFirst, kFill) == 0; }), code);
    CHILD_CHECK(offWhenHeard == 0, code + 1);
    on.sizing = nullptr;
    code += 2;
  }
  letGo(first);
  // The present the expose could not run comes once the lock is free: the same picture, by GL.
  const int presents = on.presenter->PresentCount();
  CHILD_CHECK(Until([&] {
                return on.presenter->PresentCount() > presents &&
                       on.OffFromQuadrants(360, 160, 200, 120, kFirst, kFill) == 0;
              }),
              30);

  // A present at the new size under the lock, then the next step scales that picture.
  std::thread second = hold();
  {
    std::unique_lock<std::mutex> lock(m);
    done = false;
    task = [&] { on.PaintQuadrants(360, 160, kSecond, kFill); };
    changed.notify_all();
    changed.wait(lock, [&] { return done; });
  }
  CHILD_CHECK(Until([&] { return on.OffFromQuadrants(360, 160, 360, 160, kSecond, kFill) == 0; }), 31);
  resize(420, 170);
  CHILD_CHECK(Until([&] { return on.OffFromQuadrants(420, 170, 360, 160, kSecond, kFill) == 0; }), 32);
  // Presents one after the other under the lock (a drawing thread's frames) while the window is
  // resized: each step shows the frame fitted into it, by the X server or by a present.
  std::atomic<bool> streaming{true};
  {
    std::lock_guard<std::mutex> lock(m);
    done = false;
    task = [&] {
      while (streaming) on.presenter->Present();
    };
  }
  changed.notify_all();
  code = 33;
  for (const Step& s : {Step{460, 190}, Step{520, 200}, Step{560, 230}}) {
    resize(s.width, s.height);
    CHILD_CHECK(Until([&] { return on.OffFromQuadrants(s.width, s.height, 360, 160, kSecond, kFill) == 0; }), code++);
  }
  streaming = false;
  {
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return done; });
  }
  letGo(second);
  XCloseDisplay(on.x);
  std::_Exit(0);
}

// A frame presented after the X server resized the window and before anything read the resize
// (a drawing thread's next frame while the application thread is busy elsewhere) is laid out for
// the size the window has: the picture scaled into it whole, never at the size before in the
// corner.
TEST(SdlBackendXvfbTest, DISABLED_PresentBeforeTheResizeIsReadChild) {
  OnX on;
  on.Start();
  constexpr uint32_t kFill = 0x808080;
  constexpr uint32_t kQuadrants[4] = {0xD03020, 0x20A040, 0x3050D0, 0xE0E040};
  on.PaintQuadrants(200, 120, kQuadrants, kFill);
  CHILD_CHECK(Until([&] { return on.OffFromQuadrants(200, 120, 200, 120, kQuadrants, kFill) == 0; }), 10);
  int code = 11;
  for (const auto& [w, h] : {std::pair<int, int>{300, 150}, {340, 260}}) {
    XResizeWindow(on.x, on.shown, unsigned(w), unsigned(h));
    XSync(on.x, False);
    // No message is pumped: neither SDL nor the window layer has read the resize.
    CHILD_CHECK(on.presenter->Present(), code);
    XSync(on.layer, False);
    CHILD_CHECK(on.OffFromQuadrants(w, h, 200, 120, kQuadrants, kFill) == 0, code + 1);
    code += 2;
  }
  XCloseDisplay(on.x);
  std::_Exit(0);
}

// A present while the window layer follows a resize, the window already at its new size and its
// panel not yet (a form lays out its children when it hears of its size), draws the layout as it
// stood before, scaled into the window; once the layer has followed, the new layout 1:1.
TEST(SdlBackendXvfbTest, DISABLED_PresentWhileTheLayoutFollowsChild) {
  OnX on;
  on.Start();
  constexpr uint32_t kFill = 0x808080;
  constexpr uint32_t kQuadrants[4] = {0xD03020, 0x20A040, 0x3050D0, 0xE0E040};
  const win::HWND panel = win::CreateWindowExW(0, u"XvfbTest", u"p", win::WS_CHILD | win::WS_VISIBLE, 0, 0, 200, 120,
                                               on.window, nullptr, win::ProgramInstance(), nullptr);
  CHILD_CHECK(panel != nullptr, 10);
  on.PaintQuadrants(200, 120, kQuadrants, kFill, panel);
  CHILD_CHECK(Until([&] { return on.OffFromQuadrants(200, 120, 200, 120, kQuadrants, kFill) == 0; }), 11);
  int offWhileFollowing = -1;
  on.sized = [&] {
    win::RECT r{};
    win::GetWindowRect(on.window, &r);
    if (r.right - r.left != 300) return;
    on.presenter->Present();
    XSync(on.layer, False);
    offWhileFollowing = on.OffFromQuadrants(300, 150, 200, 120, kQuadrants, kFill);
    win::SetWindowPos(panel, nullptr, 0, 0, 300, 150, win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  };
  XResizeWindow(on.x, on.shown, 300, 150);
  XSync(on.x, False);
  CHILD_CHECK(Until([&] { return offWhileFollowing >= 0; }), 12);
  CHILD_CHECK(offWhileFollowing == 0, 13);
  on.sized = nullptr;
  on.PaintQuadrants(300, 150, kQuadrants, kFill, panel);
  XSync(on.layer, False);
  CHILD_CHECK(on.OffFromQuadrants(300, 150, 300, 150, kQuadrants, kFill) == 0, 14);
  XCloseDisplay(on.x);
  std::_Exit(0);
}

// A window made smaller in a drag shows its last frame scaled into the smaller size while
// another thread holds the graphics lock (a frame under way), not the part of it that the
// smaller window leaves: the frame was kept whole in the X server when it was shown.
TEST(SdlBackendXvfbTest, DISABLED_ShrinkWhileLockedChild) {
  OnX on;
  on.Start();
  constexpr uint32_t kFill = 0x808080;
  constexpr uint32_t kQuadrants[4] = {0xD03020, 0x20A040, 0x3050D0, 0xE0E040};
  // The drag's first step, then a frame at its size.
  XResizeWindow(on.x, on.shown, 260, 150);
  XSync(on.x, False);
  CHILD_CHECK(Until([&] {
                win::RECT r{};
                win::GetWindowRect(on.window, &r);
                return r.right - r.left == 260 && r.bottom - r.top == 150;
              }),
              10);
  on.PaintQuadrants(260, 150, kQuadrants, kFill);
  CHILD_CHECK(Until([&] { return on.OffFromQuadrants(260, 150, 260, 150, kQuadrants, kFill) == 0; }), 11);
  std::mutex m;
  std::condition_variable changed;
  bool held = false, release = false;
  std::thread holder([&] {
    std::lock_guard<win::GraphicsLock> guard(win::TheGraphicsLock());
    std::unique_lock<std::mutex> lock(m);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return held; });
  }
  XResizeWindow(on.x, on.shown, 200, 100);
  XSync(on.x, False);
  const bool scaled = Until([&] { return on.OffFromQuadrants(200, 100, 260, 150, kQuadrants, kFill) == 0; });
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  changed.notify_all();
  holder.join();
  CHILD_CHECK(scaled, 12);
  XCloseDisplay(on.x);
  std::_Exit(0);
}

TEST(SdlBackendXvfbTest, AResizedWindowShowsItsNewSizeThroughADrawableThatKeepsItsSize) {
  playertest::ExpectChildPassesOnXvfb("SdlBackendXvfbTest.DISABLED_ResizeChild");
}

TEST(SdlBackendXvfbTest, AResizeWhileAFrameIsUnderWayShowsTheLastPictureScaledIntoTheNewSize) {
  playertest::ExpectChildPassesOnXvfb("SdlBackendXvfbTest.DISABLED_ResizeWhileLockedChild");
}

TEST(SdlBackendXvfbTest, AFramePresentedBeforeTheWindowHeardOfAResizeIsLaidOutForTheNewSize) {
  playertest::ExpectChildPassesOnXvfb("SdlBackendXvfbTest.DISABLED_PresentBeforeTheResizeIsReadChild");
}

TEST(SdlBackendXvfbTest, APresentWhileTheWindowLayerFollowsAResizeDrawsTheLayoutBeforeIt) {
  playertest::ExpectChildPassesOnXvfb("SdlBackendXvfbTest.DISABLED_PresentWhileTheLayoutFollowsChild");
}

TEST(SdlBackendXvfbTest, AWindowMadeSmallerInADragShowsItsLastFrameScaledWhileAFrameIsUnderWay) {
  playertest::ExpectChildPassesOnXvfb("SdlBackendXvfbTest.DISABLED_ShrinkWhileLockedChild");
}

TEST(SdlBackendXvfbTest, PointerMotionReachesTheWindowAndAnUncoveredWindowIsDrawnAgain) {
  playertest::ExpectChildPassesOnXvfb("SdlBackendXvfbTest.DISABLED_InputAndExposeChild");
}

}  // namespace
