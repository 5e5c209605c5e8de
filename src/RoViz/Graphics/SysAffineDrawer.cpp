/*
 * Draws a source picture through a 2D frame onto a 24-bit bitmap in tiles. Prepare maps the source
 * rectangle, splits the clipped bounding area into bands of tile rows and, per band, the tile
 * columns the mapped edges reach; each tile gets its rectangle, a 16.16 start and class 1 (checked
 * per pixel), and Classify raises tiles wholly inside InnerRect to class 2 and inside SecondRect
 * to class 3. PrepareRoutines, TBilinearDrawer's here, sets those rectangles and binds one routine
 * per class, which Draw runs per tile. SetImage clears Prepared, so the order is SetImage,
 * Prepare, Draw.
 */
#include "RoViz/Graphics/SysAffineDrawer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "RoViz/Graphics/SysAffineDraw.h"
#include "RoViz/Graphics/SysStretchRect.h"
#include "RoViz/Graphics/oxImage.h"
#include "RoViz/Win32/SysAssert.h"

namespace {

// 16.16 of a single, saturated far inside the 64-bit range so that no sum of steps wraps.
int64_t ToFixed(double v) {
  // NaN fails f == f and gives 0; infinities and huge values clamp to ±4e15, leaving room to add
  // many steps without overflow.
  const double f = std::nearbyint(65536.0 * v - 0.5);
  if (!(f == f)) return 0;
  return static_cast<int64_t>(std::clamp(f, -4.0e15, 4.0e15));
}

struct TRange {
  // FLT_MIN is the smallest positive float, so the default has Min > Max and is empty.
  float Min = FLT_MAX, Max = FLT_MIN;  // the empty range
  bool Empty() const { return Min > Max; }
};

TRange Union(const TRange& a, const TRange& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.Min, b.Min), std::max(a.Max, b.Max)};
}

// The x range of the edge p0 -> p1 within the band [top, bottom] and its result code: 0 the
// edge does not reach the band, 1 it runs down, 2 up, 3 horizontally.
int32_t EdgeRange(const TFloatPoint& p0, const TFloatPoint& p1, float top, float bottom, TRange& range) {
  if ((p0.y > bottom && p1.y > bottom) || (p0.y < top && p1.y < top)) return 0;
  const float dx = p1.x - p0.x, dy = p1.y - p0.y;
  // Axis-aligned edges need a strict overlap with the band, so one only touching its top or bottom
  // counts as missing; a vertical edge still reports its direction.
  if (dx == 0 || dy == 0) {
    if (std::min(p0.y, p1.y) < bottom && std::max(p0.y, p1.y) > top) {
      range = {std::min(p0.x, p1.x), std::max(p0.x, p1.x)};
    } else {
      range = TRange{};
      return 0;
    }
  } else {
    // x is taken where the edge's line meets the band's top and bottom, limited to the edge's own
    // x extent. Example: (0, 0) to (10, 20) in band [5, 10] gives [2.5, 5] and code 1.
    const float xa = p0.x + dx * (top - p0.y) / dy, xb = p0.x + dx * (bottom - p0.y) / dy;
    range = {std::max(std::min(xa, xb), std::min(p0.x, p1.x)), std::min(std::max(xa, xb), std::max(p0.x, p1.x))};
    if (range.Empty()) return 0;
  }
  return dy > 0 ? 1 : dy < 0 ? 2 : 3;
}

void MapRect(const TFrame2D& map, const TRect& r, TFloatPoint corners[4]) {
  const float xs[4] = {float(r.left), float(r.right), float(r.right), float(r.left)};
  const float ys[4] = {float(r.top), float(r.top), float(r.bottom), float(r.bottom)};
  // Corners run top-left, top-right, bottom-right, bottom-left, each offset half a pixel; Prepare
  // and Classify take edge i from corner i to corner i + 1.
  for (int i = 0; i < 4; ++i) corners[i] = Frame2DPoint(map, xs[i] + 0.5f, ys[i] + 0.5f);
}

bool RectEmpty(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

// ---- TAffineDrawer ---------------------------------------------------------------------------

TAffineDrawer::TAffineDrawer(int32_t tileWidth, int32_t tileHeight)
    : TileWidth(std::max(tileWidth, 1)),
      TileHeight(std::max(tileHeight, 1)),
      InvTileWidth(1.0 / std::max(tileWidth, 1)) {}

void TAffineDrawer::Prepare(const TRect& clip, const TFloatPoint& origin, const TVector2& xAxis,
                            const TVector2& yAxis) {
  // Prepared and BandCount are reset first, so any early return leaves Draw doing nothing.
  Prepared = false;
  KAV_ASSERT(clip.left >= 0 && clip.top >= 0, "TAffineDrawer.Prepare - Invalid Clip");
  BandCount = 0;
  // The frame and the 16.16 steps are recomputed only when the origin or an axis changed or no
  // usable frame exists.
  if (!mapSet_ || Map.InvDet == 0 || !(Map.Origin == origin) || !(Map.XAxis == xAxis) || !(Map.YAxis == yAxis)) {
    mapSet_ = true;
    if (!Frame2DInit(Map, origin, xAxis, yAxis)) return;
    // The coordinates of the points one pixel right of and below the origin serve as the column
    // and row steps.
    const TVector2 cs = Frame2DCoords(Map, FloatPoint(origin.x + 1, origin.y));
    const TVector2 rs = Frame2DCoords(Map, FloatPoint(origin.x, origin.y + 1));
    ColumnStep = {ToFixed(cs.x), ToFixed(cs.y)};
    RowStep = {ToFixed(rs.x), ToFixed(rs.y)};
  }
  // Runs after the steps are set because the bound routines copy the steps and opacity; it also
  // sets SourceRect, used just below.
  if (!PrepareRoutines()) return;

  TFloatPoint corners[4];
  MapRect(Map, SourceRect, corners);
  float minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
  for (const TFloatPoint& p : corners) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  // Far corners, or NaN which fails the comparison, leave the drawer unprepared and keep the int32
  // conversions in range.
  if (!(std::fabs(minX) < 1e9f && std::fabs(maxX) < 1e9f && std::fabs(minY) < 1e9f && std::fabs(maxY) < 1e9f)) return;
  Bounds = {int32_t(std::trunc(minX)), int32_t(std::trunc(minY)), int32_t(std::ceil(maxX)), int32_t(std::ceil(maxY))};
  Area = {std::max(clip.left, Bounds.left), std::max(clip.top, Bounds.top), std::min(clip.right, Bounds.right),
          std::min(clip.bottom, Bounds.bottom)};
  if (RectEmpty(Area)) return;
  // Bands are the tile rows touching Area: TileHeight 8 and Area rows 5 to 20 give bands 0 to 19 /
  // 8 = 2.
  const int32_t first = Area.top / TileHeight, last = (Area.bottom - 1) / TileHeight;
  if (last < first) return;
  FirstBand = first;
  BandCount = last - first + 1;
  // Bands and each band's Tiles only grow, so storage is reused across calls; BandCount and Count
  // tell how much is live.
  if (Bands.size() < size_t(BandCount)) Bands.resize(size_t(BandCount));

  static constexpr int kEdgeOrder[4] = {3, 0, 1, 2};
  for (int32_t i = 0; i < BandCount; ++i) {
    const int32_t b = first + i;
    TTileBand& band = Bands[size_t(i)];
    band.FirstColumn = 0;
    band.Count = 0;
    const float top = float(b * TileHeight), bottom = top + float(TileHeight);
    TRange r;
    for (int e : kEdgeOrder) {
      TRange er;
      if (EdgeRange(corners[e], corners[(e + 1) % 4], top, bottom, er) != 0) r = Union(r, er);
    }
    if (r.Empty()) continue;
    r = {std::max(r.Min, float(clip.left)), std::min(r.Max, float(clip.right))};
    if (r.Empty()) continue;
    // Tile columns round outward: TileWidth 8 and the range [5, 20] give columns 0 to 2.
    const int32_t c0 = int32_t(std::trunc(r.Min * InvTileWidth)), c1 = int32_t(std::ceil(r.Max * InvTileWidth));
    if (c1 <= c0) continue;
    band.FirstColumn = c0;
    band.Count = c1 - c0;
    if (band.Tiles.size() < size_t(band.Count)) band.Tiles.resize(size_t(band.Count));
    for (int32_t c = c0; c < c1; ++c) {
      TDrawTile& t = band.Tiles[size_t(c - c0)];
      // Each tile is its cell cut to Area, so tiles at the border are smaller.
      t.Rect = {std::max(c * TileWidth, Area.left), std::max(b * TileHeight, Area.top),
                std::min(c * TileWidth + TileWidth, Area.right), std::min((b + 1) * TileHeight, Area.bottom)};
      const TVector2 s = Frame2DCoords(Map, FloatPoint(float(t.Rect.left) + 0.5f, float(t.Rect.top) + 0.5f));
      // Half a pixel is taken off so integer source coordinates fall on source pixel centres for
      // the bilinear taps.
      t.Source = FloatPoint(s.x - 0.5f, s.y - 0.5f);
      t.Fixed = {ToFixed(t.Source.x), ToFixed(t.Source.y)};
      t.Class = 1;
    }
  }
  // SecondRect is classified after InnerRect, so class 3 overrides 2 on its tiles, and only when
  // InnerRect is not empty.
  if (!RectEmpty(InnerRect)) {
    Classify(InnerRect, 2);
    if (!RectEmpty(SecondRect)) Classify(SecondRect, 3);
  }
  Prepared = true;
}

// Per band, down-running edges of the mapped rectangle cap qMax with their leftmost x and
// up-running ones raise qMin with their rightmost x; columns wholly between, within the band's
// live columns, take the class. Example: TileWidth 8, qMin 5, qMax 30 give columns 1 and 2.
void TAffineDrawer::Classify(const TRect& rect, int32_t tileClass) {
  TFloatPoint corners[4];
  MapRect(Map, rect, corners);
  for (int32_t i = 0; i < BandCount; ++i) {
    TTileBand& band = Bands[size_t(i)];
    const float top = float((FirstBand + i) * TileHeight), bottom = top + float(TileHeight);
    float qMin = -2147483648.0f, qMax = 2147483648.0f;
    bool down = false, up = false;
    for (int e = 0; e < 4; ++e) {
      TRange r;
      const int32_t code = EdgeRange(corners[e], corners[(e + 1) % 4], top, bottom, r);
      if (code == 1) {
        qMax = std::min(qMax, r.Min);
        down = true;
      } else if (code == 2) {
        qMin = std::max(qMin, r.Max);
        up = true;
      } else if (code == 3) {
        // A horizontal edge in the band means the rectangle's top or bottom crosses it, so no tile
        // there is wholly inside and the band stays as it is.
        down = up = false;
        break;
      }
    }
    // One side alone only happens when float rounding lost an edge at a vertex: the band then
    // keeps its checked tiles, which are right everywhere.
    if (!down || !up || !(qMin < qMax)) continue;
    const int32_t c0 = std::max(int32_t(std::ceil(qMin * InvTileWidth)), band.FirstColumn);
    const int32_t c1 = std::min(int32_t(std::trunc(qMax * InvTileWidth)), band.FirstColumn + band.Count);
    for (int32_t c = c0; c < c1; ++c) band.Tiles[size_t(c - band.FirstColumn)].Class = tileClass;
  }
}

void TAffineDrawer::Draw(TSysBitmap* dest) {
  if (!Prepared || !dest) return;
  // Area must fit dest because the routines write rows without bounds checks.
  KAV_ASSERT(Area.left >= 0 && Area.top >= 0 && Area.right <= dest->Width && Area.bottom <= dest->Height,
             "TAffineDrawer.Draw - Area outside the Destination");
  for (int32_t i = 0; i < BandCount; ++i) {
    const TTileBand& band = Bands[size_t(i)];
    for (int32_t t = 0; t < band.Count; ++t) {
      const TDrawTile& tile = band.Tiles[size_t(t)];
      if (tile.Class == 0) continue;
      KAV_ASSERT(tile.Class >= 1 && tile.Class <= 3, "TAffineDrawer.Draw - Invalid Tile Class");
      // Routines[0..2] serve classes 1 to 3; an unbound routine is skipped.
      if (Routines[tile.Class - 1]) Routines[tile.Class - 1](dest, tile);
    }
  }
}

// ---- TImageDrawer ----------------------------------------------------------------------------

void TImageDrawer::SetImage(TSysBitmap* bitmap, bool owns) {
  KAV_ASSERT(bitmap && (bitmap->PixelFormat == PixelFormatR8G8B8() || bitmap->PixelFormat == PixelFormatA8R8G8B8()),
             "Unsupported PixelFormat");
  // A previously owned source is freed unless the same bitmap is set again; clearing Prepared
  // forces a new Prepare before Draw.
  if (owns_ && source_ && source_ != bitmap) source_->Free();
  Prepared = false;
  source_ = bitmap;
  owns_ = owns;
  SourceWidth = bitmap->Width;
  SourceHeight = bitmap->Height;
  PrepareRoutines();
}

void TImageDrawer::Dispose() {
  if (owns_ && source_) source_->Free();
  // The pointer is cleared whether owned or not, so a later SetImage or Dispose cannot free it
  // again.
  source_ = nullptr;
  TAffineDrawer::Dispose();
}

// ---- TBilinearDrawer -------------------------------------------------------------------------

namespace {

// Neighbours and weights of a 16.16 position; every index clamped into the source.
struct TBilinearTap {
  int32_t x0, x1, y0, y1;
  int64_t w00, w10, w01, w11;
};

// Integer parts are floored by the shift and every neighbour clamped: x = -0.25 (-16384) gives ix
// -1, fx 49152 and x0 = x1 = 0, repeating the edge column.
inline TBilinearTap Tap(int32_t w, int32_t h, int64_t x, int64_t y) {
  const int64_t fx = x & 0xFFFF, fy = y & 0xFFFF;
  const int64_t ix = x >> 16, iy = y >> 16;
  TBilinearTap t;
  t.x0 = int32_t(std::clamp<int64_t>(ix, 0, w - 1));
  t.x1 = int32_t(std::clamp<int64_t>(ix + 1, 0, w - 1));
  t.y0 = int32_t(std::clamp<int64_t>(iy, 0, h - 1));
  t.y1 = int32_t(std::clamp<int64_t>(iy + 1, 0, h - 1));
  t.w11 = fx * fy >> 16;
  t.w10 = fx - t.w11;
  t.w01 = fy - t.w11;
  t.w00 = 65536 - fx - fy + t.w11;
  return t;
}

template <int Bytes>
inline void Filter(TSysBitmap* s, const TBilinearTap& t, uint8_t out[4]) {
  const uint8_t* r0 = s->Row8(t.y0);
  const uint8_t* r1 = s->Row8(t.y1);
  const uint8_t *a = r0 + t.x0 * Bytes, *b = r0 + t.x1 * Bytes, *c = r1 + t.x0 * Bytes, *d = r1 + t.x1 * Bytes;
  // The weights sum to 65536, so each channel stays within 0..255 after the shift.
  for (int k = 0; k < Bytes; ++k)
    out[k] = uint8_t((a[k] * t.w00 + b[k] * t.w10 + c[k] * t.w01 + d[k] * t.w11) >> 16);
}

inline bool NearestInside(TSysBitmap* s, int64_t x, int64_t y) {
  // Rounds to the nearest pixel; with tile starts shifted back half a pixel this asks whether the
  // destination pixel's centre lands in the source. Example: -0.5 (-32768) gives 0, inside; -0.6
  // gives -1, outside.
  const int64_t nx = (x + 32768) >> 16, ny = (y + 32768) >> 16;
  return nx >= 0 && ny >= 0 && nx < s->Width && ny < s->Height;
}

enum class TBlend { Write24, Opacity24, Over32, Write32 };

// Checked tiles test and skip each pixel outside the source; unchecked ones draw every pixel.
// Positions step from the tile's own 16.16 start, so rounding adds up across one tile only.
template <TBlend Mode, bool Checked>
void DrawTile(TSysBitmap* source, int32_t opacity, TFixedPoint colStep, TFixedPoint rowStep, TSysBitmap* dest,
              const TDrawTile& tile) {
  constexpr int Bytes = Mode == TBlend::Over32 || Mode == TBlend::Write32 ? 4 : 3;
  if (opacity < 1) return;
  const int32_t w = source->Width, h = source->Height;
  TFixedPoint rowStart = tile.Fixed;
  for (int32_t y = tile.Rect.top; y < tile.Rect.bottom; ++y, rowStart.x += rowStep.x, rowStart.y += rowStep.y) {
    uint8_t* d = dest->Row8(y) + int64_t(tile.Rect.left) * 3;
    TFixedPoint p = rowStart;
    for (int32_t x = tile.Rect.left; x < tile.Rect.right; ++x, d += 3, p.x += colStep.x, p.y += colStep.y) {
      if (Checked && !NearestInside(source, p.x, p.y)) continue;
      uint8_t s[4];
      Filter<Bytes>(source, Tap(w, h, p.x, p.y), s);
      if constexpr (Mode == TBlend::Write24 || Mode == TBlend::Write32) {
        // Write modes copy the three colour bytes; Write32 drops alpha.
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      } else if constexpr (Mode == TBlend::Opacity24) {
        // Each channel moves opacity/256 of the way toward the source.
        for (int k = 0; k < 3; ++k) d[k] = uint8_t(d[k] + (s[k] - d[k]) * opacity / 256);
      } else {
        const int32_t a = s[3];
        if (Checked && a == 0) continue;
        // Weight k out of 256: alpha at full opacity, opacity for alpha 255, else their product
        // over 256 (a 128, opacity 128 gives 64); unchecked tiles reach alpha 0 with k 0, leaving
        // d unchanged.
        const int32_t k = opacity == 255 ? a : a > 254 ? opacity : a * opacity >> 8;
        for (int c = 0; c < 3; ++c) d[c] = uint8_t(d[c] + ((s[c] - d[c]) * k >> 8));
      }
    }
  }
}

}  // namespace

bool SampleBilinear(TSysBitmap* source, int64_t x, int64_t y, uint8_t out[4]) {
  // False outside the source by nearest pixel, and for 32-bit sources also when the filtered alpha
  // is 0; out gets 3 or 4 bytes.
  if (!NearestInside(source, x, y)) return false;
  const TBilinearTap t = Tap(source->Width, source->Height, x, y);
  if (source->BytesPerPixel() == 4) {
    Filter<4>(source, t, out);
    return out[3] > 0;
  }
  Filter<3>(source, t, out);
  return true;
}

bool TBilinearDrawer::PrepareRoutines() {
  SourceRect = {0, 0, SourceWidth, SourceHeight};
  if (!source_ || RectEmpty(SourceRect)) return false;
  // With MapRect's half-pixel offset this outline spans the first to last source pixel centres, so
  // tiles wholly inside it draw without the per-pixel check.
  InnerRect = {0, 0, SourceWidth - 1, SourceHeight - 1};
  const bool rgb = source_->PixelFormat == PixelFormatR8G8B8();
  // SecondRect is set only for an RGB source at full opacity; otherwise it is empty and no tile
  // gets class 3.
  SecondRect = rgb && Opacity >= 255 ? InnerRect : TRect{0, 0, 0, 0};
  TSysBitmap* s = source_;
  const int32_t o = std::min(Opacity, 255);
  const TFixedPoint cs = ColumnStep, rs = RowStep;
  // Each routine copies source, opacity and steps, so it must be rebound after any of them
  // changes.
  auto bind = [&](auto routine) {
    return [=](TSysBitmap* dest, const TDrawTile& tile) { routine(s, o, cs, rs, dest, tile); };
  };
  if (rgb && o == 255) {
    Routines[0] = bind(DrawTile<TBlend::Write24, true>);
    Routines[1] = Routines[2] = bind(DrawTile<TBlend::Write24, false>);
  } else if (rgb) {
    Routines[0] = bind(DrawTile<TBlend::Opacity24, true>);
    Routines[1] = Routines[2] = bind(DrawTile<TBlend::Opacity24, false>);
  } else {
    Routines[0] = bind(DrawTile<TBlend::Over32, true>);
    Routines[1] = bind(DrawTile<TBlend::Over32, false>);
    Routines[2] = o == 255 ? bind(DrawTile<TBlend::Write32, false>) : Routines[1];
  }
  return true;
}

// ---- sizes and DIBs ----------------------------------------------------------------------------

TSize FitSize(int32_t sourceWidth, int32_t sourceHeight, int32_t wantedWidth, int32_t wantedHeight) {
  // Keeps the aspect ratio by the smaller ratio: 400 x 200 into 100 x 100 gives 0.25 and 0.5, so
  // {100, 50}. A zero side gives {0, 0}.
  if (sourceWidth == 0 || sourceHeight == 0) return {0, 0};
  const double rx = double(wantedWidth) / sourceWidth, ry = double(wantedHeight) / sourceHeight;
  if (rx < ry) return {wantedWidth, std::min(int32_t(std::nearbyint(sourceHeight * rx)), wantedHeight)};
  return {std::min(int32_t(std::nearbyint(sourceWidth * ry)), wantedWidth), wantedHeight};
}

TRef<TFastDIB> RenderImageToDIB(TImage* image, int32_t width, int32_t height, bool opaque, bool noEnlarging,
                                TColor32 background) {
  KAV_ASSERT(width >= 1 && height >= 1, "RenderImageToDIB - Invalid Size");
  if (!image || !image->Store()) return nullptr;
  const bool alpha = image->Params.PixelFormat && image->Params.PixelFormat->HasAlpha;
  // The mip level is chosen by the wanted size and held for the rest of the function.
  const int32_t level = GetMipLevelForSize(TSize{image->Params.Width, image->Params.Height}, width, height);
  // Held: a level of 1 or more may be let go to a texture while it is drawn from here.
  const TRef<TBitmap> held =
      image->Store()->HoldMipLevel(level, alpha ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8(), &TSysBitmap::Class);
  TSysBitmap* bitmap = dynamic_cast<TSysBitmap*>(held.get());
  // Null when the held level is not a TSysBitmap or has no pixels.
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return nullptr;
  TSize target = FitSize(bitmap->Width, bitmap->Height, width, height);
  // The level's own size is kept only when it is smaller on both sides: 50 x 30 into 200 x 200
  // fits to 200 x 120, then stays 50 x 30.
  if (noEnlarging && bitmap->Width < target.cx && bitmap->Height < target.cy) target = {bitmap->Width, bitmap->Height};
  target = {std::max(target.cx, 1), std::max(target.cy, 1)};

  TRef<TFastDIB> dib = MakeRef<TFastDIB>();
  const TRect whole{0, 0, target.cx, target.cy};
  // Images with alpha not drawn opaque get a 32-bit DIB, scaled with the background's top byte
  // cleared.
  if (alpha && !opaque) {
    dib->SetSize(target.cx, target.cy, 32);
    TRef<TDibBitmap> view = DibBitmapFromFastDIB(dib.get(), false);
    StretchRectBilinear32(view.get(), bitmap, whole, background & 0x00FFFFFFu, TRect{0, 0, bitmap->Width, bitmap->Height});
    return dib;
  }
  dib->SetSize(target.cx, target.cy, 24);
  TRef<TDibBitmap> view = DibBitmapFromFastDIB(dib.get(), false);
  // Opaque drawing of an alpha image fills the background with its top byte set first, and the
  // drawer then composites over it.
  if (alpha) view->FillRect(whole, background | 0xFF000000u);
  TRef<TBilinearDrawer> drawer = MakeRef<TBilinearDrawer>(8, 8);
  drawer->SetImage(bitmap, false);
  // 8 x 8 tiles; the axes scale the level's width and height to the target's.
  drawer->Prepare(whole, FloatPoint(0, 0), Vector2(float(target.cx) / float(bitmap->Width), 0),
                  Vector2(0, float(target.cy) / float(bitmap->Height)));
  drawer->Draw(view.get());
  return dib;
}
