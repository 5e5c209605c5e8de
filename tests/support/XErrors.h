// X errors in the test programs. A test that talks to an X server of its own reads screens of
// a player that makes and destroys windows while the test looks: a window listed by XQueryTree
// may be gone when the test asks for its attributes or place, and a screen rectangle read for
// a window may no longer lie on the screen. Xlib's default handler ends the whole program on
// such an error. TestMain installs this handler once for every test program: those errors fail
// only their request, which answers as failed (XGetWindowAttributes and XTranslateCoordinates
// give 0, XGetImage no image), and the test treats that as "no window" and waits on or judges
// it. Any other X error is a fault of the test and still ends the program with Xlib's message.
//
// A server that goes (it ended, or a test's watch took it away because it stopped answering)
// is an I/O error on every connection to it, and Xlib ends the program there. A connection a
// test marks with KeepOnWhenTheServerGoes outlives it instead: from then on its requests fail
// (XQueryTree, XGetWindowAttributes answer 0) and the flag it was marked with is set, so the
// test fails on its own terms. An unmarked connection still ends the program.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>
#include <cstdio>

namespace testx {

using TErrorHandler = int (*)(Display*, XErrorEvent*);

// Whether an error means only that a window went, or moved off the screen, between requests.
inline bool WindowWent(const XErrorEvent& error) {
  if (error.error_code == BadWindow) return true;
  if (error.request_code != X_GetImage) return false;
  return error.error_code == BadDrawable || error.error_code == BadMatch;
}

inline TErrorHandler& XlibDefaultHandler() {
  static TErrorHandler handler = nullptr;
  return handler;
}

inline int OnXError(Display* display, XErrorEvent* error) {
  if (WindowWent(*error)) return 0;
  return XlibDefaultHandler() ? XlibDefaultHandler()(display, error) : 0;
}

// Installs the handler for the whole process; Xlib's own stays behind it for every other error.
inline void HandleWindowsThatGo() {
  const TErrorHandler previous = XSetErrorHandler(&OnXError);
  if (previous != &OnXError) XlibDefaultHandler() = previous;
}

// Says what Xlib's default says and returns: the connection's exit handler decides whether the
// program ends (Xlib's own, unless KeepOnWhenTheServerGoes set another).
inline int OnXIOError(Display* display) {
  std::fprintf(stderr, "The X server %s went away\n", DisplayString(display));
  return 0;
}

inline void KeepOnWhenTheServerGoes(Display* display, std::atomic<bool>* went) {
  XSetIOErrorHandler(&OnXIOError);
  XSetIOErrorExitHandler(
      display, [](Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, went);
}

}  // namespace testx
