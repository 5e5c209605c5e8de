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

struct BITMAPINFO;

// A device other than memory and the screen behind a device context (a printer): the
// context's GetDeviceCaps and StretchDIBits go to it, and DeleteDC deletes it.
class GdiDevice {
 public:
  virtual ~GdiDevice() = default;
  virtual int DeviceCaps(int index) = 0;
  // A 24- or 32-bit DIB block stretched into the rectangle; answers the rows drawn, 0 on failure.
  virtual int StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                            int srcHeight, const void* bits, const BITMAPINFO* info) = 0;
};
// A context over the device (owned from then on).
HDC CreateDeviceContext(GdiDevice* device);
GdiDevice* DeviceOfContext(HDC dc);

// GetDeviceCaps indexes.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int VREFRESH = 116;

}  // namespace win
