#include "KavLib2/3DEngine/oxColorGradeTextures.h"

#include <algorithm>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"

namespace {

template <class Op>
void ForEachCell(TSysBitmap* bitmap, Op op) {
  if (!bitmap || bitmap->PixelFormat->BytesPerPixel != 3) return;
  const int32_t rows = std::min(bitmap->Height, kColorCubeSize * kColorCubeSize);
  const int32_t columns = std::min(bitmap->Width, kColorCubeSize);
  for (int32_t row = 0; row < rows; ++row) {
    uint8_t* p = bitmap->Row8(row);
    const uint8_t ci = uint8_t(ColorCubeValue(row / kColorCubeSize));
    const uint8_t cj = uint8_t(ColorCubeValue(row % kColorCubeSize));
    for (int32_t k = 0; k < columns; ++k, p += 3) op(p, ci, cj, uint8_t(ColorCubeValue(k)));
  }
}

}  // namespace

void FillIdentityColorLUT(TSysBitmap* bitmap) {
  ForEachCell(bitmap, [](uint8_t* p, uint8_t a, uint8_t b, uint8_t c) {
    p[0] = a;
    p[1] = b;
    p[2] = c;
  });
}

void AddIdentityColorLUT(TSysBitmap* bitmap) {
  ForEachCell(bitmap, [](uint8_t* p, uint8_t a, uint8_t b, uint8_t c) {
    p[0] = uint8_t(p[0] + a);
    p[1] = uint8_t(p[1] + b);
    p[2] = uint8_t(p[2] + c);
  });
}
