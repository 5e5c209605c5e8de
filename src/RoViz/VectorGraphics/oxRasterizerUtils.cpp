/*
 * Paints paths into an owned bitmap through the outline rasterizer. BeginPaint creates and fills
 * the target. DrawPath maps and clamps each path point, then sends lines and flattened curves
 * either to the outline when filling or to a stroke point list, which FlushStroke turns into an
 * offset outline. FillOutline runs the rasterizer, whose span callback lands in BlendSpan;
 * BlendSpan scales the fill or gradient colour's alpha by coverage before compositing it onto the
 * target rows. EndPaint hands the bitmap back.
 */
#include "RoViz/VectorGraphics/oxRasterizerUtils.h"

#include <algorithm>
#include <cmath>

#include "RoViz/VectorGraphics/oxPathData.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxColorTypes.h"

namespace {

constexpr const char* kUnit = "RoViz/VectorGraphics/oxRasterizerUtils";
constexpr size_t kStrokeInitialCapacity = 64;
constexpr int32_t kFlattenDepth = 32;

float ClampDevice(float v) {
  // NaN fails both tests and passes through unchanged; MapPoint rejects it before clamping.
  if (v > kDeviceClampLimit) return kDeviceClampValue;
  if (v < -kDeviceClampLimit) return -kDeviceClampValue;
  return v;
}

// Where a flattened curve's points go: the outline, or the stroke list.
struct TLineSink {
  TRasterHelper* helper;
  TOutline* outline;
  std::vector<TFloatPoint>* stroke;
  void Line(const TFloatPoint& p) const {
    if (stroke) {
      if (stroke->size() == stroke->capacity()) stroke->reserve(std::max(kStrokeInitialCapacity, stroke->size() * 2));
      stroke->push_back(p);
    } else {
      outline->LineTo(p);
    }
  }
  static void Emit(void* data, const TFloatPoint& p) { static_cast<TLineSink*>(data)->Line(p); }

  // A curve from start with its first control point, emitting into this sink.
  TBezierCurve Curve(const TFloatPoint& start, const TFloatPoint& control) {
    TBezierCurve curve;
    curve.P0 = start;
    curve.P1 = control;
    curve.Emit = &TLineSink::Emit;
    curve.EmitData = this;
    curve.IsFlat = &ChordShorterThanTwoPixels;
    return curve;
  }
};

}  // namespace

TColor32 TRasterGradient::ColorAt(int32_t x, int32_t y) const {
  // Example: Origin (0,0), Direction (0,1) and Scale 1 make pixel (10, y) give t 10 and Table[10].
  double t = ((double(x) - Origin.x) * Direction.y - (double(y) - Origin.y) * Direction.x) * Scale;
  if (!(t > 0)) return Table[0];  // also NaN
  if (t >= 1024) return Table[1024];
  // Under the default round-to-nearest-even mode, t 2.5 picks Table[2].
  return Table[size_t(std::nearbyint(t))];
}

TRasterHelper::TRasterHelper()
    : FillColor(kDefaultColor32), rasterizer_(MakeRef<TRasterizer>()), outline_(MakeRef<TOutline>()) {
  outline_->OnSpan = [this](TOutline*, int32_t y, const uint16_t* cells, int32_t first, int32_t last) {
    BlendSpan(y, cells, first, last);
  };
  stroke_.reserve(kStrokeInitialCapacity);
  ResetTransform();
}

void TRasterHelper::Dispose() {
  if (target_) {
    // Reported, not raised: the release path must finish.
    ReportAssertion("Previous TRasterHelper.BeginPaint not Closed", kUnit, __LINE__, false);
    target_.reset();
  }
  outline_.reset();
  rasterizer_.reset();
  TRefObject::Dispose();
}

void TRasterHelper::ResetTransform() {
  matrixSet_ = false;
  mapping_ = [](const TFloatPoint& p) { return p; };
}

void TRasterHelper::SetMatrix(const TMatrix3x3& matrix) {
  matrix_ = matrix;
  matrixSet_ = true;
  // The mapping reads matrix_ at each call, so it follows any later SetMatrix.
  mapping_ = [this](const TFloatPoint& p) { return TransformPoint2D(matrix_, p.x, p.y); };
}

void TRasterHelper::ApplyMatrix(const TMatrix3x3& matrix) {
  TMatrix3x3 current = matrixSet_ ? matrix_ : IdentityMatrix();
  // Multiplying in place is allowed, and the new matrix acts after the current one.
  MultiplyMatrix3x3(current, matrix, current);
  SetMatrix(current);
}

void TRasterHelper::BeginPaint(int32_t width, int32_t height, TColor32 color) {
  if (target_) AssertionFailed("Previous TRasterHelper.BeginPaint not Closed", kUnit, __LINE__);
  if (width < 1 || height < 1) AssertionFailed("TRasterHelper.BeginPaint: W or H = 0", kUnit, __LINE__);
  target_ = MakeRef<TDirectBitmap>(width, height, PixelFormatA8R8G8B8());
  target_->FillRect({0, 0, width, height}, color);
}

void TRasterHelper::BeginPaintDefault(int32_t width, int32_t height) {
  BeginPaint(width, height, ClearAlpha32(FillColor));
}

TRef<TDirectBitmap> TRasterHelper::EndPaint() {
  if (!target_) AssertionFailed("No Previous Call of TRasterHelper.BeginPaint", kUnit, __LINE__);
  // Moving out empties target_, so Painting() turns false and BeginPaint may run again.
  return std::move(target_);
}

bool TRasterHelper::MapPoint(const TPathPoint& point, TFloatPoint& mapped) const {
  mapped = mapping_({point.x, point.y});
  if (std::isnan(mapped.x) || std::isnan(mapped.y)) return false;
  mapped = {ClampDevice(mapped.x), ClampDevice(mapped.y)};
  return true;
}

void TRasterHelper::FillPolygon(const TFloatPoint* points, bool evenOdd, int32_t count) {
  if (count < 2) return;
  outline_->Reset();
  outline_->EvenOdd = evenOdd;
  for (int32_t i = 0; i < count; ++i) {
    TFloatPoint p;
    if (!MapPoint({points[i].x, points[i].y, kPathLine}, p)) {
      outline_->Reset();
      return;
    }
    if (i == 0)
      outline_->MoveTo(p);
    else
      outline_->LineTo(p);
  }
  if (target_) rasterizer_->Fill(outline_.get(), target_->Width, target_->Height);
}

void TRasterHelper::StrokeMove(const TFloatPoint& point) {
  // A move finishes the previous stroke before its point list restarts.
  FlushStroke();
  stroke_.push_back(point);
}

void TRasterHelper::FlushStroke() {
  const size_t n = stroke_.size();
  // A single point, or a pen at most 0.0001 wide, outlines nothing; the list is cleared anyway.
  if (n >= 2 && PenWidth > 0.0001f) {
    const double half = PenWidth / 2.0;
    auto side = [&](const TFloatPoint& a, const TFloatPoint& b, bool first) {
      // o turns the segment a quarter turn and scales it to half the pen: (0,0) to (10,0) at width
      // 2 gives (0,-1). A zero-length segment keeps (0,0).
      TVector2 o{b.y - a.y, a.x - b.x};
      double length = std::hypot(double(o.x), double(o.y));
      if (IsNonZero(length)) o = {float(o.x * half / length), float(o.y * half / length)};
      TFloatPoint start{a.x + o.x, a.y + o.y};
      if (first)
        outline_->MoveTo(start);
      else
        outline_->LineTo(start);
      outline_->LineTo({b.x + o.x, b.y + o.y});
    };
    for (size_t i = 0; i + 1 < n; ++i) side(stroke_[i], stroke_[i + 1], i == 0);
    // Walking back flips o to the other side. In pen mode 1 the way back starts a new figure, so
    // points that return to their start give two opposite loops, and the non-zero fill covers only
    // the band between them. Otherwise both sides join into one closed band.
    for (size_t i = n - 1; i > 0; --i) side(stroke_[i], stroke_[i - 1], i == n - 1 && PenMode == 1);
  }
  stroke_.clear();
}

bool TRasterHelper::DrawPath(const TPath& path, bool evenOdd) {
  if (!mapping_) AssertionFailed("Assertion failure", kUnit, __LINE__);
  outline_->Reset();
  const bool stroking = PenMode != 0;
  if (stroking) {
    if (!(PenWidth > 0.0001f)) return true;
    stroke_.clear();
    outline_->EvenOdd = false;
  } else {
    outline_->EvenOdd = evenOdd;
  }
  TLineSink sink{this, outline_.get(), stroking ? &stroke_ : nullptr};
  // Any failure drops everything gathered, earlier figures included, so nothing of the path is
  // drawn.
  auto fail = [&] {
    outline_->Reset();
    stroke_.clear();
    return false;
  };

  // The first point, and the one after each close, must be moves.
  bool needMove = true;
  TFloatPoint last{};
  const int32_t count = path.Count();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t command = path[i].command;
    if (needMove && command != kPathMove) return fail();
    TFloatPoint p;
    if (command != kPathClose && !MapPoint(path[i], p)) return fail();
    switch (command) {
      case kPathMove:
        if (stroking)
          StrokeMove(p);
        else
          outline_->MoveTo(p);
        needMove = false;
        break;
      case kPathLine:
        sink.Line(p);
        break;
      case kPathQuadratic: {
        if (i + 1 >= count) return fail();
        // The curve starts at the previous segment's end; p is its control point and the next path
        // point is the end.
        TBezierCurve curve = sink.Curve(last, p);
        if (!MapPoint(path[i + 1], curve.P2)) return fail();
        // Depth 32 is capped by the flattener's limit. The emitted points end at P2, which becomes
        // last.
        FlattenQuadBezier(curve, curve.P0, curve.P2, kFlattenDepth, 0.0, 1.0);
        p = curve.P2;
        i += 1;
        break;
      }
      case kPathCubic: {
        if (i + 2 >= count) return fail();
        TBezierCurve curve = sink.Curve(last, p);
        if (!MapPoint(path[i + 1], curve.P2) || !MapPoint(path[i + 2], curve.P3)) return fail();
        FlattenCubicBezier(curve, curve.P0, curve.P3, kFlattenDepth, 0.0, 1.0);
        p = curve.P3;
        i += 2;
        break;
      }
      case kPathClose:
        // A filled figure is closed by the next MoveTo or by Fill; a stroke gets no closing
        // segment.
        needMove = true;
        break;
      default:
        fail();
        AssertionFailed("Unknown Path Command", kUnit, __LINE__);
    }
    if (command != kPathClose) last = p;
  }
  if (stroking) FlushStroke();
  FillOutline();
  return true;
}

void TRasterHelper::FillOutline() {
  if (!target_) return;
  // Clip.right and Clip.bottom cap the area handed to the rasterizer.
  const int32_t width = std::min(target_->Width, Clip.right);
  const int32_t height = std::min(target_->Height, Clip.bottom);
  if (width > 0 && height > 0) rasterizer_->Fill(outline_.get(), width, height);
}

void TRasterHelper::BlendSpan(int32_t y, const uint16_t* cells, int32_t first, int32_t last) {
  // Rows above Clip.top and cells left of Clip.left are not blended; the rasterizer zeroes them
  // all the same.
  if (y < Clip.top) return;
  first = std::max(first, Clip.left);
  auto* row = reinterpret_cast<TColor32*>(target_->Row(y));
  for (int32_t x = first; x <= last; ++x) {
    const uint32_t c = cells[x];
    if (c == 0) continue;
    TColor32 color = Gradient ? Gradient->ColorAt(x, y) : FillColor;
    // Partial coverage scales alpha: c 128 turns alpha 255 into 127. A full cell (256, the most
    // possible) keeps the colour.
    if (c < 256) color = (color & 0x00FFFFFFu) | ((((color >> 24) * c) >> 8) << 24);
    BlendColor32Over(row[x], color);
  }
}
