// The player's show window on a test's X server, found by its size, and its pixels. Include
// after X11's headers.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace playertest {

// The top-left corner on the screen of the viewable top-level window of the given size; false
// while none is mapped.
inline bool FindWindowOfSize(Display* display, int width, int height, int& left, int& top) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
    if (a.width != width || a.height != height) continue;
    Window child = 0;
    found = XTranslateCoordinates(display, children[i], root, 0, 0, &left, &top, &child);
  }
  if (children) XFree(children);
  return found;
}

// The pixels (0xRRGGBB, rows top first) of the viewable top-level window of the given size;
// empty while none is there.
inline std::vector<uint32_t> WindowShot(Display* display, int width, int height) {
  int left = 0, top = 0;
  if (!FindWindowOfSize(display, width, height, left, top)) return {};
  XImage* image = XGetImage(display, DefaultRootWindow(display), left, top, width, height, AllPlanes, ZPixmap);
  if (!image) return {};
  std::vector<uint32_t> pixels(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[size_t(y) * width + x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixels;
}

}  // namespace playertest
