// Pointer input for end-to-end tests. When the environment variable KAV_TEST_INPUT names a
// pipe (a FIFO the test made), the player reads commands from it on the application thread,
// every 10 ms, and hands them to the window layer as real input of the main window:
//
//   move X Y    the pointer goes to (X, Y) in the window's client area (SDL warps it, so on X
//               the system pointer goes there too and no real motion disagrees)
//   down X Y    the left button goes down at (X, Y)
//   up X Y      the left button comes up at (X, Y)
//
//   time T      the show pauses and stands at T ms of show time (the paused jump of the
//               viewer, as a go-to-time action of a paused show makes it)
//
//   key NAME    a press and a release of the key SDL calls NAME ("Right", "Space", "Escape",
//               "A"), as key events of the main window's display window: the next pump of the
//               window layer translates them like keys typed on the keyboard
//
//   leak        an object of the player is made and never freed (the sanitizer build's leak
//               check must report it at exit)
//
// one command a line, coordinates and times in decimal. The layer translates them like any other input:
// window messages, and its GetCursorPos follows them. Lines that are not a command are ignored.
// Without the variable nothing is opened and nothing runs; a name that does not open is
// reported on standard error and the player plays on without test input.
//
// Application thread only.
#pragma once

#include <memory>
#include <string>

#include "RoViz/Win32/SysObj2.h"

class TOxForm;
class TCustomTimer;
namespace win {
class SdlWindowBackend;
struct HWND__;
using HWND = HWND__*;
}

inline constexpr const char* kTestInputVariable = "KAV_TEST_INPUT";

// One command of the pipe: kind 0 move, 1 press, 2 release. False for a line that is none.
struct TTestPointerCommand {
  int32_t Kind = 0;
  int32_t X = 0, Y = 0;
};
bool ParseTestPointerCommand(const std::string& line, TTestPointerCommand& command);
// The "time T" command: T in ms, 0 up to INT32_MAX. False for a line that is none.
bool ParseTestTimeCommand(const std::string& line, int32_t& ms);

// The "key NAME" command: the key's name, as SDL names keys. False for a line that is none.
bool ParseTestKeyCommand(const std::string& line, std::string& name);
// Pushes a press and a release of the named key as key events of the window's display window.
// False for a name SDL does not know or a window without a display window. Application thread.
bool PushTestKey(win::SdlWindowBackend& backend, win::HWND window, const std::string& name);

class TTestInput : public TRefObject {
  using Parent = TRefObject;

 public:
  static constexpr uint32_t kPollMs = 10;

  // Null unless KAV_TEST_INPUT names a pipe that opens.
  static TRef<TTestInput> StartFromEnvironment(std::shared_ptr<win::SdlWindowBackend> backend, TOxForm* form);

  TTestInput(std::shared_ptr<win::SdlWindowBackend> backend, TOxForm* form, int fd);

 protected:
  void Dispose() override;

 private:
  void Poll(TRefObject* sender);

  std::shared_ptr<win::SdlWindowBackend> backend_;
  TOxForm* form_;
  int fd_;
  std::string pending_;  // the start of a line whose end has not come yet
  TRef<TCustomTimer> timer_;
};
