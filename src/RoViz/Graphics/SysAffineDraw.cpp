/*
 * Draws a 24- or 32-bit source through an affine map onto a 24-bit bitmap. InitAffineDrawParams
 * must run first: it builds the source-to-destination matrix, its inverse, the four mapped edges
 * and their integer bounding box. Scan then walks each destination row of that box within the
 * clip, asks AffineRowSpan for the columns the edges cover, maps pixel centres back through the
 * inverse in 16.16 fixed point and hands each position inside the source to a per-pixel blender,
 * NearestPixel or BilinearPixel. The two public draw functions only pick the blender.
 */
#include "RoViz/Graphics/SysAffineDraw.h"

#include <algorithm>
#include <cmath>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxTextUtils.h"

namespace {
// Positions stay far from the 64-bit limits whatever the steps add up to.
constexpr double kMaxFixed = 4.0e15;
}  // namespace

// The half unit taken off before rounding shifts ties down; under the default
// round-to-nearest-even mode 1.0f gives 65535.5 and then 65536.
int64_t SingleToFixed(float v) { return static_cast<int64_t>(std::nearbyint(65536.0 * double(v) - 0.5)); }

float FixedToSingle(int64_t v) { return static_cast<float>(v) * (1.0f / 65536.0f); }

bool InitAffineDrawParams(TAffineDrawParams& params, int32_t width, int32_t height, const TFloatPoint points[3]) {
  if (width < 1 || height < 1) return false;
  // Per-pixel axes: one source column adds (ax, ay) in the destination, one source row adds (bx,
  // by). Example: width 100, height 50 and points (10, 20), (110, 20), (10, 70) give a = (1, 0), b
  // = (0, 1) and det 1.
  const double ax = (double(points[1].x) - points[0].x) / width, ay = (double(points[1].y) - points[0].y) / width;
  const double bx = (double(points[2].x) - points[0].x) / height, by = (double(points[2].y) - points[0].y) / height;
  const double det = ax * by - ay * bx;
  // A near-zero or non-finite determinant means the points are collinear or overflowed; no inverse
  // exists and params are left untouched.
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
  params.Width = width;
  params.Height = height;
  // Row-vector layout: source (x, y) goes to x·(ax, ay) + y·(bx, by) + points[0], the translation
  // sitting in the last row.
  params.Map = {float(ax), float(ay), 0, float(bx), float(by), 0, points[0].x, points[0].y, 1};
  const double ix = 1.0 / det;
  // The 2x2 part is inverted by its adjugate over det, and the inverse translation is minus
  // points[0] through it, so points[0] maps back to source (0, 0).
  const double i0 = by * ix, i1 = -ay * ix, i3 = -bx * ix, i4 = ax * ix;
  params.Inverse = {float(i0), float(i1), 0, float(i3), float(i4), 0,
                    float(-(points[0].x * i0 + points[0].y * i3)), float(-(points[0].x * i1 + points[0].y * i4)), 1};
  const TFloatPoint corners[4] = {TransformPoint2D(params.Map, 0, 0), TransformPoint2D(params.Map, float(width), 0),
                                  TransformPoint2D(params.Map, float(width), float(height)),
                                  TransformPoint2D(params.Map, 0, float(height))};
  TRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  // Each edge joins consecutive mapped corners and is stored upper end first; a corner past 1e9 or
  // not finite rejects the map, keeping the integer extents inside int32.
  for (int i = 0; i < 4; ++i) {
    TFloatPoint a = corners[i], b = corners[(i + 1) % 4];
    for (const TFloatPoint& p : {a, b})
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > 1e9f || std::fabs(p.y) > 1e9f) return false;
    if (b.y < a.y) std::swap(a, b);
    TAffineEdge& e = params.Edges[i];
    e.X = a.x;
    e.Y = a.y;
    e.Horizontal = b.y == a.y;
    e.Slope = e.Horizontal ? 0.0f : (b.x - a.x) / (b.y - a.y);
    // Extents round outward so the integer box always encloses the float edge; the example above
    // gives the box {10, 20, 110, 70}.
    e.Left = static_cast<int32_t>(std::floor(std::min(a.x, b.x)));
    e.Top = static_cast<int32_t>(std::floor(a.y));
    e.Right = static_cast<int32_t>(std::ceil(std::max(a.x, b.x)));
    e.Bottom = static_cast<int32_t>(std::ceil(b.y));
    box.left = std::min(box.left, e.Left);
    box.top = std::min(box.top, e.Top);
    box.right = std::max(box.right, e.Right);
    box.bottom = std::max(box.bottom, e.Bottom);
  }
  params.Box = box;
  return true;
}

// Unions the columns crossed inside the band by every edge that overlaps it. Example: an edge from
// (0, 0) to (10, 10) and the band [3, 4) give x 3 at y 3 and x 4 at y 4, so columns [3, 3].
bool AffineRowSpan(const TAffineDrawParams& params, int32_t top, int32_t bottom, int32_t& left, int32_t& right) {
  bool found = false;
  int32_t l = INT32_MAX, r = INT32_MIN;
  for (const TAffineEdge& e : params.Edges) {
    if (e.Bottom <= top || e.Top >= bottom) continue;
    int32_t el, er;
    if (e.Horizontal) {
      el = e.Left;
      er = e.Right - 1;
    } else {
      // The band is clamped to the edge's rows, Y plus its integer height, and the x found at both
      // ends is still limited to the edge's integer extent.
      const float yEnd = e.Y + float(e.Bottom - e.Top);
      const float ya = std::clamp(float(top), e.Y, yEnd), yb = std::clamp(float(bottom), e.Y, yEnd);
      const float xa = e.X + e.Slope * (ya - e.Y), xb = e.X + e.Slope * (yb - e.Y);
      el = std::max(static_cast<int32_t>(std::floor(std::min(xa, xb))), e.Left);
      er = std::min(static_cast<int32_t>(std::ceil(std::max(xa, xb))) - 1, e.Right - 1);
    }
    l = std::min(l, el);
    r = std::max(r, er);
    found = true;
  }
  // left and right are written only when some edge reached the band; otherwise the caller's values
  // stay.
  if (found) {
    left = l;
    right = r;
  }
  return found;
}

namespace {

enum class TSourceKind { Rgb, Straight, Premultiplied };

struct TFixed {
  int64_t x, y;
};

struct TDrawContext {
  TSysBitmap* Source;
  TSourceKind Kind;
  int32_t Bytes;
  int32_t Opacity;
  int64_t LimitX, LimitY;  // source size in 16.16
};

inline bool Inside(const TDrawContext& c, const TFixed& p) {
  return p.x >= 0 && p.y >= 0 && p.x < c.LimitX && p.y < c.LimitY;
}

// d += (s - d) * k div 65536 on a channel.
inline uint8_t Toward(uint8_t d, int32_t s, int64_t k, int shift) {
  // Example: d 100, s 200, k 128, shift 8 gives 100 + 100·128/256 = 150; the division truncates
  // toward zero.
  return static_cast<uint8_t>(d + (int64_t(s) - d) * k / (int64_t(1) << shift));
}

void NearestPixel(const TDrawContext& c, uint8_t* d, const TFixed& p) {
  // The integer parts of the 16.16 position pick the source pixel containing the mapped centre.
  const uint8_t* s = c.Source->Row8(int32_t(p.y >> 16)) + (p.x >> 16) * c.Bytes;
  const int32_t o = c.Opacity;
  if (c.Kind == TSourceKind::Rgb) {
    if (o == 255) {
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
    } else {
      for (int k = 0; k < 3; ++k) d[k] = Toward(d[k], s[k], o, 8);
    }
    return;
  }
  const int32_t a = s[3];
  if (c.Kind == TSourceKind::Premultiplied) {
    // c + d (1 - a o / 65025), the colour scaled by the opacity.
    const int64_t keep = 65536 - int64_t(a) * o * 65536 / 65025;
    // With a 255 and o 255 keep is 0 and the source colour replaces d; with a 0 keep is 65536 and
    // the colour is added onto d, capped at 255.
    for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(std::min<int64_t>(255, (d[k] * keep >> 16) + s[k] * o / 255));
    return;
  }
  // Straight alpha weighs the source a·256 at full opacity or a·o over 65536, so alpha 0 leaves d
  // unchanged.
  if (a < 255) {
    const int64_t k = o == 255 ? int64_t(a) * 256 : int64_t(a) * o;
    for (int i = 0; i < 3; ++i) d[i] = Toward(d[i], s[i], k, 16);
  } else if (o == 255) {
    d[0] = s[0], d[1] = s[1], d[2] = s[2];
  } else {
    for (int i = 0; i < 3; ++i) d[i] = Toward(d[i], s[i], o, 8);
  }
}

void BilinearPixel(const TDrawContext& c, uint8_t* d, const TFixed& p) {
  const int32_t w = c.Source->Width, h = c.Source->Height;
  const int32_t x0 = int32_t(p.x >> 16), y0 = int32_t(p.y >> 16);
  // Right and lower neighbours are clamped to the last column and row, which then blend with
  // themselves.
  const int32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const int64_t fx = p.x & 0xFFFF, fy = p.y & 0xFFFF;
  // The four weights sum to exactly 65536; fx = fy = 32768 gives 16384 each.
  const int64_t w11 = fx * fy >> 16, w10 = fx - w11, w01 = fy - w11, w00 = 65536 - fx - fy + w11;
  const uint8_t* r0 = c.Source->Row8(y0);
  const uint8_t* r1 = c.Source->Row8(y1);
  const int32_t b = c.Bytes;
  const uint8_t* n[4] = {r0 + x0 * b, r0 + x1 * b, r1 + x0 * b, r1 + x1 * b};
  const int64_t wt[4] = {w00, w10, w01, w11};
  const int32_t o = c.Opacity;
  if (c.Kind == TSourceKind::Rgb) {
    for (int k = 0; k < 3; ++k) {
      int64_t sum = 0;
      for (int i = 0; i < 4; ++i) sum += wt[i] * n[i][k];
      const int64_t cc = sum >> 16;
      d[k] = static_cast<uint8_t>(o == 255 ? cc : ((int64_t(d[k]) - cc) * (255 - o) >> 8) + cc);
    }
    return;
  }
  int64_t alpha = 0;
  for (int i = 0; i < 4; ++i) alpha += wt[i] * n[i][3];
  const int64_t A = alpha >> 16;
  int64_t col[3];
  for (int k = 0; k < 3; ++k) {
    int64_t sum = 0;
    for (int i = 0; i < 4; ++i)
      sum += c.Kind == TSourceKind::Straight ? wt[i] * n[i][3] * n[i][k] / 255 : wt[i] * n[i][k];
    col[k] = sum >> 16;  // premultiplied colour
    if (o < 255) col[k] = col[k] * o / 255;
  }
  for (int k = 0; k < 3; ++k) {
    // Source-over: d keeps 1 - A·o of itself, o counting as 256/256 at full opacity, plus the
    // premultiplied colour, capped at 255.
    int64_t v;
    if (A < 255)
      v = (d[k] * (65536 - A * (o == 255 ? 256 : o)) >> 16) + col[k];
    else if (o == 255)
      v = col[k];
    else
      v = (d[k] * int64_t(255 - o) >> 8) + col[k];
    d[k] = static_cast<uint8_t>(std::min<int64_t>(v, 255));
  }
}

template <class PixelFn>
void Scan(const TAffineDrawParams& params, TSysBitmap* dest, TSysBitmap* source, int32_t opacity, const TRect& clip,
          PixelFn pixel) {
  KAV_ASSERT(dest && dest->PixelFormat == PixelFormatR8G8B8(), "AffineDraw - Invalid Destination Format");
  KAV_ASSERT(source && (source->BytesPerPixel() == 3 || source->BytesPerPixel() == 4),
             "AffineDraw - Invalid Source Format");
  KAV_ASSERT(source->Width >= params.Width && source->Height >= params.Height, "AffineDraw - Source too small");
  if (opacity < 1 || params.Width < 1 || params.Height < 1) return;
  if (params.Width > kMaxAffineSourceSide || params.Height > kMaxAffineSourceSide) return;
  TDrawContext c{source,
                 source->BytesPerPixel() == 3           ? TSourceKind::Rgb
                 : source->PixelFormat->Premultiplied ? TSourceKind::Premultiplied
                                                        : TSourceKind::Straight,
                 source->BytesPerPixel(), std::min(opacity, 255), int64_t(params.Width) << 16,
                 int64_t(params.Height) << 16};
  // The step is converted like every position, round(65536 v - 0.5).
  const double stepX = 65536.0 * params.Inverse[0] - 0.5, stepY = 65536.0 * params.Inverse[1] - 0.5;
  // Inverse[0] and Inverse[1] are the source change for one destination column, so adding step
  // moves one pixel right.
  if (!std::isfinite(stepX) || !std::isfinite(stepY) || std::fabs(stepX) > kMaxFixed || std::fabs(stepY) > kMaxFixed)
    return;
  const TFixed step{static_cast<int64_t>(std::nearbyint(stepX)), static_cast<int64_t>(std::nearbyint(stepY))};
  // The source position of a pixel's centre; false past the fixed-point range.
  auto positionOf = [&](int32_t x, int32_t y, TFixed& p) {
    const TFloatPoint s = TransformPoint2D(params.Inverse, float(x) + 0.5f, float(y) + 0.5f);
    const double fx = 65536.0 * double(s.x) - 0.5, fy = 65536.0 * double(s.y) - 0.5;
    if (!(std::fabs(fx) < kMaxFixed && std::fabs(fy) < kMaxFixed)) return false;
    p = {static_cast<int64_t>(std::nearbyint(fx)), static_cast<int64_t>(std::nearbyint(fy))};
    return true;
  };
  const int32_t top = std::max({params.Box.top, clip.top, 0});
  const int32_t bottom = std::min({params.Box.bottom, clip.bottom, dest->Height});
  const int32_t clipLeft = std::max(clip.left, 0), clipRight = std::min(clip.right, dest->Width);
  for (int32_t y = top; y < bottom; ++y) {
    int32_t left, right;
    if (!AffineRowSpan(params, y, y + 1, left, right)) {
      WriteToGlobalLog(u"Line not Found for interval: " + IntToStr(y) + u" - " + IntToStr(y + 1));
      continue;
    }
    left = std::max(left, clipLeft);
    right = std::min(right, clipRight - 1);
    uint8_t* row = dest->Row8(y);
    // This loop only seeks the first column whose centre lands inside; the inner loop draws until
    // the position leaves, and the break after it ends the row, so each row draws one contiguous
    // run.
    for (int32_t x = left; x <= right; ++x) {
      TFixed p;
      // A centre beyond the fixed-point range stops the whole draw; rows already drawn stay.
      if (!positionOf(x, y, p)) return;
      if (!Inside(c, p)) continue;
      for (; x <= right; ++x, p.x += step.x, p.y += step.y) {
        // The steps' rounding adds up along a long span and may carry the position out of the
        // picture before the pixel's centre leaves it: the centre's own position decides.
        if (!Inside(c, p) && !(positionOf(x, y, p) && Inside(c, p))) break;
        pixel(c, row + int64_t(x) * 3, p);
      }
      break;
    }
  }
}

}  // namespace

void AffineDrawNearest24(const TAffineDrawParams& params, TSysBitmap* dest, TSysBitmap* source, int32_t opacity,
                         const TRect& clip) {
  Scan(params, dest, source, opacity, clip, NearestPixel);
}

void AffineDrawBilinear24(const TAffineDrawParams& params, TSysBitmap* dest, TSysBitmap* source, int32_t opacity,
                          const TRect& clip) {
  Scan(params, dest, source, opacity, clip, BilinearPixel);
}
