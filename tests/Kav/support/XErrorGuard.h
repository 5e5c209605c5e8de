// Screens of a running player are read while it makes and destroys windows of its own: a window
// listed by XQueryTree may be gone when the test asks for its attributes. Xlib's default error
// handler ends the whole test program on that; while a guard lives, X errors are ignored
// and the failed request answers as failed (XGetWindowAttributes gives 0).
//
// Xlib's handler is process-wide: one guard at a time, on the thread that reads the screen.
#pragma once

#include <X11/Xlib.h>

namespace playertest {

class TXErrorGuard {
 public:
  TXErrorGuard() : previous_(XSetErrorHandler(&Ignore)) {}
  ~TXErrorGuard() { XSetErrorHandler(previous_); }
  TXErrorGuard(const TXErrorGuard&) = delete;
  TXErrorGuard& operator=(const TXErrorGuard&) = delete;

 private:
  static int Ignore(Display*, XErrorEvent*) { return 0; }
  int (*previous_)(Display*, XErrorEvent*);
};

}  // namespace playertest
