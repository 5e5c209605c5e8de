/*
 * Fills the processor globals from CPUID and the thread count, and answers monitor queries either
 * through the platform's multi-monitor functions or, when those are switched off, by emulating one
 * primary monitor from the screen metrics and work area. GetMonitorRect, TDisplayMonitor and
 * TScreen all reach the monitors through the x-prefixed wrappers, so the switch covers each of
 * them. TScreen lists its monitors once, in its constructor, via AddMonitor. The global screen is
 * made lazily under gScreenLock and released by FreeScreen.
 */
#include "RoViz/Win32/oxScreen.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "RoViz/oxRectUtils.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

uint8_t CpuFamily = 0;
uint8_t CpuModel = 0;
std::string CpuVendor;
uint8_t CpuFeatures = 0;
uint8_t CpuCount = 0;

namespace {

// Starts true, so the platform functions are used until SetMultiMonitorApiAvailable(false) selects
// the emulation.
std::atomic<bool> gMultiMonitorApi{true};
std::mutex gScreenLock;
TScreen* gScreen = nullptr;

win::HMONITOR PrimaryStub() { return reinterpret_cast<win::HMONITOR>(kPrimaryMonitorStub); }

TRect DefaultScreenRect() {
  return {0, 0, win::GetSystemMetrics(win::SM_CXSCREEN), win::GetSystemMetrics(win::SM_CYSCREEN)};
}

// The overlap is the larger left and top with the smaller right and bottom; for {0,0,10,10} and
// {20,0,30,10} it is {20,0,10,10}, which IsRectEmpty rejects.
bool IntersectRects(const TRect& a, const TRect& b, TRect& out) {
  out = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return !IsRectEmpty(out);
}

// Enumeration callback: data is the monitor vector, each monitor's Index is its position in the
// enumeration, and returning 1 continues it.
win::BOOL AddMonitor(win::HMONITOR monitor, win::HDC, win::RECT*, intptr_t data) {
  auto* list = reinterpret_cast<std::vector<std::unique_ptr<TDisplayMonitor>>*>(data);
  list->push_back(std::make_unique<TDisplayMonitor>(monitor, static_cast<int32_t>(list->size())));
  return 1;
}

struct UnionState {
  TRect rect;
  bool any = false;
};

// The first rectangle seeds the union and later ones widen it; any tells GetDesktopRect whether a
// monitor was seen at all.
win::BOOL UniteMonitor(win::HMONITOR, win::HDC, win::RECT* rect, intptr_t data) {
  auto* state = reinterpret_cast<UnionState*>(data);
  if (!state->any) {
    state->rect = *rect;
    state->any = true;
  } else {
    state->rect = {std::min(state->rect.left, rect->left), std::min(state->rect.top, rect->top),
                   std::max(state->rect.right, rect->right), std::max(state->rect.bottom, rect->bottom)};
  }
  return 1;
}

}  // namespace

// ---- processor ----------------------------------------------------------------------------

void DetectCpuFeatures() {
  // Cleared first, so a repeated call, or a processor without CPUID, leaves zeros and an empty
  // vendor.
  CpuFamily = CpuModel = CpuFeatures = 0;
  CpuVendor.clear();
#if defined(__i386__) || defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    // The vendor text is the 12 bytes of EBX, EDX and ECX in that order, with no terminator, hence
    // the assign with a length.
    char vendor[12];
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    CpuVendor.assign(vendor, 12);
    if (a >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
      // Only the base nibbles are kept: a = 0x000306A9 gives family 6 and model 0xA.
      CpuFamily = static_cast<uint8_t>((a >> 8) & 0xF);
      CpuModel = static_cast<uint8_t>((a >> 4) & 0xF);
      if (d & (1u << 15)) CpuFeatures |= kCpuCmov;
      if (d & (1u << 23)) CpuFeatures |= kCpuMmx;
      if (d & (1u << 25)) CpuFeatures |= kCpuSse;
      if (d & (1u << 26)) CpuFeatures |= kCpuSse2;
    }
    // Leaf 0x80000001 is read only when the highest extended leaf reported lies above 0x80000000.
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) && a > 0x80000000u &&
        __get_cpuid(0x80000001u, &a, &b, &c, &d)) {
      if (d & (1u << 22)) CpuFeatures |= kCpuExtendedMmx;
      if (d & (1u << 31)) CpuFeatures |= kCpu3DNow;
      if (d & (1u << 30)) CpuFeatures |= kCpu3DNowExtensions;
    }
  }
#endif
  // hardware_concurrency may answer 0, which counts as 1; counts above 255 are clamped to fit
  // uint8_t.
  unsigned count = std::thread::hardware_concurrency();
  CpuCount = static_cast<uint8_t>(count == 0 ? 1 : std::min(count, 255u));
}

// ---- monitor functions --------------------------------------------------------------------

void InitMultiMonitorApi() { gMultiMonitorApi = true; }

void SetMultiMonitorApiAvailable(bool available) { gMultiMonitorApi = available; }

win::BOOL xGetMonitorInfo(win::HMONITOR monitor, win::MONITORINFO* info) {
  if (gMultiMonitorApi.load()) return win::GetMonitorInfoA(monitor, info);
  // The emulation answers only the stub handle with a buffer of at least MONITORINFO size;
  // anything else fails with 0.
  if (monitor != PrimaryStub() || !info || info->cbSize < sizeof(win::MONITORINFO)) return 0;
  info->rcMonitor = DefaultScreenRect();
  // The work area falls back to the whole screen when the system query fails.
  if (!win::SystemParametersInfoW(win::SPI_GETWORKAREA, 0, &info->rcWork, 0)) info->rcWork = info->rcMonitor;
  info->dwFlags = win::MONITORINFOF_PRIMARY;
  if (info->cbSize >= sizeof(win::MONITORINFOEXA))
    std::strcpy(static_cast<win::MONITORINFOEXA*>(info)->szDevice, "DISPLAY");
  return 1;
}

win::BOOL xEnumDisplayMonitors(win::HDC dc, const TRect* clip, win::MONITORENUMPROC proc, intptr_t data) {
  if (gMultiMonitorApi.load()) return win::EnumDisplayMonitors(dc, clip, proc, data);
  TRect rect = DefaultScreenRect();
  // With a clip only the overlap is reported; when nothing is left, proc is never called, yet the
  // call still answers 1.
  if (clip && !IntersectRects(rect, *clip, rect)) return 1;
  if (IsRectEmpty(rect)) return 1;
  proc(PrimaryStub(), dc, &rect, data);
  return 1;
}

void GetMonitorRect(win::HMONITOR monitor, TRect& rect) {
  win::MONITORINFO info{};
  info.cbSize = sizeof info;
  // A failed query yields the default rectangle instead of leaving rect unchanged.
  rect = xGetMonitorInfo(monitor, &info) ? info.rcMonitor : DefaultScreenRect();
}

// ---- TDisplayMonitor ----------------------------------------------------------------------

void TDisplayMonitor::GetBounds(const TDisplayMonitor* monitor, TRect& rect) {
  if (!monitor) {
    rect = InvertedEmptyRect();
    return;
  }
  GetMonitorRect(monitor->Handle, rect);
}

bool TDisplayMonitor::IsPrimary() const {
  win::MONITORINFO info{};
  info.cbSize = sizeof info;
  return xGetMonitorInfo(Handle, &info) && (info.dwFlags & win::MONITORINFOF_PRIMARY) != 0;
}

// ---- TScreen ------------------------------------------------------------------------------

TScreen::TScreen() { xEnumDisplayMonitors(nullptr, nullptr, &AddMonitor, reinterpret_cast<intptr_t>(&monitors_)); }

TDisplayMonitor* TScreen::GetMonitor(int32_t index) const {
  if (index < 0 || index >= MonitorCount()) return nullptr;
  return monitors_[static_cast<size_t>(index)].get();
}

void TScreen::GetScreenSize(TSize& size) const {
  size = {win::GetSystemMetrics(win::SM_CXSCREEN), win::GetSystemMetrics(win::SM_CYSCREEN)};
}

void TScreen::GetWorkArea(TRect& rect) const {
  if (!win::SystemParametersInfoW(win::SPI_GETWORKAREA, 0, &rect, 0)) rect = DefaultScreenRect();
}

void TScreen::CenterInWorkArea(int32_t width, int32_t height, TRect& rect) const {
  TRect work;
  GetWorkArea(work);
  // 64-bit, so that no size overflows; division truncates toward zero.
  int64_t left = work.left + (int64_t(work.right) - work.left - width) / 2;
  int64_t top = work.top + (int64_t(work.bottom) - work.top - height) / 2;
  rect = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(left + width),
          static_cast<int32_t>(top + height)};
}

void TScreen::GetDesktopRect(TRect& rect) const {
  UnionState state;
  // Needs both a successful enumeration and at least one monitor; otherwise the default rectangle
  // is used.
  if (xEnumDisplayMonitors(nullptr, nullptr, &UniteMonitor, reinterpret_cast<intptr_t>(&state)) && state.any) {
    rect = state.rect;
    return;
  }
  rect = DefaultScreenRect();
}

void TScreen::GetScreenDpi(TPoint& dpi) const {
  dpi = {win::GetScreenDeviceCaps(win::LOGPIXELSX), win::GetScreenDeviceCaps(win::LOGPIXELSY)};
}

TScreen* GetScreen() {
  std::lock_guard<std::mutex> guard(gScreenLock);
  // detach hands the new reference to gScreen, which keeps it until FreeScreen; the lock lets
  // concurrent first calls make only one screen.
  if (!gScreen) gScreen = MakeRef<TScreen>().detach();
  return gScreen;
}

void FreeScreen() {
  std::lock_guard<std::mutex> guard(gScreenLock);
  // Clearing gScreen makes the next GetScreen enumerate the monitors anew.
  FreeAndNil(gScreen);
}

int32_t GetDisplayRefreshRate() { return win::GetScreenDeviceCaps(win::VREFRESH); }
int32_t GetDisplayBitDepth() { return win::GetScreenDeviceCaps(win::BITSPIXEL); }

// Re-enables the platform monitor functions, undoing any earlier switch-off.
void InitScreenInfo() {
  DetectCpuFeatures();
  InitMultiMonitorApi();
}

void DoneScreenInfo() { FreeScreen(); }
