// TRasterHelper paints filled and stroked paths into a 32-bit bitmap of its own, anti-aliased
// through the outline rasterizer: Idle -> BeginPaint -> (FillPolygon | DrawPath)* -> EndPaint.
//
// Points pass through the point mapping (identity, or the 3x3 matrix once one is set), then the
// device clamp (+-2^26 pixels). A path with a NaN mapped coordinate is skipped whole: nothing
// of it is drawn. Colours are straight (non-premultiplied) 32-bit values composited over the
// target with BlendColor32Over.
//
// Misuse (BeginPaint twice, EndPaint without BeginPaint, freeing while painting, a zero size,
// an unknown path command) is an assertion.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/VectorGraphics/oxRasterizer.h"
#include "RoViz/VectorGraphics/oxRasterizerTypes.h"

// A linear gradient: the colour of pixel (x, y) is
// Table[clamp(round(((x - Origin.x) * Direction.y - (y - Origin.y) * Direction.x) * Scale), 0, 1024)].
struct TRasterGradient {
  TFloatPoint Origin;
  TVector2 Direction;
  double Scale = 0;
  std::array<TColor32, 1025> Table{};

  TColor32 ColorAt(int32_t x, int32_t y) const;
};

// Mapped and clamped coordinates beyond this magnitude become +-2^26.
constexpr float kDeviceClampLimit = 67108863.0f;
constexpr float kDeviceClampValue = 67108864.0f;

class TRasterHelper : public TRefObject {
 public:
  using TPointMapping = std::function<TFloatPoint(const TFloatPoint&)>;

  TRasterHelper();

  void ResetTransform();
  void SetMatrix(const TMatrix3x3& matrix);
  // current = current x matrix (the identity when none was set).
  void ApplyMatrix(const TMatrix3x3& matrix);
  // Replaces the mapping (the text producer maps glyph points itself).
  void SetPointMapping(TPointMapping mapping) { mapping_ = std::move(mapping); }

  // Starts painting into a new W x H bitmap filled with colour.
  void BeginPaint(int32_t width, int32_t height, TColor32 color);
  // BeginPaint with the fill colour's RGB at alpha 0.
  void BeginPaintDefault(int32_t width, int32_t height);
  // The painted bitmap; the caller owns it. The helper is idle again.
  TRef<TDirectBitmap> EndPaint();

  // Fills the polygon (nothing below two points).
  void FillPolygon(const TFloatPoint* points, bool evenOdd, int32_t count);
  // Fills (pen mode 0) or strokes the path. False, with nothing drawn, for a figure that does
  // not start with a move, a curve cut short by the end of the path, or a NaN coordinate.
  bool DrawPath(const TPath& path, bool evenOdd);

  TColor32 FillColor;
  int32_t PenMode = 0;  // 0 fill, 1 stroke each figure as a ring, other values as an open band
  float PenWidth = 1;
  const TRasterGradient* Gradient = nullptr;  // not owned
  TRect Clip{0, 0, 2147483647, 2147483647};

  bool Painting() const { return static_cast<bool>(target_); }

 protected:
  void Dispose() override;

 private:
  // Maps and clamps; false for NaN.
  bool MapPoint(const TPathPoint& point, TFloatPoint& mapped) const;
  void StrokeMove(const TFloatPoint& point);
  void FlushStroke();
  void BlendSpan(int32_t y, const uint16_t* cells, int32_t first, int32_t last);
  void FillOutline();

  TRef<TRasterizer> rasterizer_;
  TRef<TOutline> outline_;
  TRef<TDirectBitmap> target_;
  TMatrix3x3 matrix_{};
  bool matrixSet_ = false;
  std::vector<TFloatPoint> stroke_;
  TPointMapping mapping_;
};
