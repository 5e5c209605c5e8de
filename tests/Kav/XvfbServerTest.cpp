// The X servers the window tests start and how the test programs take X errors: the same
// server on every machine, and a window that goes while a test looks at it is no reason to end
// the test program.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>

#include "support/XvfbServer.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

#include "support/XErrors.h"

namespace {

// A window made, shown and destroyed by the test itself: every request about it afterwards
// fails with BadWindow, as a request about a player's window does once the player let it go.
TEST(XvfbServerTest, AWindowThatWentAnswersAsFailedAndOtherErrorsStillEndTheProgram) {
  const playertest::TXvfb server("320x240x24", "/dev/null");
  ASSERT_FALSE(server.Name().empty()) << "Xvfb did not start";
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  const Window window = XCreateSimpleWindow(display, root, 10, 10, 100, 80, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);
  XDestroyWindow(display, window);
  XSync(display, False);

  XWindowAttributes attributes;
  EXPECT_EQ(XGetWindowAttributes(display, window, &attributes), 0);
  int x = 0, y = 0;
  Window child = 0;
  EXPECT_FALSE(XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child));
  // A rectangle for a window that stood at the screen's edge, read from the screen.
  EXPECT_EQ(XGetImage(display, root, 300, 200, 100, 80, AllPlanes, ZPixmap), nullptr);
  // The connection is still good.
  EXPECT_NE(XGetWindowAttributes(display, root, &attributes), 0);
  XCloseDisplay(display);

  // Any other error is the test's own fault: Xlib still ends the program and says why.
  EXPECT_EXIT(
      {
        static Display* own = XOpenDisplay(server.Name().c_str());
        XCreatePixmap(own, DefaultRootWindow(own), 0, 0, 24);  // a pixmap of no size
        XSync(own, False);
      },
      testing::ExitedWithCode(1), "BadValue");
}

// Xvfb's own font path reaches into the machine's font folders: a machine with a desktop's or
// ghostscript's fonts gives the server fonts that SDL's message box finds, and the box shows
// and waits for a click. The test servers hold the built-in fonts alone, on any machine.
TEST(XvfbServerTest, HoldsItsBuiltInFontsAloneWhateverTheMachineHas) {
  const playertest::TXvfb server("320x240x24", "/dev/null");
  ASSERT_FALSE(server.Name().empty()) << "Xvfb did not start";
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  int count = 0;
  char** names = XListFonts(display, "*", 1000, &count);
  EXPECT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    const std::string name = names[i];
    EXPECT_TRUE(name == "fixed" || name == "cursor" || name == "6x13" || name.rfind("-misc-fixed-", 0) == 0)
        << name << " is not one of the server's built-in fonts";
  }
  if (names) XFreeFontNames(names);
  XCloseDisplay(display);
}

// A server that goes while a test talks to it, killed or taken away by the test's watch after
// it stopped answering: a connection the test marked fails its requests from then on (also the
// one blocked on the stopped server) and the program goes on; an unmarked one still ends it.
TEST(XvfbServerTest, AConnectionMarkedToKeepOnOutlivesItsServer) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped, then taken away by the watch" : "killed");
    const playertest::TXvfb server("320x240x24", "/dev/null");
    ASSERT_FALSE(server.Name().empty()) << "Xvfb did not start";
    playertest::TServerWatch watch(server);
    Display* display = XOpenDisplay(server.Name().c_str());
    ASSERT_NE(display, nullptr);
    std::atomic<bool> went{false};
    testx::KeepOnWhenTheServerGoes(display, &went);
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(display, root, &attributes), 0);
    if (stopped) {
      kill(server.Pid(), SIGSTOP);
      watch.Arm(std::chrono::milliseconds(200));  // the request below blocks until the watch fires
    } else {
      kill(server.Pid(), SIGKILL);
    }
    Window parent = 0, *children = nullptr;
    unsigned count = 0;
    Window rootBack = 0;
    EXPECT_EQ(XQueryTree(display, root, &rootBack, &parent, &children, &count), 0);
    EXPECT_EQ(XGetWindowAttributes(display, root, &attributes), 0);
    EXPECT_TRUE(went.load());
    EXPECT_EQ(watch.Fired(), stopped);
    XCloseDisplay(display);
  }

  const playertest::TXvfb server("320x240x24", "/dev/null");
  ASSERT_FALSE(server.Name().empty()) << "Xvfb did not start";
  EXPECT_EXIT(
      {
        static Display* own = XOpenDisplay(server.Name().c_str());
        kill(server.Pid(), SIGKILL);
        XSync(own, False);
      },
      testing::ExitedWithCode(1), "went away");
}

}  // namespace
