/*
 * Computes the plane geometry from the arguments alone: the layout choice, the padded side, the
 * plane sizes and the padding pass after decoding.
 */
#include "KavLib2/3DEngine/oxVideoPlanes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "RoViz/Win32/SysAssert.h"

TVideoPlaneLayout ChooseVideoLayout(int32_t shaderLevel, bool hasRenderer, bool l8Supported, bool alpha) {
  if (shaderLevel != 0 && hasRenderer && l8Supported && !alpha) return TVideoPlaneLayout::Planes;
  return alpha ? TVideoPlaneLayout::Rgba : TVideoPlaneLayout::Rgb16;
}

int32_t PaddedVideoSide(int32_t size) {
  if (size < 1) return 0;
  int64_t power = 1;
  while (power < size) power <<= 1;
  return int32_t(std::min<int64_t>({int64_t(size) + 8, power, int64_t(INT32_MAX)}));
}

void VisiblePlaneSize(int32_t plane, int32_t width, int32_t height, int32_t& w, int32_t& h) {
  KAV_ASSERT(plane >= 0 && plane <= 4, "T3DYUV: plane number out of range");
  const bool chroma = plane == 1 || plane == 2;
  w = chroma ? ChromaSide(width) : width;
  h = chroma ? ChromaSide(height) : height;
}

void PadVideoPlane(uint8_t* bits, int32_t pitch, int32_t lockWidth, int32_t lockHeight, int32_t width,
                   int32_t height) {
  width = std::min(width, lockWidth);
  height = std::min(height, lockHeight);
  if (!bits || width < 1 || height < 1) return;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bits + size_t(y) * size_t(pitch);
    // When width equals lockWidth, the count is 0.
    std::memset(row + width, row[width - 1], size_t(lockWidth - width));
  }
  const uint8_t* last = bits + size_t(height - 1) * size_t(pitch);
  // Whole lockWidth rows are copied, so the last row's right padding fills the bottom corner too.
  for (int32_t y = height; y < lockHeight; ++y)
    std::memcpy(bits + size_t(y) * size_t(pitch), last, size_t(lockWidth));
}
