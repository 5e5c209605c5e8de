// Path texts come from shows (masks, shapes): parse any bytes as path data and draw what parsed,
// filled and stroked, into a small bitmap, through a matrix that may overflow.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/VectorGraphics/oxPathData.h"
#include "RoViz/VectorGraphics/oxRasterizerUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialised = [] {
    InitBitmaps();
    return true;
  }();
  (void)initialised;
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  std::u16string text(data + 1, data + size);
  TPath path;
  ParseSvgPath(text, path);
  if (path.Count() == 0) return 0;

  auto helper = MakeRef<TRasterHelper>();
  helper->PenMode = mode & 3;
  helper->PenWidth = float(mode >> 4);
  if (mode & 4) helper->SetMatrix(ScalingMatrix(1e30f, -3.5f));
  helper->BeginPaintDefault(32, 24);
  helper->DrawPath(path, mode & 8);
  helper->EndPaint();
  return 0;
}
