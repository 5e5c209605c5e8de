/*
 * Reads newline-ended test commands from a non-blocking pipe named by the environment and replays
 * them as pointer, key, seek or leak actions on the main window. StartFromEnvironment opens the
 * pipe and makes a TTestInput, whose timer calls Poll. Poll drains the pipe into pending_, splits
 * off complete lines and tries each parser in turn. Dispose stops the timer and closes the
 * descriptor.
 */
#include "Kav/KavViewer/KavTestInput.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Kav/KavViewer/MainUnit.h"
#include "KavLib2/KavViewer/oxKavShowViewer.h"
#include "RoViz/Application2/oxForms.h"
#include "RoViz/oxStream.h"
#include "RoViz/oxTimer2.h"
#include "platform/user/sdl_backend.h"

namespace {

// A line longer than this is no command: it is dropped rather than kept growing.
constexpr size_t kMaxLine = 256;

void* volatile gLastLeaked = nullptr;

// The "leak" command: a stream of ours made and forgotten, its address wiped so that nothing
// keeps it reachable; the sanitizer build's leak check must report it at exit.
[[gnu::noinline]] void LeakAStreamOnPurpose() {
  TMemoryStream* stream = MakeRef<TMemoryStream>().detach();
  stream->WriteBuf("leaked on purpose", 17);
  gLastLeaked = stream;
  gLastLeaked = nullptr;
}

}  // namespace

bool ParseTestPointerCommand(const std::string& line, TTestPointerCommand& command) {
  std::istringstream in(line);
  std::string verb;
  long x = 0, y = 0;
  // Fails on a missing verb or a coordinate that is not a number, e.g. "move 10"; the next step
  // rejects trailing tokens such as "move 1 2 3".
  if (!(in >> verb >> x >> y)) return false;
  std::string rest;
  if (in >> rest) return false;
  // command is written only after every check, so a failed parse leaves it as it was; "down 120
  // -5" gives Kind 1, X 120, Y -5.
  if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return false;
  if (verb == "move")
    command.Kind = 0;
  else if (verb == "down")
    command.Kind = 1;
  else if (verb == "up")
    command.Kind = 2;
  else
    return false;
  command.X = int32_t(x);
  command.Y = int32_t(y);
  return true;
}

bool ParseTestTimeCommand(const std::string& line, int32_t& ms) {
  std::istringstream in(line);
  std::string verb;
  long long t = 0;
  if (!(in >> verb >> t) || verb != "time") return false;
  std::string rest;
  if (in >> rest) return false;
  // Negative times and times above INT32_MAX, e.g. 3000000000, are rejected; a number too large
  // for long long already fails the extraction.
  if (t < 0 || t > INT32_MAX) return false;
  ms = int32_t(t);
  return true;
}

bool ParseTestKeyCommand(const std::string& line, std::string& name) {
  std::istringstream in(line);
  std::string verb, rest;
  // Names are single tokens, so a name containing a space is rejected by the trailing-token check;
  // name may be overwritten even when false is returned.
  if (!(in >> verb >> name) || verb != "key") return false;
  return !(in >> rest);
}

bool PushTestKey(win::SdlWindowBackend& backend, win::HWND window, const std::string& name) {
  const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
  SDL_Window* display = backend.DisplayWindow(window);
  if (key == SDLK_UNKNOWN || !display) return false;
  SDL_Event event{};
  event.key.windowID = SDL_GetWindowID(display);
  event.key.keysym.sym = key;
  event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  // The current modifier state goes with both events, so a held Shift applies to the injected key.
  event.key.keysym.mod = SDL_GetModState();
  for (const bool down : {true, false}) {
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    // A failed push of the press returns before the release is pushed.
    if (SDL_PushEvent(&event) != 1) return false;
  }
  return true;
}

TRef<TTestInput> TTestInput::StartFromEnvironment(std::shared_ptr<win::SdlWindowBackend> backend, TOxForm* form) {
  const char* path = std::getenv(kTestInputVariable);
  // An empty value counts as unset.
  if (!path || !*path || !backend || !form) return {};
  // Non-blocking: the pipe opens without a writer, and a read never holds the message loop.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "kavviewer: the test input \"%s\" does not open\n", path);
    return {};
  }
  return MakeRef<TTestInput>(std::move(backend), form, fd);
}

TTestInput::TTestInput(std::shared_ptr<win::SdlWindowBackend> backend, TOxForm* form, int fd)
    : backend_(std::move(backend)), form_(form), fd_(fd) {
  TTimerFactory factory = GetTimerFactory();
  if (!factory) return;
  timer_ = factory();
  timer_->SetInterval(kPollMs);
  timer_->SetOnTimer(TTimerMethod::Of<&TTestInput::Poll>(this));
  timer_->SetEnabled(true);
}

void TTestInput::Dispose() {
  if (timer_) {
    timer_->SetEnabled(false);
    timer_.reset();
  }
  // Resetting fd_ to -1 makes a second Dispose skip the close.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  Parent::Dispose();
}

void TTestInput::Poll(TRefObject*) {
  char buffer[512];
  for (;;) {
    // Reads until the pipe is empty, so every chunk written since the last tick is handled in this
    // one.
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;  // nothing waiting, or no writer at the moment
    pending_.append(buffer, size_t(n));
  }
  // The window handle is taken once per tick and used by every command of that tick.
  auto window = reinterpret_cast<win::HWND>(form_->Controller()->GetHandle());
  size_t end;
  // Complete lines are handled in arrival order; a line no parser accepts is dropped.
  while ((end = pending_.find('\n')) != std::string::npos) {
    TTestPointerCommand command;
    int32_t ms = 0;
    std::string key;
    const std::string line = pending_.substr(0, end);
    if (ParseTestPointerCommand(line, command)) {
      backend_->InjectPointer(window, command.Kind, command.X, command.Y);
    } else if (ParseTestTimeCommand(line, ms)) {
      auto* main = dynamic_cast<TMainForm*>(form_);
      // Ignored unless the form is the main form and has a viewer.
      if (main && main->Viewer()) main->Viewer()->SetPositionAndPause(ms, true);
    } else if (ParseTestKeyCommand(line, key)) {
      PushTestKey(*backend_, window, key);
    } else if (line == "leak") {
      LeakAStreamOnPurpose();
    }
    pending_.erase(0, end + 1);
  }
  // Only an unended remainder is left here; past kMaxLine, e.g. 300 bytes with no newline, it is
  // dropped, and the bytes that follow start a fresh line.
  if (pending_.size() > kMaxLine) pending_.clear();
}
