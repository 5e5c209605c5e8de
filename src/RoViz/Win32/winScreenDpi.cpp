/*
 * Reads the screen's horizontal and vertical pixels per inch once, using 96 where the device
 * reports none, and keeps the ratios to 72 and 96. Until InitScreenDpi runs, every getter returns
 * the 96-DPI defaults.
 */
#include "RoViz/Win32/winScreenDpi.h"

#include <cmath>

#include "platform/gdi/handles.h"
#include "platform/user/monitors.h"

namespace {
TScreenDpi gDpi;
TFontParams gDialogFont;
}  // namespace

const TScreenDpi& ScreenDpi() { return gDpi; }

// At 144 DPI, 10 becomes nearbyint(10 × 144 / 96) = 15.
int32_t ScaleByDpi(int32_t n) { return static_cast<int32_t>(std::nearbyint(double(n) * gDpi.Y / 96)); }

uint16_t ScaleWordByDpi(uint16_t n) { return static_cast<uint16_t>(std::nearbyint(double(n) * gDpi.Y / 96)); }

int32_t GetScreenDpiX() { return gDpi.X; }

TFontParams& DefaultDialogFont() { return gDialogFont; }

void InitScreenDpi() {
  gDpi.X = win::GetScreenDeviceCaps(win::LOGPIXELSX);
  gDpi.Y = win::GetScreenDeviceCaps(win::LOGPIXELSY);
  if (gDpi.X <= 0) gDpi.X = 96;
  if (gDpi.Y <= 0) gDpi.Y = 96;
  const float y = static_cast<float>(gDpi.Y);
  gDpi.YOver72 = y / 72;
  gDpi.Over72Y = 72 / y;
  gDpi.YOver96 = y / 96;
  gDpi.Over96Y = 96 / y;
  gDialogFont.Name = u"Tahoma";
}
