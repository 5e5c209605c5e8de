/*
 * Keeps the monitor configuration in one process-wide, mutex-guarded store and answers the USER
 * monitor and screen queries from it. Each SetDisplayMonitors bumps a generation number that is
 * folded into every handle, so Lookup can refuse handles of an older configuration. Queries copy
 * entries out under the lock and work on the copies. The monitor that Primary chooses answers the
 * screen metrics, work area, fonts and device caps.
 */
#include "platform/user/monitors.h"
#include "platform/user/sysparams.h"

#include <cmath>

#include "platform/user/screensaver.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace win {

namespace {

// Handles count from a base that no valid pointer uses, and carry the configuration generation
// so that a handle of an older configuration is refused.
constexpr uintptr_t kHandleBase = 0x10000;
// Also the cap on configured monitors, which keeps every index below one generation's stride in a
// handle.
constexpr uintptr_t kMaxMonitors = 0x100;

struct Displays {
  std::mutex lock;
  std::vector<DisplayMonitorConfig> monitors{DefaultDisplayMonitor()};
  // Starts at 1, so even the first configuration's handles lie above kHandleBase;
  // SetDisplayMonitors increments it.
  uintptr_t generation = 1;
};

Displays& State() {
  static Displays displays;
  return displays;
}

// Example: generation 2, index 1 gives 0x10000 + 2 * 0x100 + 1 = 0x10201.
HMONITOR MakeHandle(uintptr_t generation, size_t index) {
  return reinterpret_cast<HMONITOR>(kHandleBase + generation * kMaxMonitors + index);
}

// The configuration entry of a handle, copied under the lock; false for an unknown handle.
bool Lookup(HMONITOR monitor, DisplayMonitorConfig& out) {
  Displays& displays = State();
  std::lock_guard<std::mutex> guard(displays.lock);
  uintptr_t value = reinterpret_cast<uintptr_t>(monitor);
  if (value < kHandleBase) return false;
  value -= kHandleBase;
  // Tracing 0x10201: subtracting the base leaves 0x201, generation 0x201 / 0x100 = 2, index 0x201
  // % 0x100 = 1; a handle made before the last SetDisplayMonitors fails here.
  if (value / kMaxMonitors != displays.generation) return false;
  size_t index = value % kMaxMonitors;
  if (index >= displays.monitors.size()) return false;
  out = displays.monitors[index];
  return true;
}

bool Primary(DisplayMonitorConfig& out) {
  Displays& displays = State();
  std::lock_guard<std::mutex> guard(displays.lock);
  if (displays.monitors.empty()) return false;
  auto found = std::find_if(displays.monitors.begin(), displays.monitors.end(),
                            [](const DisplayMonitorConfig& m) { return m.primary; });
  out = found != displays.monitors.end() ? *found : displays.monitors.front();
  return true;
}

bool Intersect(const RECT& a, const RECT& b, RECT& out) {
  out = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return out.left < out.right && out.top < out.bottom;
}

}  // namespace

DisplayMonitorConfig DefaultDisplayMonitor() {
  DisplayMonitorConfig monitor;
  monitor.bounds = {0, 0, 1920, 1080};
  monitor.workArea = monitor.bounds;
  monitor.primary = true;
  return monitor;
}

void SetDisplayMonitors(std::vector<DisplayMonitorConfig> monitors) {
  Displays& displays = State();
  std::lock_guard<std::mutex> guard(displays.lock);
  // Extra monitors are dropped so that every index fits in a handle.
  if (monitors.size() > kMaxMonitors) monitors.resize(kMaxMonitors);
  displays.monitors = std::move(monitors);
  ++displays.generation;
}

void ResetDisplayMonitors() { SetDisplayMonitors({DefaultDisplayMonitor()}); }

BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, intptr_t data) {
  std::vector<std::pair<HMONITOR, RECT>> visible;
  {
    Displays& displays = State();
    std::lock_guard<std::mutex> guard(displays.lock);
    if (displays.monitors.empty()) return 0;
    for (size_t i = 0; i < displays.monitors.size(); ++i) {
      RECT rect = displays.monitors[i].bounds;
      // With a clip, the callback gets only the overlapping part of the monitor, and a monitor
      // that only touches the clip's edge is skipped.
      if (clip && !Intersect(rect, *clip, rect)) continue;
      visible.emplace_back(MakeHandle(displays.generation, i), rect);
    }
  }
  // The callbacks run without the lock: they may query monitors themselves.
  for (auto& [monitor, rect] : visible)
    if (!proc(monitor, dc, &rect, data)) break;
  return 1;
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
  DisplayMonitorConfig config;
  // A null record, one smaller than MONITORINFO, or a stale or unknown handle all fail with
  // ERROR_INVALID_PARAMETER.
  if (!info || info->cbSize < sizeof(MONITORINFO) || !Lookup(monitor, config)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  info->rcMonitor = config.bounds;
  info->rcWork = config.workArea;
  info->dwFlags = config.primary ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize >= sizeof(MONITORINFOEXA)) {
    auto* extended = static_cast<MONITORINFOEXA*>(info);
    // Zeroed first and given at most CCHDEVICENAME - 1 bytes, so a longer name is cut and the
    // buffer always ends with a terminator.
    std::memset(extended->szDevice, 0, sizeof extended->szDevice);
    std::memcpy(extended->szDevice, config.deviceName.data(),
                std::min(config.deviceName.size(), sizeof extended->szDevice - 1));
  }
  return 1;
}

int GetSystemMetrics(int index) {
  DisplayMonitorConfig primary;
  if (!Primary(primary)) return 0;
  switch (index) {
    case SM_CXSCREEN: return primary.bounds.right - primary.bounds.left;
    case SM_CYSCREEN: return primary.bounds.bottom - primary.bounds.top;
    default: {
      int value = 0;
      // Other indexes come from the system-parameter table; 0 when it has no entry.
      return TableSystemMetric(index, value) ? value : 0;
    }
  }
}

BOOL SystemParametersInfoW(UINT action, UINT param, void* data, UINT) {
  BOOL result = 0;
  // Screen-saver actions are answered first and return their own result.
  if (ScreenSaverParameter(action, param, data, result)) return result;
  DisplayMonitorConfig primary;
  if (action == SPI_GETNONCLIENTMETRICS && data && Primary(primary) &&
      static_cast<NONCLIENTMETRICSW*>(data)->cbSize == sizeof(NONCLIENTMETRICSW)) {
    auto* metrics = static_cast<NONCLIENTMETRICSW*>(data);
    *metrics = NONCLIENTMETRICSW();
    LOGFONTW font;
    // Points to pixels at the primary's vertical DPI, negated to ask for character height: at 96
    // dpi, 8.25 * 96 / 72 = 11, so -11.
    font.lfHeight = -static_cast<LONG>(std::lround(8.25 * primary.dpiY / 72));
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    // The face name is whatever the font layer picked for the probe font on a screen DC; the probe
    // is unselected and deleted before the DC is released.
    HDC dc = GetDC(nullptr);
    HFONT probe = CreateFontIndirectW(&font);
    HGDIOBJ previous = SelectObject(dc, probe);
    GetTextFaceW(dc, LF_FACESIZE, font.lfFaceName);
    SelectObject(dc, previous);
    DeleteObject(probe);
    ReleaseDC(nullptr, dc);
    metrics->lfCaptionFont = metrics->lfSmCaptionFont = metrics->lfMenuFont = metrics->lfStatusFont =
        metrics->lfMessageFont = font;
    return 1;
  }
  // Besides the work area, every other action, and a NONCLIENTMETRICSW with a wrong cbSize, fails
  // here.
  if (action != SPI_GETWORKAREA || !data || !Primary(primary)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *static_cast<RECT*>(data) = primary.workArea;
  return 1;
}

int GetScreenDeviceCaps(int index) {
  DisplayMonitorConfig primary;
  if (!Primary(primary)) return 0;
  switch (index) {
    case BITSPIXEL: return primary.bitsPerPixel;
    case LOGPIXELSX: return primary.dpiX;
    case LOGPIXELSY: return primary.dpiY;
    case VREFRESH: return primary.refreshHz;
    default: return 0;
  }
}

}  // namespace win
