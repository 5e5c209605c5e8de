// A form on the SDL2 backend with SDL's offscreen driver (the test environment sets it): the
// window is a real GL-capable display window and SDL's events reach the form.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "RoViz/Application2/winApplication.h"
#include "RoViz/Application2/winForms.h"
#include "RoViz/Win32/winCursors.h"
#include "platform/user/sdl_backend.h"

namespace {

// Passed to glGetString below; a non-null answer shows that the context made on the form's display
// window can answer GL calls.
constexpr uint32_t kGlVersion = 0x1F02;

// Counts close requests and logs each key as an (action, key) pair before passing both on to
// TOxForm, so the test can check that the close was asked once and that both F5 events reached the
// form in order.
class ClosingForm : public TOxForm {
 public:
  int closeQueries = 0;
  std::vector<std::pair<uint8_t, char16_t>> keys;
  void CloseQuery(int32_t& action) override {
    ++closeQueries;
    TOxForm::CloseQuery(action);  // hide
  }
  void KeyEvent(uint16_t keyState, char16_t& key, uint8_t action) override {
    keys.push_back({action, key});
    TOxForm::KeyEvent(keyState, key, action);
  }
};

// Ends the application when its form is hidden.
struct Ender {
  ClosingForm* form;
  TOxApplication* app;
  // Runs on the form's event fcVisible + 1, and calls Terminate once the close has hidden the
  // form; this is the normal way app->Run() returns in this test.
  void OnVisible(TRefObject*, uint32_t, intptr_t) {
    if (!form->Visible()) app->Terminate();
  }
};

// Reads lParam as a KBDLLHOOKSTRUCT and keeps its vkCode, so the test can check what the
// application-wide keyboard hook saw next to what the form got.
struct KeyWatcher {
  std::vector<win::DWORD> seen;
  void OnKey(win::WPARAM, win::LPARAM lParam, bool&) {
    seen.push_back(reinterpret_cast<const win::KBDLLHOOKSTRUCT*>(lParam)->vkCode);
  }
};

// If the push fails, ASSERT_EQ returns only from this void helper, so the test goes on and fails
// later on its expectations.
void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

// Sets state from type: SDL_KEYDOWN gives SDL_PRESSED, and any other type gives SDL_RELEASED. The
// windowID sends the event to the form's window.
SDL_Event Key(Uint32 type, Uint32 windowId, SDL_Keycode sym, SDL_Scancode scancode) {
  SDL_Event event{};
  event.type = type;
  event.key.windowID = windowId;
  event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.sym = sym;
  event.key.keysym.scancode = scancode;
  return event;
}

TEST(SdlFormTest, AFormOpensAGlWindowTakesKeysAndEndsTheApplicationOnClose) {
  std::string error;
  auto backend = win::SdlWindowBackend::Create(&error);
  ASSERT_TRUE(backend) << "SDL video did not start: " << error;
  // The backend is installed after the layer reset and before the Init calls, so the windows made
  // after this point, including the application's in Initialize, are SDL windows.
  win::ResetWindowLayer();
  win::SetWindowBackend(backend);
  InitGlobalWndAPI();
  InitHookManager();
  InitAppEventList();
  InitWinApplication();
  InitInputDecoding();
  InitCursors();
  InitWinForms();
  auto app = TRef<TOxApplication>(static_cast<TOxApplication*>(CreateApplication().detach()));
  app->Initialize();
  KeyWatcher watcher;
  // Added before any event is pushed, so the hook sees both F5 events.
  HookManager().AddKeyboardHook(TKeyboardHookHandler::Of<&KeyWatcher::OnKey>(&watcher));

  auto form = MakeRef<ClosingForm>();
  form->SetCaption(u"Offscreen form");
  // The rect {40, 30, 360, 270} gives a 320 by 240 window, which is checked against the SDL window
  // size below.
  form->SetBoundsRect(TRect{40, 30, 360, 270});
  form->SetShowInTaskbar(true);  // no owner: the window outlives the application's own
  form->SetBorderStyle(3);
  form->ShowNormal();
  // The controller's handle is the window-layer HWND, and the backend maps it to the SDL window
  // behind it.
  auto window = reinterpret_cast<win::HWND>(form->Controller()->GetHandle());
  SDL_Window* display = backend->DisplayWindow(window);
  ASSERT_NE(display, nullptr);
  const Uint32 flags = SDL_GetWindowFlags(display);
  EXPECT_TRUE(flags & SDL_WINDOW_OPENGL);
  EXPECT_FALSE(flags & SDL_WINDOW_HIDDEN);
  EXPECT_STREQ(SDL_GetWindowTitle(display), "Offscreen form");
  EXPECT_FALSE(flags & SDL_WINDOW_RESIZABLE);  // border style 3 keeps its size
  int width = 0, height = 0;
  SDL_GetWindowSize(display, &width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);

  // A GL context on the form's own window, as the 3D layer will make it.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  // The attributes above must be set before this call, which reads them when it makes the context.
  SDL_GLContext context = SDL_GL_CreateContext(display);
  ASSERT_NE(context, nullptr) << SDL_GetError();
  using TGetString = const unsigned char* (*)(uint32_t);
  // Fetched through SDL with the new context current, then called once to show that GL answers on
  // this window.
  auto getString = reinterpret_cast<TGetString>(SDL_GL_GetProcAddress("glGetString"));
  ASSERT_NE(getString, nullptr);
  EXPECT_NE(getString(kGlVersion), nullptr);
  // Deleted before the loop runs, so the close only has to deal with the window.
  SDL_GL_DeleteContext(context);

  Ender ender{form.get(), app.get()};
  form->Events()->Add(fcVisible + 1, TEventHandler::Of<&Ender::OnVisible>(&ender));
  const Uint32 id = SDL_GetWindowID(display);
  // All three events are queued before Run, so the loop handles them in order: key down, key up,
  // then the close, which asks the form and hides it, which in turn fires Ender.
  Push(Key(SDL_KEYDOWN, id, SDLK_F5, SDL_SCANCODE_F5));
  Push(Key(SDL_KEYUP, id, SDLK_F5, SDL_SCANCODE_F5));
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.windowID = id;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  Push(close);

  // A loop that does not end within a minute is a failure, not a hang.
  std::atomic<bool> ended{false}, timedOut{false};
  // Polls every 10 ms and stops when ended is set. If 60 seconds pass first, it records the
  // timeout and ends the loop itself.
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
      timedOut = true;
      app->Terminate();
    }
  });
  app->Run();
  // Set once Run has returned; the join then makes timedOut final before it is checked.
  ended = true;
  watchdog.join();
  EXPECT_FALSE(timedOut);

  // In the form and in the hook, both F5 events arrive as the same code, 0x74: first down, then
  // up.
  const std::vector<std::pair<uint8_t, char16_t>> expected = {{kaDown, 0x74}, {kaUp, 0x74}};
  EXPECT_EQ(form->keys, expected);
  EXPECT_EQ(watcher.seen, (std::vector<win::DWORD>{0x74, 0x74}));
  EXPECT_EQ(form->closeQueries, 1);
  EXPECT_FALSE(form->Visible());
  EXPECT_TRUE(win::IsWindow(window));  // hidden, not destroyed
  // The SDL window is hidden as well, which matches the form's state.
  EXPECT_TRUE(SDL_GetWindowFlags(display) & SDL_WINDOW_HIDDEN);

  // Built the same way as when it was added, so it matches that registration. It is removed while
  // watcher is still alive.
  HookManager().RemoveKeyboardHook(TKeyboardHookHandler::Of<&KeyWatcher::OnKey>(&watcher));
  form.reset();
  app.reset();
  DoneWinForms();
  DoneMultiTimer();
  DoneWinApplication();
  DoneHookManager();
  DoneGlobalWndAPI();
  win::ResetWindowLayer();
  win::SetWindowBackend(nullptr);
  backend.reset();
}

}  // namespace
