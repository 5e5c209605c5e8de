// The screen's pixels per inch, read once at start-up (InitScreenDpi), the ratios the dialogs
// and the printer canvas scale by, and the default dialog font ("Tahoma").
#pragma once

#include <cstdint>

#include "RoViz/oxColorTypes.h"

struct TScreenDpi {
  int32_t X = 96;  // LOGPIXELSX
  int32_t Y = 96;  // LOGPIXELSY
  float YOver72 = 96.0f / 72;
  float Over72Y = 72.0f / 96;
  float YOver96 = 1;
  float Over96Y = 1;
};

const TScreenDpi& ScreenDpi();
// Round(n x LOGPIXELSY / 96).
int32_t ScaleByDpi(int32_t n);
uint16_t ScaleWordByDpi(uint16_t n);
int32_t GetScreenDpiX();
TFontParams& DefaultDialogFont();

void InitScreenDpi();
