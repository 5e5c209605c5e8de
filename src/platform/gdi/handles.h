// Handles and device-capability indexes shared by the GDI layer and the USER layer's screen
// facts: one HDC type for memory contexts, the screen context and monitor enumeration.
#pragma once

#include <cstdint>

namespace win {

struct GdiObject;
struct GdiDC;
using HGDIOBJ = GdiObject*;
using HBITMAP = GdiObject*;
using HFONT = GdiObject*;
using HDC = GdiDC*;

// GetDeviceCaps indexes.
constexpr int BITSPIXEL = 12;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int VREFRESH = 116;

}  // namespace win
