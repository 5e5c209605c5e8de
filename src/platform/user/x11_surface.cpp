#include "platform/user/x11_surface.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cstring>
#include <string>

// Xlib last: its macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace win {

namespace {

bool X11Of(SDL_Window* window, Display*& display, Window& xid) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  display = info.info.x11.display;
  xid = info.info.x11.window;
  return display && xid;
}

// The pixel value of a colour in a TrueColor visual.
unsigned long PixelOf(const Visual* visual, uint32_t rgb) {
  auto channel = [](uint32_t value, unsigned long mask) -> unsigned long {
    if (!mask) return 0;
    int shift = 0;
    while (!(mask >> shift & 1)) ++shift;
    int bits = 0;
    while (mask >> (shift + bits) & 1) ++bits;
    return (bits >= 8 ? (unsigned long)value << (bits - 8) : (unsigned long)value >> (8 - bits)) << shift & mask;
  };
  return channel(rgb >> 16 & 0xFF, visual->red_mask) | channel(rgb >> 8 & 0xFF, visual->green_mask) |
         channel(rgb & 0xFF, visual->blue_mask);
}

}  // namespace

SDL_Window* MakeFixedSurface(SDL_Window* display) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return nullptr;
  Display* x = nullptr;
  Window parent = 0;
  if (!X11Of(display, x, parent)) return nullptr;
  XWindowAttributes parentAttributes;
  if (!XGetWindowAttributes(x, parent, &parentAttributes)) return nullptr;
  // As large as the screen, or the display window when that is larger already.
  int w = 0, h = 0;
  SDL_GetWindowSize(display, &w, &h);
  const int width = std::max(WidthOfScreen(parentAttributes.screen), w);
  const int height = std::max(HeightOfScreen(parentAttributes.screen), h);
  // The parent's visual and depth (the display window's is GL-capable); black until the first
  // present names the bars' colour.
  XSetWindowAttributes attributes{};
  attributes.background_pixel = PixelOf(parentAttributes.visual, 0);
  attributes.bit_gravity = NorthWestGravity;
  attributes.event_mask = ExposureMask;
  const Window child = XCreateWindow(x, parent, 0, 0, unsigned(width), unsigned(height), 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWBackPixel | CWBitGravity | CWEventMask,
                                     &attributes);
  if (!child) return nullptr;
  XMapWindow(x, child);
  XSync(x, False);
  const char* before = SDL_GetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL);
  const std::string kept = before ? before : "";
  SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
  SDL_Window* surface = SDL_CreateWindowFrom(reinterpret_cast<const void*>(child));
  SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, before ? kept.c_str() : nullptr);
  if (!surface) {
    XDestroyWindow(x, child);
    XSync(x, False);
    return nullptr;
  }
  return surface;
}

void GrowFixedSurface(SDL_Window* surface, int32_t width, int32_t height) {
  int w = 0, h = 0;
  SDL_GetWindowSize(surface, &w, &h);
  if (width <= w && height <= h) return;
  SDL_SetWindowSize(surface, std::max(w, int(width)), std::max(h, int(height)));
}

void SetFixedSurfaceBackground(SDL_Window* surface, uint32_t rgb) {
  Display* x = nullptr;
  Window xid = 0;
  if (!X11Of(surface, x, xid)) return;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x, xid, &attributes)) return;
  XSetWindowBackground(x, xid, PixelOf(attributes.visual, rgb));
  XFlush(x);
}

void DestroyFixedSurface(SDL_Window* surface) {
  Display* x = nullptr;
  Window xid = 0;
  const bool known = X11Of(surface, x, xid);
  SDL_DestroyWindow(surface);  // SDL leaves a window it did not make to its maker
  if (!known) return;
  XDestroyWindow(x, xid);
  XSync(x, False);
}

}  // namespace win
