// A frame form on a real X server: the test starts its own Xvfb (never the desktop of whoever
// runs it) and runs the form in a child process that names that server itself. Never skipped:
// without Xvfb or GL on it the test fails.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Application2/winForms.h"
#include "RoViz/Composite/FrameTestSupport.h"
#include "RoViz/Win32/winCursors.h"
#include "RoViz/Win32/winFrameForms.h"
#include "RoViz/Win32/winInput.h"
#include "platform/user/monitors.h"
#include "platform/user/presenter.h"
#include "platform/user/sdl_backend.h"
#include "platform/user/sysparams.h"
#include "support/ChildProcess.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Expose  // an event number there, a presenter's operation here

namespace {

constexpr const char* kDisplayVariable = "KAV_TEST_XVFB_DISPLAY";
constexpr uint32_t kFace = 0xD4D0C8;

struct Fill {
  TRect rect;
  uint32_t colour;
};

// The colour the form should show at a client point.
uint32_t Expected(const std::vector<Fill>& fills, int32_t x, int32_t y) {
  uint32_t colour = kFace;
  for (const Fill& f : fills)
    if (x >= f.rect.left && y >= f.rect.top && x < f.rect.right && y < f.rect.bottom) colour = f.colour;
  return colour;
}

// Pixels of the screen rectangle that differ from the fills.
int Mismatches(Display* display, const win::RECT& onScreen, const std::vector<Fill>& fills) {
  const int w = onScreen.right - onScreen.left, h = onScreen.bottom - onScreen.top;
  XImage* image = XGetImage(display, DefaultRootWindow(display), onScreen.left, onScreen.top, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image) return -1;
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bad += (XGetPixel(image, x, y) & 0xFFFFFF) != Expected(fills, x, y);
  XDestroyImage(image);
  return bad;
}

// Recolours its control when clicked.
class Recolour : public TFrameEventHandler {
 public:
  explicit Recolour(TTestControl* control) : control_(control) {}
  void HandleEvent(TRefObject*, int32_t, intptr_t parameter) override {
    auto* mouse = reinterpret_cast<TFrameMouseData*>(parameter);
    if (mouse->Action != TFrameMouseData::kDown) return;
    control_->Color = 0xFFE0A000;
    control_->InvalidateAll();
  }

 private:
  TTestControl* control_;
};

// The child's checks end it with a code of their own.
#define CHILD_CHECK(condition, code) \
  do {                               \
    if (!(condition)) {              \
      std::fprintf(stderr, "child check %d failed: %s\n", code, #condition); \
      std::_Exit(code);              \
    }                                \
  } while (0)

TEST(FrameFormXvfbTest, DISABLED_Child) {
  const char* name = std::getenv(kDisplayVariable);
  CHILD_CHECK(name != nullptr, 2);
  setenv("DISPLAY", name, 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  std::string error;
  auto backend = win::SdlWindowBackend::Create(&error);
  CHILD_CHECK(backend != nullptr, 3);
  win::ResetWindowLayer();
  win::SetWindowBackend(backend);
  win::UseSdlDisplayMonitors();
  InitGlobalWndAPI();
  InitHookManager();
  InitAppEventList();
  InitWinApplication();
  InitInputDecoding();
  InitCursors();
  InitWinForms();
  auto app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
  app->Initialize();
  InitFrameControls();
  InitFrameForms();
  InitMouseCursors();
  InitWinFrames();
  InitControlThemes();
  InitWinControlStyles();
  InitWinFrameForms();
  InitWinFrameDrawDevice();

  TRef<TFrameForm> frameForm = CreateFrameForm(FormStyle(0));
  TWinForm* form = static_cast<TWinFrameForm*>(frameForm.get())->WinForm();
  form->SetBoundsRect(TRect{40, 30, 240, 180});
  std::vector<Fill> fills = {{{10, 10, 70, 60}, 0xC02020}, {{90, 20, 180, 80}, 0x20C020}, {{30, 90, 150, 140}, 0x2020C0}};
  std::vector<TTestControl*> controls;
  for (const Fill& f : fills) {
    auto* c = new TTestControl(form->RootControl()->CreateChildFrame(), "fill");
    c->AfterConstruction();
    c->SetPosition(f.rect.left, f.rect.top);
    c->AdjustSize(f.rect.right - f.rect.left, f.rect.bottom - f.rect.top);
    c->Color = 0xFF000000u | f.colour;
    controls.push_back(c);
  }
  auto recolour = MakeRef<Recolour>(controls[1]);
  controls[1]->GetEvents()->Add(11, recolour.get());
  frameForm->SetVisible(true);
  win::HWND window = form->Handle();

  Display* display = XOpenDisplay(name);
  CHILD_CHECK(display != nullptr, 4);
  auto settle = [&](const std::vector<Fill>& expected) {
    int bad = -1;
    for (int i = 0; i < 100 && bad != 0; ++i) {
      win::MSG msg;
      while (win::PeekMessageW(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        win::TranslateMessage(&msg);
        win::DispatchMessageW(&msg);
      }
      if (auto presenter = win::PresenterOf(window)) presenter->Expose();
      XSync(display, False);
      win::RECT r{};
      win::GetWindowRect(window, &r);
      bad = Mismatches(display, r, expected);
      if (bad != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return bad;
  };
  CHILD_CHECK(settle(fills) == 0, 5);

  // A click pushed as an SDL event recolours the middle control; the rest stays.
  SDL_Event event{};
  event.type = SDL_MOUSEBUTTONDOWN;
  event.button.windowID = SDL_GetWindowID(backend->DisplayWindow(window));
  event.button.button = SDL_BUTTON_LEFT;
  event.button.state = SDL_PRESSED;
  event.button.clicks = 1;
  event.button.x = 100;
  event.button.y = 30;
  CHILD_CHECK(SDL_PushEvent(&event) == 1, 6);
  event.type = SDL_MOUSEBUTTONUP;
  event.button.state = SDL_RELEASED;
  CHILD_CHECK(SDL_PushEvent(&event) == 1, 7);
  fills[1].colour = 0xE0A000;
  CHILD_CHECK(settle(fills) == 0, 8);
  XCloseDisplay(display);
  std::_Exit(0);
}

// Starts Xvfb on a free display number; answers its pid (0 when it did not come up).
pid_t StartXvfb(std::string& name) {
  for (int n = 150; n < 200; ++n) {
    const std::string number = std::to_string(n);
    std::string socket("/tmp/.X11-unix/X"), lock("/tmp/.X");
    socket.append(number);
    lock.append(number).append("-lock");
    struct stat info;
    if (stat(socket.c_str(), &info) == 0 || stat(lock.c_str(), &info) == 0) continue;
    name = std::string(":").append(number);
    std::vector<std::string> args = {"Xvfb", name, "-nolisten", "tcp", "-screen", "0", "640x480x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return 0;
    for (int i = 0; i < 100; ++i) {
      if (stat(socket.c_str(), &info) == 0) return pid;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) break;  // lost the race for this number
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  return 0;
}

TEST(FrameFormXvfbTest, AFormWithThreeControlsMatchesOnScreenAndAClickRecoloursOne) {
  std::string name;
  const pid_t xvfb = StartXvfb(name);
  ASSERT_GT(xvfb, 0) << "Xvfb did not start";
  const std::string errors = ::testing::TempDir() + "xvfb-child.txt";
  const int status = SpawnChildTest("FrameFormXvfbTest.DISABLED_Child", {{kDisplayVariable, name}}, errors);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  std::string log;
  if (FILE* f = std::fopen(errors.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, f)) log += buffer;
    std::fclose(f);
  }
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
}

}  // namespace
