// The X servers the window tests start and how the test programs take X errors: the same
// server on every machine, and a window that goes while a test looks at it is no reason to end
// the test program.
#include <gtest/gtest.h>

#include <string>

#include "support/XvfbServer.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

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

}  // namespace
