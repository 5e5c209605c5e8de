/*
 * Builds the monitor configuration from SDL's video displays and installs it with
 * SetDisplayMonitors, replacing the previous one and so invalidating its handles.
 */
#include <SDL.h>

#include <cmath>
#include <string>

#include "platform/user/monitors.h"

namespace win {

namespace {

RECT RectOf(const SDL_Rect& r) { return RECT{r.x, r.y, r.x + r.w, r.y + r.h}; }

}  // namespace

bool UseSdlDisplayMonitors() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  int count = SDL_GetNumVideoDisplays();
  if (count < 1) return false;
  std::vector<DisplayMonitorConfig> monitors;
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds, usable;
    // A display whose bounds SDL cannot give is left out; if that is display 0, none is marked
    // primary and the first kept one serves as primary.
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = bounds;
    DisplayMonitorConfig monitor;
    monitor.bounds = RectOf(bounds);
    monitor.workArea = RectOf(usable);
    monitor.primary = i == 0;
    float hdpi = 0, vdpi = 0;
    // The DPI stays at 96 unless SDL reports both values positive.
    if (SDL_GetDisplayDPI(i, nullptr, &hdpi, &vdpi) == 0 && hdpi > 0 && vdpi > 0) {
      monitor.dpiX = static_cast<int>(std::lround(hdpi));
      monitor.dpiY = static_cast<int>(std::lround(vdpi));
    }
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(i, &mode) == 0) {
      if (mode.refresh_rate > 0) monitor.refreshHz = mode.refresh_rate;
      // Bytes, not bits: a 32-bit mode with 24 colour bits reports 32, as the system does.
      if (SDL_BYTESPERPIXEL(mode.format) > 0) monitor.bitsPerPixel = 8 * SDL_BYTESPERPIXEL(mode.format);
    }
    // Numbered from 1: display 0 is DISPLAY1.
    monitor.deviceName = "DISPLAY" + std::to_string(i + 1);
    monitors.push_back(monitor);
  }
  if (monitors.empty()) return false;
  SetDisplayMonitors(std::move(monitors));
  return true;
}

}  // namespace win
