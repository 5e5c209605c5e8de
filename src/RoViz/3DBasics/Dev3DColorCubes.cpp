/*
 * Builds colour-lookup cubes into bitmaps. ForEachCell walks the cube layout (row N x i + j,
 * column k) and hands each pixel its three coordinate values to a fill operation. The identity
 * fills write or add those values into 24-bit bitmaps. The two shared 32-bit cubes are made once,
 * under one mutex, by Shared and stay in file-level pointers until DoneColorCubes frees them.
 */
#include "RoViz/3DBasics/Dev3DColorCubes.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysPixelFormat.h"

namespace {

constexpr int32_t N = kColorCubeSize;

// Calls op(pixel, c(i), c(j), c(k)) for every cell the bitmap holds, when its pixels are of
// bytesPerPixel bytes.
template <class Op>
void ForEachCell(TSysBitmap* bitmap, int32_t bytesPerPixel, Op op) {
  if (!bitmap || bitmap->PixelFormat->BytesPerPixel != bytesPerPixel) return;
  // Clamping to the bitmap's size means a smaller bitmap gets only the cells it holds, and pixels
  // of a larger one outside the cube stay untouched.
  const int32_t rows = std::min(bitmap->Height, N * N);
  const int32_t columns = std::min(bitmap->Width, N);
  for (int32_t row = 0; row < rows; ++row) {
    uint8_t* p = bitmap->Row8(row);
    // Row 33 with N 32 gives i = 1 and j = 1, both with coordinate value 8 + 8 / 32 = 8.
    const uint8_t ci = uint8_t(ColorCubeValue(row / N));
    const uint8_t cj = uint8_t(ColorCubeValue(row % N));
    for (int32_t k = 0; k < columns; ++k, p += bytesPerPixel) op(p, ci, cj, uint8_t(ColorCubeValue(k)));
  }
}

// Clamping before the cast keeps out-of-range results from wrapping: 300 becomes 255 and -4
// becomes 0.
uint8_t ClampRound(double value) { return uint8_t(std::clamp(std::nearbyint(value), 0.0, 255.0)); }

std::mutex gSharedLock;
TSysBitmap* gYuvToRgb = nullptr;
TSysBitmap* gIdentity = nullptr;

template <class Fill>
TSysBitmap* Shared(TSysBitmap*& slot, Fill fill) {
  std::lock_guard<std::mutex> guard(gSharedLock);
  if (!slot) {
    TRef<TSysBitmap> bitmap = CreateSysBitmap(N, N * N, PixelFormatA8R8G8B8());
    // The fill runs under the lock, so a second caller waits until the cube is complete rather
    // than seeing a half-filled bitmap.
    fill(bitmap.get());
    slot = bitmap.detach();
  }
  return slot;
}

}  // namespace

void FillIdentityColorLUT(TSysBitmap* bitmap) {
  ForEachCell(bitmap, 3, [](uint8_t* p, uint8_t a, uint8_t b, uint8_t c) {
    p[0] = a;
    p[1] = b;
    p[2] = c;
  });
}

void AddIdentityColorLUT(TSysBitmap* bitmap) {
  ForEachCell(bitmap, 3, [](uint8_t* p, uint8_t a, uint8_t b, uint8_t c) {
    p[0] = uint8_t(p[0] + a);
    p[1] = uint8_t(p[1] + b);
    p[2] = uint8_t(p[2] + c);
  });
}

uint32_t YuvToRgbCell(int32_t y, int32_t u, int32_t v) {
  // Video range: Y 16 maps to luma 0 and Y 235 to 255.
  const double luma = (y - 16) * 1.1643835616438356;  // 255 / 219
  const uint8_t r = ClampRound(luma + 1.596 * v);
  const uint8_t g = ClampRound(luma - 0.813 * v - 0.391 * u);
  const uint8_t b = ClampRound(luma + 2.018 * u);
  return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

TSysBitmap* GetYuvToRgbLUTBitmap() {
  return Shared(gYuvToRgb, [](TSysBitmap* bitmap) {
    ForEachCell(bitmap, 4, [](uint8_t* p, uint8_t y, uint8_t u, uint8_t v) {
      const uint32_t argb = YuvToRgbCell(y, u - 128, v - 128);
      // The bytes go in memory order blue, green, red, alpha, which is the A8R8G8B8 storage.
      p[0] = uint8_t(argb), p[1] = uint8_t(argb >> 8), p[2] = uint8_t(argb >> 16), p[3] = 255;
    });
  });
}

TSysBitmap* GetIdentityLUTBitmap() {
  return Shared(gIdentity, [](TSysBitmap* bitmap) {
    ForEachCell(bitmap, 4, [](uint8_t* p, uint8_t a, uint8_t b, uint8_t c) {
      p[0] = a, p[1] = b, p[2] = c, p[3] = 255;
    });
  });
}

// Nil pointers make the next Get call build the cube again.
void DoneColorCubes() {
  std::lock_guard<std::mutex> guard(gSharedLock);
  FreeAndNil(gYuvToRgb);
  FreeAndNil(gIdentity);
}
