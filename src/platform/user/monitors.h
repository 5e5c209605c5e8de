// Display monitors of the USER layer: enumeration, monitor information, the screen metrics and
// work area, and the display facts that a screen device context reports (DPI, refresh rate,
// bits per pixel).
//
// The monitors are a configuration that a backend fills: the SDL2 backend from its displays;
// headless (and until a backend does) a fake of one 1920 x 1080 monitor at (0, 0), 96 dpi,
// 60 Hz, 32 bits. Tests replace it with SetDisplayMonitors. The first monitor marked primary is
// the primary one (the first monitor when none is marked); it answers the screen metrics.
//
// Handles stay valid while the configuration is unchanged; a handle from an older configuration
// answers as an unknown monitor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/font.h"
#include "platform/gdi/handles.h"
#include "platform/kernel/kernel.h"
#include "platform/user/types.h"

namespace win {

struct HMONITOR__;
using HMONITOR = HMONITOR__*;

constexpr DWORD MONITORINFOF_PRIMARY = 1;
constexpr int CCHDEVICENAME = 32;

// cbSize selects the record: at least sizeof(MONITORINFO) (40 bytes), or sizeof(MONITORINFOEXA)
// (72 bytes) to receive the device name as well.
struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
struct MONITORINFOEXA : MONITORINFO {
  char szDevice[CCHDEVICENAME];
};

// Called per monitor with the part of its rectangle inside the requested one; returning FALSE
// stops the enumeration.
using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC dc, RECT* rect, intptr_t data);

// Calls proc for every monitor that meets clip (all when clip is null), in configuration order.
// The device context is passed through; its clip box is not applied. FALSE when no monitor is
// configured.
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, intptr_t data);
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
// The primary monitor's width or height; 0 for other indexes and with no monitor.
int GetSystemMetrics(int index);

constexpr UINT SPI_GETWORKAREA = 0x0030;
constexpr UINT SPI_GETNONCLIENTMETRICS = 0x0029;

// The fonts of window frames and message boxes. Only the message font is filled in; the other
// fonts are the same font.
struct NONCLIENTMETRICSW {
  UINT cbSize = sizeof(NONCLIENTMETRICSW);
  int iBorderWidth = 1, iScrollWidth = 17, iScrollHeight = 17, iCaptionWidth = 18, iCaptionHeight = 18;
  LOGFONTW lfCaptionFont;
  int iSmCaptionWidth = 12, iSmCaptionHeight = 15;
  LOGFONTW lfSmCaptionFont;
  int iMenuWidth = 18, iMenuHeight = 18;
  LOGFONTW lfMenuFont, lfStatusFont, lfMessageFont;
};

// SPI_GETWORKAREA writes the primary monitor's work area to a RECT; SPI_GETNONCLIENTMETRICS
// fills a NONCLIENTMETRICSW whose cbSize is right: the message font is the installed
// sans-serif family at 8.25 points of the primary monitor; the screen-saver actions are those
// of screensaver.h; other actions fail here.
BOOL SystemParametersInfoW(UINT action, UINT param, void* data, UINT winIni);

// What GetDeviceCaps answers for a device context of the screen (primary monitor): BITSPIXEL,
// LOGPIXELSX, LOGPIXELSY, VREFRESH (handles.h); 0 for other indexes.
int GetScreenDeviceCaps(int index);

// ---- configuration (backends and tests) -------------------------------------------------

struct DisplayMonitorConfig {
  RECT bounds;
  RECT workArea;
  bool primary = false;
  int dpiX = 96, dpiY = 96;
  int refreshHz = 60;
  int bitsPerPixel = 32;
  std::string deviceName = "DISPLAY";
};

DisplayMonitorConfig DefaultDisplayMonitor();
void SetDisplayMonitors(std::vector<DisplayMonitorConfig> monitors);
// Back to the single default monitor.
void ResetDisplayMonitors();
// The displays of SDL's video subsystem, when it is initialised: bounds, usable bounds, DPI
// (96 where SDL does not know it), refresh rate (60 where unknown) and bits per pixel of the
// current mode; display 0 is the primary one. False, and the configuration unchanged, without
// SDL video or displays.
bool UseSdlDisplayMonitors();

}  // namespace win
