#include "platform/user/x11_surface.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

// Xlib last: its macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>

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

// What a surface keeps for ScaleFixedSurface: its picture format, and a copy pixmap kept from one
// resize to the next in the X server. A pixmap made fresh costs its first use a page fault per
// page in the server (15-20 ms for a 1280 x 720 picture) while the window stands at its old
// picture; the kept one is made with a margin and its pages touched when it is made.
struct Scaling {
  XRenderPictFormat* format = nullptr;
  int screenWidth = 0, screenHeight = 0;
  Pixmap copy = 0;
  GC gc = nullptr;
  int width = 0, height = 0;
};
constexpr const char* kScalingKey = "scaling";

// Makes the copy hold at least width x height (true when it was made anew, empty): a quarter
// more, within the screen's size where that is enough (a window larger than the screen grows it
// a quarter at a time).
bool KeepCopy(Display* x, Window xid, Scaling& scaling, int width, int height) {
  if (scaling.copy && width <= scaling.width && height <= scaling.height) return false;
  auto grown = [](int need, int kept, int screen) {
    const int margin = need + need / 4;
    return std::max({need, kept, need <= screen ? std::min(margin, screen) : margin});
  };
  const int w = grown(width, scaling.width, scaling.screenWidth);
  const int h = grown(height, scaling.height, scaling.screenHeight);
  if (scaling.copy) XFreePixmap(x, scaling.copy);
  if (scaling.gc) XFreeGC(x, scaling.gc);
  scaling.copy = XCreatePixmap(x, xid, unsigned(w), unsigned(h), unsigned(scaling.format->depth));
  XGCValues values{};
  values.graphics_exposures = False;
  scaling.gc = XCreateGC(x, scaling.copy, GCGraphicsExposures, &values);
  XFillRectangle(x, scaling.copy, scaling.gc, 0, 0, unsigned(w), unsigned(h));
  scaling.width = w;
  scaling.height = h;
  return true;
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
  // Scaling in the X server at a resize (ScaleFixedSurface), where it has RENDER.
  int eventBase = 0, errorBase = 0;
  if (XRenderQueryExtension(x, &eventBase, &errorBase))
    if (XRenderPictFormat* format = XRenderFindVisualFormat(x, parentAttributes.visual)) {
      auto* scaling = new Scaling;
      scaling->format = format;
      scaling->screenWidth = WidthOfScreen(parentAttributes.screen);
      scaling->screenHeight = HeightOfScreen(parentAttributes.screen);
      SDL_SetWindowData(surface, kScalingKey, scaling);
    }
  return surface;
}

bool ServerWindowSize(SDL_Window* window, int32_t& width, int32_t& height) {
  Display* x = nullptr;
  Window xid = 0;
  if (!X11Of(window, x, xid)) return false;
  Window root = 0;
  int left = 0, top = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(x, xid, &root, &left, &top, &w, &h, &border, &depth)) return false;
  width = int32_t(w);
  height = int32_t(h);
  return true;
}

bool HoldServer(SDL_Window* window) {
  Display* x = nullptr;
  Window xid = 0;
  if (!X11Of(window, x, xid)) return false;
  XGrabServer(x);
  return true;
}

void ReleaseServer(SDL_Window* window) {
  Display* x = nullptr;
  Window xid = 0;
  if (!X11Of(window, x, xid)) return;
  XUngrabServer(x);
  XFlush(x);
}

void GrowFixedSurface(SDL_Window* surface, int32_t width, int32_t height) {
  int w = 0, h = 0;
  SDL_GetWindowSize(surface, &w, &h);
  if (width <= w && height <= h) return;
  SDL_SetWindowSize(surface, std::max(w, int(width)), std::max(h, int(height)));
}

bool KeepFixedSurfacePicture(SDL_Window* surface, int32_t width, int32_t height) {
  Display* x = nullptr;
  Window xid = 0;
  auto* scaling = static_cast<Scaling*>(SDL_GetWindowData(surface, kScalingKey));
  if (!scaling || !X11Of(surface, x, xid) || width < 1 || height < 1) return false;
  // The picture's last column and row once more beside it where the copy is larger: the filter
  // meets the picture's own edge there, as it does at the copy's edges (padded), not what the
  // copy held before.
  KeepCopy(x, xid, *scaling, width, height);
  XCopyArea(x, xid, scaling->copy, scaling->gc, 0, 0, unsigned(width), unsigned(height), 0, 0);
  if (width < scaling->width)
    XCopyArea(x, scaling->copy, scaling->copy, scaling->gc, width - 1, 0, 1, unsigned(height), width, 0);
  if (height < scaling->height)
    XCopyArea(x, scaling->copy, scaling->copy, scaling->gc, 0, height - 1,
              unsigned(std::min(width + 1, scaling->width)), 1, 0, height);
  XFlush(x);
  return true;
}

bool ScaleKeptPicture(SDL_Window* surface, int32_t fromWidth, int32_t fromHeight, int32_t toWidth, int32_t toHeight,
                      uint32_t rgb) {
  Display* x = nullptr;
  Window xid = 0;
  auto* scaling = static_cast<Scaling*>(SDL_GetWindowData(surface, kScalingKey));
  if (!scaling || !scaling->copy || !X11Of(surface, x, xid)) return false;
  if (fromWidth < 1 || fromHeight < 1 || toWidth < 1 || toHeight < 1) return false;
  if (fromWidth > scaling->width || fromHeight > scaling->height) return false;
  // Where the picture lands, rounded as a present rounds it.
  const double scale = std::min(double(toWidth) / fromWidth, double(toHeight) / fromHeight);
  const double originX = (toWidth - fromWidth * scale) / 2, originY = (toHeight - fromHeight * scale) / 2;
  const int x0 = int(std::lround(originX)), x1 = int(std::lround(originX + fromWidth * scale));
  const int y0 = int(std::lround(originY)), y1 = int(std::lround(originY + fromHeight * scale));
  if (x1 <= x0 || y1 <= y0) return false;
  XRenderPictureAttributes attributes{};
  attributes.repeat = RepeatPad;
  const Picture source = XRenderCreatePicture(x, scaling->copy, scaling->format, CPRepeat, &attributes);
  const Picture target = XRenderCreatePicture(x, xid, scaling->format, 0, nullptr);
  XTransform transform{};  // from the target's pixels to the copy's
  transform.matrix[0][0] = XDoubleToFixed(double(fromWidth) / (x1 - x0));
  transform.matrix[1][1] = XDoubleToFixed(double(fromHeight) / (y1 - y0));
  transform.matrix[2][2] = XDoubleToFixed(1);
  XRenderSetPictureTransform(x, source, &transform);
  XRenderSetPictureFilter(x, source, FilterBilinear, nullptr, 0);
  XRenderComposite(x, PictOpSrc, source, 0, target, 0, 0, 0, 0, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0));
  // The bars beside it.
  XRenderColor colour{};
  colour.red = uint16_t((rgb >> 16 & 0xFF) * 0x101);
  colour.green = uint16_t((rgb >> 8 & 0xFF) * 0x101);
  colour.blue = uint16_t((rgb & 0xFF) * 0x101);
  colour.alpha = 0xFFFF;
  XRectangle bars[4];
  int count = 0;
  auto bar = [&](int left, int top, int right, int bottom) {
    if (right > left && bottom > top)
      bars[count++] = XRectangle{short(left), short(top), uint16_t(right - left), uint16_t(bottom - top)};
  };
  bar(0, 0, x0, toHeight);
  bar(x1, 0, toWidth, toHeight);
  bar(x0, 0, x1, y0);
  bar(x0, y1, x1, toHeight);
  if (count) XRenderFillRectangles(x, PictOpSrc, target, &colour, bars, count);
  XRenderFreePicture(x, target);
  XRenderFreePicture(x, source);
  XFlush(x);
  return true;
}

bool ScaleFixedSurface(SDL_Window* surface, int32_t fromWidth, int32_t fromHeight, int32_t toWidth,
                       int32_t toHeight, uint32_t rgb) {
  if (fromWidth < 1 || fromHeight < 1 || toWidth < 1 || toHeight < 1) return false;
  return KeepFixedSurfacePicture(surface, fromWidth, fromHeight) &&
         ScaleKeptPicture(surface, fromWidth, fromHeight, toWidth, toHeight, rgb);
}

bool PrepareFixedSurfaceScale(SDL_Window* surface, int32_t width, int32_t height) {
  Display* x = nullptr;
  Window xid = 0;
  auto* scaling = static_cast<Scaling*>(SDL_GetWindowData(surface, kScalingKey));
  if (!scaling || width < 1 || height < 1) return false;
  if (scaling->copy && width <= scaling->width && height <= scaling->height) return false;
  if (!X11Of(surface, x, xid)) return false;
  KeepCopy(x, xid, *scaling, width, height);
  XFlush(x);
  return true;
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
  auto* scaling = static_cast<Scaling*>(SDL_GetWindowData(surface, kScalingKey));
  SDL_DestroyWindow(surface);  // SDL leaves a window it did not make to its maker
  if (!known) return;
  if (scaling) {
    if (scaling->copy) XFreePixmap(x, scaling->copy);
    if (scaling->gc) XFreeGC(x, scaling->gc);
    delete scaling;
  }
  XDestroyWindow(x, xid);
  XSync(x, False);
}

}  // namespace win
