#include <dlfcn.h>
#include <glob.h>

#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Capture.h"
#include "support/DejaVuFonts.h"
#include "support/LeakCheck.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include "support/XErrors.h"

namespace {

// The tests draw on SDL's offscreen driver and play to its dummy audio driver: they never show
// a window or a message box on the desktop of whoever runs them, even when started by hand from
// a desktop session. A test that needs a real X server starts its own and names it itself.
void KeepOffTheDesktop() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
}

// Mesa's GL driver keeps memory that only its own globals point to. SDL unloads the GL
// libraries when a test's windows go, and the driver with them, so the leak check at exit
// would count that memory as leaked by whatever test drew last, with frames it can no longer
// name. Loading the libraries once more here, never to be unloaded, keeps that memory
// reachable, so the leak check stays on for everything else. Libraries missing on this machine
// are skipped.
void KeepGraphicsDriversLoaded() {
  static const char* const kLibraries[] = {"libGLdispatch.so.0", "libglapi.so.0", "libGL.so.1",       "libGLX.so.0",
                                           "libEGL.so.1",        "libGLX_mesa.so.0", "libEGL_mesa.so.0"};
  for (const char* name : kLibraries) dlopen(name, RTLD_LAZY | RTLD_NODELETE);
  // The software drivers the offscreen driver ends up on; on Debian every DRI name is a link of
  // one library, which the loader maps once.
  std::vector<std::string> patterns = {"/usr/lib/*/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"};
  if (const char* folders = std::getenv("LIBGL_DRIVERS_PATH")) {
    std::string list = folders;
    for (size_t start = 0, end; start <= list.size(); start = end + 1) {
      end = std::min(list.find(':', start), list.size());
      if (end > start) patterns.push_back(list.substr(start, end - start) + "/swrast_dri.so");
    }
  }
  glob_t found{};
  for (const std::string& pattern : patterns)
    glob(pattern.c_str(), found.gl_pathc ? GLOB_APPEND : 0, nullptr, &found);
  for (size_t i = 0; i < found.gl_pathc; ++i) dlopen(found.gl_pathv[i], RTLD_LAZY | RTLD_NODELETE);
  globfree(&found);
}

// Only the sanitizer build checks for leaks at exit. Elsewhere the drivers load when a test first
// draws: most tests never do, and loading them costs each test program a good part of its start.
#if defined(KAV_LEAK_CHECKED)
constexpr bool kLeakCheckAtExit = true;
#else
constexpr bool kLeakCheckAtExit = false;
#endif

}  // namespace

int main(int argc, char** argv) {
  KeepOffTheDesktop();
  // Before any test connects to an X server: a window that goes while a test reads the screen
  // never ends the program.
  testx::HandleWindowsThatGo();
  if (kLeakCheckAtExit) KeepGraphicsDriversLoaded();
  testing::InitGoogleTest(&argc, argv);
  // Every test sees the same small font set, whichever test makes the first font call (the
  // font layer reads fontconfig's configuration once a process); the font tests skip when the
  // fonts are missing.
  testfonts::UseDejaVuFonts();
  return RUN_ALL_TESTS();
}
