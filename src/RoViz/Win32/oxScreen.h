// Facts about the machine for the drawing and window code: the processor's vector extensions
// and count, and the display monitors with their rectangles, the work area, the desktop, the
// screen size, DPI, colour depth and refresh rate.
//
// The processor globals are filled by DetectCpuFeatures at start-up. The screen object is made
// on first use by GetScreen and enumerates the monitors once, when it is made.
//
// The monitor functions go to the platform layer; with the multi-monitor functions switched off
// (SetMultiMonitorApiAvailable, for systems without them) a single primary monitor with the
// handle kPrimaryMonitorStub is emulated from the screen metrics and the work area.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RoViz/Win32/SysObj2.h"
#include "RoViz/oxGeometry.h"
#include "platform/user/monitors.h"

// ---- processor ----------------------------------------------------------------------------

// CpuFeatures bits.
constexpr uint8_t kCpuCmov = 1;
constexpr uint8_t kCpuMmx = 2;
constexpr uint8_t kCpuExtendedMmx = 4;
constexpr uint8_t kCpuSse = 8;
constexpr uint8_t kCpuSse2 = 16;
constexpr uint8_t kCpu3DNow = 32;
constexpr uint8_t kCpu3DNowExtensions = 64;

// Filled by DetectCpuFeatures; zero (and an empty vendor) where the processor has no CPUID.
extern uint8_t CpuFamily;
extern uint8_t CpuModel;
extern std::string CpuVendor;
extern uint8_t CpuFeatures;
extern uint8_t CpuCount;

void DetectCpuFeatures();

// ---- monitor functions with their single-monitor fallback ---------------------------------

constexpr uintptr_t kPrimaryMonitorStub = 0x12340042;

void InitMultiMonitorApi();
void SetMultiMonitorApiAvailable(bool available);
win::BOOL xGetMonitorInfo(win::HMONITOR monitor, win::MONITORINFO* info);
win::BOOL xEnumDisplayMonitors(win::HDC dc, const TRect* clip, win::MONITORENUMPROC proc, intptr_t data);

// The monitor's rectangle, else the default screen rectangle (0, 0, screen width, height).
void GetMonitorRect(win::HMONITOR monitor, TRect& rect);

// ---- screen -------------------------------------------------------------------------------

class TDisplayMonitor {
 public:
  TDisplayMonitor(win::HMONITOR handle, int32_t index) : Handle(handle), Index(index) {}

  // The monitor's rectangle; the default screen rectangle when the query fails; the inverted
  // empty rectangle for a null monitor.
  static void GetBounds(const TDisplayMonitor* monitor, TRect& rect);
  void GetBounds(TRect& rect) const { GetBounds(this, rect); }
  bool IsPrimary() const;

  win::HMONITOR Handle;
  int32_t Index;
};

class TScreen : public TRefObject {
 public:
  // Enumerates the display monitors.
  TScreen();

  int32_t MonitorCount() const { return static_cast<int32_t>(monitors_.size()); }
  // Null out of range.
  TDisplayMonitor* GetMonitor(int32_t index) const;

  void GetScreenSize(TSize& size) const;
  void GetWorkArea(TRect& rect) const;
  // A width x height rectangle centred in the work area; the halves are truncated toward zero,
  // so a size larger than the work area starts left of and above it.
  void CenterInWorkArea(int32_t width, int32_t height, TRect& rect) const;
  // The union of all monitor rectangles; the default screen rectangle when none answers.
  void GetDesktopRect(TRect& rect) const;
  void GetScreenDpi(TPoint& dpi) const;

 private:
  std::vector<std::unique_ptr<TDisplayMonitor>> monitors_;
};

// The global screen, made on first use; FreeScreen releases it (shutdown, or after the monitor
// configuration changed).
TScreen* GetScreen();
void FreeScreen();

int32_t GetDisplayRefreshRate();
int32_t GetDisplayBitDepth();

// Unit start-up and shutdown.
void InitScreenInfo();
void DoneScreenInfo();
