// A YUV frame image in memory for tests: its planes are plain bitmaps in one of the three
// layouts (three 8-bit planes, one 16-bit plane, one 32-bit plane), LockPlane answers null for
// a plane the layout lacks, and it counts the locks it gave out.
#pragma once

#include <atomic>

#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/Video/oxFrameSource.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Win32/SysObj2.h"

enum class TTestYUVLayout { Planes, Rgb16, Rgba };

class TMemoryYUVImage : public TYUVImage {
 public:
  TMemoryYUVImage(int32_t width, int32_t height, TTestYUVLayout layout = TTestYUVLayout::Planes)
      : TYUVImage(width, height) {
    switch (layout) {
      case TTestYUVLayout::Planes:
        planes[0] = MakeRef<TDirectBitmap>(width, height, PixelFormatY8());
        planes[1] = MakeRef<TDirectBitmap>(width >= 2 ? width / 2 : 1, height >= 2 ? height / 2 : 1, PixelFormatY8());
        planes[2] = MakeRef<TDirectBitmap>(width >= 2 ? width / 2 : 1, height >= 2 ? height / 2 : 1, PixelFormatY8());
        break;
      case TTestYUVLayout::Rgb16: planes[3] = MakeRef<TDirectBitmap>(width, height, PixelFormatB5G6R5()); break;
      case TTestYUVLayout::Rgba: planes[4] = MakeRef<TDirectBitmap>(width, height, PixelFormatA8R8G8B8()); break;
    }
  }
  TBitmap* LockPlane(int32_t plane) override {
    if (plane < 0 || plane > 4 || !planes[plane]) return nullptr;
    ++locked;
    return planes[plane].get();
  }
  void UnlockPlane(int32_t, TBitmap*) override { --locked; }
  void Bind() override {}

  TDirectBitmap* Plane(int32_t plane) const { return planes[plane].get(); }

  TRef<TDirectBitmap> planes[5];
  std::atomic<int> locked{0};
};
