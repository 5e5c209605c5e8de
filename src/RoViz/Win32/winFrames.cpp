/*
 * Draws frame trees into a 24-bit DIB surface and tracks which parts must be redrawn, using a grid
 * of 8×8 pixel cells in which dirty cells hold 1. Moving or invalidating a frame marks cells and
 * sets the surface's changed flag. TRootFrame::UpdateSurface then runs two passes: CollectTree
 * moves each frame's painted region and queued invalid rectangles into surface coordinates and
 * marks them, and PaintTree calls the frame handlers. Every draw call on TWinSurface is cut to the
 * runs of dirty cells, and those runs become the region that PaintRegion copies to a window. The
 * same file routes mouse messages through the tree with capture, holds one lazily created frame
 * device that root frames register with, converts rectangle lists to and from regions, and keeps a
 * process-wide cursor table.
 */
#include "RoViz/Win32/winFrames.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "RoViz/Graphics/SysPixelFormat.h"
#include "RoViz/Graphics/oxBitmap.h"
#include "RoViz/Win32/FastDIB.h"
#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/winTextElement.h"
#include "RoViz/oxLog.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/font.h"
#include "platform/kernel/kernel.h"
#include "platform/user/sysparams.h"

namespace {

// Side of a dirty cell in pixels; a surface 20 pixels wide has (20 − 1) / 8 + 1 = 3 cell columns.
constexpr int32_t kCell = 8;
// The DIB is reallocated on shrinking only when it is more than this many pixels larger than
// needed.
constexpr int32_t kReallocSlack = 100;
// A 1×1 rectangle far outside any surface, used as the window clip of hidden or fully clipped
// frames.
const TRect kFarOff{-30000, -30000, -29999, -29999};

// Pre-incremented by each new frame, so ids start at 1 and 0 can mean "no frame".
uint32_t gNextFrameId = 0;
TRef<TWinFrameDevice> gFrameDevice;
int32_t gWheelDelta = 0;  // wheel units not yet delivered as whole notches

// Zero or negative width or height counts as empty.
bool Empty(const TRect& r) { return r.right <= r.left || r.bottom <= r.top; }
TRect Intersect(const TRect& a, const TRect& b) {
  return TRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}
TRect Unite(const TRect& a, const TRect& b) {
  // An empty operand is ignored, so a stale empty Area does not pull the union towards the origin.
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return TRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
               std::max(a.bottom, b.bottom)};
}
TRect Offset(const TRect& r, int32_t dx, int32_t dy) { return TRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

int32_t Clamp64(int64_t v, int64_t low, int64_t high) { return static_cast<int32_t>(std::clamp(v, low, high)); }

// The clip rectangle moved by the origin, the additions saturated.
TRect SaturatingOffset(const TRect& r, TPoint o) {
  // Sums are taken in 64 bits and clamped: left and top to [−2147483647, 2147483646], right and
  // bottom to [−2147483646, 2147483647]. A non-empty rectangle pushed past either end therefore
  // keeps a width and height of at least 1.
  return TRect{Clamp64(int64_t{r.left} + o.x, -2147483647LL, 2147483646LL),
               Clamp64(int64_t{r.top} + o.y, -2147483647LL, 2147483646LL),
               Clamp64(int64_t{r.right} + o.x, -2147483646LL, 2147483647LL),
               Clamp64(int64_t{r.bottom} + o.y, -2147483646LL, 2147483647LL)};
}

// Digits and punctuation are ASCII, so widening each char to char16_t is exact.
std::u16string RectText(const TRect& r) {
  std::string text("(");
  text.append(std::to_string(r.left)).append(", ").append(std::to_string(r.top)).append(", ");
  text.append(std::to_string(r.right)).append(", ").append(std::to_string(r.bottom)).append(")");
  return std::u16string(text.begin(), text.end());
}

void Log(const std::string& text) { WriteToGlobalLog(std::u16string(text.begin(), text.end())); }

// Example: p = 100, c = 200, a = 128 gives 100 + 12800 >> 8 = 150; p = 200, c = 100, a = 128 gives
// 200 + (−12800 >> 8) = 150.
uint8_t Blend(uint8_t p, uint8_t c, int32_t a) {
  // p + floor((c - p) a / 256): the signed product shifted right.
  return static_cast<uint8_t>(p + ((static_cast<int32_t>(c) - p) * a >> 8));
}

}  // namespace

// ---- TWinSurface -------------------------------------------------------------------------------

// ---- context wrapper ----------------------------------------------------------------------------

namespace {
// Frame colours hold red in bits 16–23 and blue in bits 0–7, and COLORREF holds them the other way
// round; alpha is dropped. Example: 0xFF112233 becomes 0x332211.
win::COLORREF ColorRef(TFrameColor c) { return c & 0xFFFFFF ? ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF) : 0; }
// The reverse swap with alpha forced to 255: COLORREF 0x332211 becomes 0xFF112233.
TFrameColor FrameColorOf(win::COLORREF c) {
  return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
}  // namespace

// Defaults to 10-point Tahoma in the system window colours; the font is created now, while no
// context is attached.
TWinContextWrapper::TWinContextWrapper() {
  info_.Name = u"Tahoma";
  info_.Size = 10;
  info_.Color = FrameColorOf(win::GetSysColor(win::COLOR_WINDOWTEXT));
  info_.BackColor = FrameColorOf(win::GetSysColor(win::COLOR_WINDOW));
  MakeFont();
}

void TWinContextWrapper::Dispose() {
  while (count_ > 0) Detach();
  if (font_) win::DeleteObject(font_);
  font_ = nullptr;
  TRefObject::Dispose();
}

void TWinContextWrapper::MakeFont() {
  win::HDC screen = win::GetDC(nullptr);
  // Without a screen context, or with a non-positive reading, 96 pixels per inch is assumed.
  const int32_t ppi = screen ? win::GetDeviceCaps(screen, win::LOGPIXELSY) : 96;
  if (screen) win::ReleaseDC(nullptr, screen);
  win::LOGFONTW description{};
  // Negative height asks for the character height in pixels: 10 points at 96 ppi gives
  // −lround(13.33) = −13.
  description.lfHeight = -static_cast<int32_t>(std::lround(info_.Size * (ppi > 0 ? ppi : 96) / 72.0));
  // Style bits: 1 bold, 2 italic, 4 underline, 8 strikeout.
  description.lfWeight = (info_.Style & 1) ? 700 : 400;
  description.lfItalic = (info_.Style & 2) ? 1 : 0;
  description.lfUnderline = (info_.Style & 4) ? 1 : 0;
  description.lfStrikeOut = (info_.Style & 8) ? 1 : 0;
  // The face name field takes 32 characters, so at most 31 are copied and the terminator follows.
  const size_t n = std::min(info_.Name.size(), size_t{31});
  std::copy_n(info_.Name.begin(), n, description.lfFaceName);
  description.lfFaceName[n] = 0;
  win::HFONT old = font_;
  font_ = win::CreateFontIndirectW(&description);
  // The new font is selected into an attached context before the old one is deleted, so the
  // deleted font is never the selected object.
  if (dc_) win::SelectObject(dc_, font_);
  if (old) win::DeleteObject(old);
}

void TWinContextWrapper::ApplyColors() {
  // Outside Attach there is no context; Attach applies the colours itself.
  if (!dc_) return;
  win::SetTextColor(dc_, ColorRef(info_.Color));
  win::SetBkColor(dc_, ColorRef(info_.BackColor));
}

void TWinContextWrapper::Attach(win::HDC dc) {
  // Attaches nest by count and must all use one context; only the outermost Attach selects the
  // font and saves what it replaced.
  KAV_ASSERT(count_ == 0 || dc == dc_, "Assertion failure");
  if (count_++ > 0) return;
  dc_ = dc;
  previous_ = win::SelectObject(dc_, font_);
  ApplyColors();
}

void TWinContextWrapper::Detach() {
  KAV_ASSERT(count_ > 0, "Assertion failure");
  // Only the last matching Detach restores the saved object and forgets the context.
  if (--count_ > 0) return;
  win::SelectObject(dc_, previous_);
  dc_ = nullptr;
  previous_ = nullptr;
}

void TWinContextWrapper::SetFont(const TFrameFontInfo& font) {
  // The font is rebuilt only when name, size or style change; colour-only changes just reset the
  // context colours.
  const bool newFont = font.Name != info_.Name || font.Size != info_.Size || font.Style != info_.Style;
  const bool newColors = font.Color != info_.Color || font.BackColor != info_.BackColor;
  info_ = font;
  if (newFont) MakeFont();
  if (newColors) ApplyColors();
}

void TWinContextWrapper::GetTextMetrics(win::TEXTMETRICW& out) {
  // Needs an attached context; the result is zeroed first so a failing call leaves zeros.
  KAV_ASSERT(dc_ != nullptr, "Assertion failure");
  out = win::TEXTMETRICW{};
  win::GetTextMetricsW(dc_, &out);
}

// ---- surface ------------------------------------------------------------------------------------

TWinSurface::TWinSurface() : context_(MakeRef<TWinContextWrapper>()) { Allocate(1, 1, false); }

// Prefers the context already attached to the wrapper; otherwise shares one screen context whose
// uses are counted across nested measurements.
win::HDC TWinSurface::AcquireMeasureDC() {
  if (context_ && context_->DC()) return context_->DC();
  if (!screenDC_) {
    screenDC_ = win::GetDC(nullptr);
    screenUses_ = screenDC_ ? 1 : 0;
  } else {
    ++screenUses_;
  }
  return screenDC_;
}

void TWinSurface::ReleaseMeasureDC(win::HDC dc) {
  // Only the shared screen context is counted and released; a context borrowed from the wrapper is
  // left alone.
  if (!dc || dc != screenDC_ || screenUses_ <= 0) return;
  if (--screenUses_ == 0) {
    win::ReleaseDC(nullptr, screenDC_);
    screenDC_ = nullptr;
  }
}

void TWinSurface::Dispose() {
  // Releases the screen context whatever its count, since no measurement can outlive the surface.
  if (screenDC_) win::ReleaseDC(nullptr, screenDC_);
  screenDC_ = nullptr;
  screenUses_ = 0;
  context_.reset();
  view_.reset();
  dib_.reset();
  TDrawSurface::Dispose();
}

void TWinSurface::Allocate(int32_t width, int32_t height, bool keepContents) {
  auto dib = MakeRef<TFastDIB>();
  // Negative height makes the DIB top-down, so scanline 0 is the top row.
  dib->SetSize(width, -height, 24);
  // Keeps the overlapping top-left part: min(width, old) bytes × 3 per row for min(height, old)
  // rows.
  if (keepContents && dib_) {
    const int32_t w = std::min(width, allocWidth_), h = std::min(height, allocHeight_);
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(dib->Scanlines[static_cast<size_t>(y)], dib_->Scanlines[static_cast<size_t>(y)],
                  static_cast<size_t>(w) * 3);
  }
  // The cached bitmap view is a copy of the old pixels and is dropped.
  view_.reset();
  dib_ = dib;
  allocWidth_ = width;
  allocHeight_ = height;
}

void TWinSurface::Resize(int32_t width, int32_t height, bool keepContents) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == width_ && height == height_) return;
  // Example: with 500 pixels allocated, a width of 420 reuses the DIB, while 399 (slack over 100)
  // or 501 reallocates.
  if (width > allocWidth_ || height > allocHeight_ || allocWidth_ - width > kReallocSlack ||
      allocHeight_ - height > kReallocSlack)
    Allocate(width, height, keepContents);
  width_ = width;
  height_ = height;
  view_.reset();
  // Resizing keeps existing cell flags and fills new cells with 0.
  columns_ = (width - 1) / kCell + 1;
  rows_ = (height - 1) / kCell + 1;
  grid_.resize(static_cast<size_t>(rows_));
  for (auto& row : grid_) row.resize(static_cast<size_t>(columns_), 0);
  // Area, the bounding box of marked pixels, is kept inside the new size and normalised to all
  // zeros when nothing remains.
  Area = Intersect(Area, TRect{0, 0, width, height});
  if (Empty(Area)) Area = TRect{0, 0, 0, 0};
}

TBitmap* TWinSurface::Bitmap() {
  if (!view_) {
    // A view of the logical size over the DIB's rows.
    auto dib = MakeRef<TFastDIB>();
    dib->SetSize(width_, -height_, 24);
    for (int32_t y = 0; y < height_; ++y)
      std::memcpy(dib->Scanlines[static_cast<size_t>(y)], Row(y), static_cast<size_t>(width_) * 3);
    // The view is a copy, cached until a draw (DrawThrough) or a resize resets it.
    view_ = TRef<TBitmap>(DibBitmapFromFastDIB(dib.detach(), true));
  }
  return view_.get();
}

bool TWinSurface::MarkDirty(const TRect& rect) {
  // Clips to the surface and returns false when nothing is left. Example: {5, 5, 17, 9} marks rows
  // 0–1 and columns 0–2.
  const TRect r = Intersect(rect, TRect{0, 0, width_, height_});
  if (Empty(r)) return false;
  Area = Unite(Area, r);
  for (int32_t row = r.top / kCell; row <= (r.bottom - 1) / kCell; ++row)
    for (int32_t column = r.left / kCell; column <= (r.right - 1) / kCell; ++column)
      grid_[static_cast<size_t>(row)][static_cast<size_t>(column)] = 1;
  return true;
}

bool TWinSurface::MarkDirty(const TRectList& rects) {
  bool any = false;
  // MarkDirty is called before the ||, so every rectangle is marked even after one succeeds.
  for (int32_t i = 0; i < rects.Count(); ++i) any = MarkDirty(rects[i]) || any;
  return any;
}

void TWinSurface::VisitRuns(uint8_t value, const TRect& rect, const TRect& limit,
                            const std::function<void(const TRect&)>& visit) const {
  // Emits one rectangle per horizontal run of cells holding value in each cell row, cut to rect,
  // limit and the surface. Example: cells 0–2 dirty in row 0 and rect {4, 0, 30, 8} give {4, 0,
  // 24, 8}.
  const TRect r = Intersect(Intersect(rect, limit), TRect{0, 0, width_, height_});
  if (Empty(r)) return;
  for (int32_t row = r.top / kCell; row <= (r.bottom - 1) / kCell; ++row) {
    const auto& cells = grid_[static_cast<size_t>(row)];
    int32_t column = r.left / kCell;
    const int32_t last = (r.right - 1) / kCell;
    while (column <= last) {
      if (cells[static_cast<size_t>(column)] != value) {
        ++column;
        continue;
      }
      const int32_t first = column;
      while (column <= last && cells[static_cast<size_t>(column)] == value) ++column;
      visit(TRect{std::max(r.left, kCell * first), std::max(r.top, kCell * row), std::min(r.right, kCell * column),
                  std::min(r.bottom, kCell * (row + 1))});
    }
  }
}

// Out-of-range cells count as clean.
bool TWinSurface::CellDirty(int32_t column, int32_t row) const {
  return row >= 0 && row < rows_ && column >= 0 && column < columns_ &&
         grid_[static_cast<size_t>(row)][static_cast<size_t>(column)] != 0;
}

bool TWinSurface::AnyDirty() const {
  for (const auto& row : grid_)
    if (std::find(row.begin(), row.end(), 1) != row.end()) return true;
  return false;
}

void TWinSurface::ClearGrid() {
  for (auto& row : grid_) std::fill(row.begin(), row.end(), 0);
}

void TWinSurface::SetChanged(bool changed) {
  // OnChange fires only on the transition to changed; repeated SetChanged(true) calls stay silent
  // until UpdateSurface clears the flag.
  if (changed == changed_) return;
  changed_ = changed;
  if (changed && OnChange) OnChange();
}

template <class Draw>
void TWinSurface::DrawThrough(const char* what, const TRect& objectRect, Draw draw) {
  // Every draw passes here: objectRect is in frame coordinates and Origin moves it into surface
  // coordinates.
  const TRect object = Offset(objectRect, Origin.x, Origin.y);
  // While a frame paints, Painted points at its region_, so the region collects the surface
  // rectangles the frame drew.
  if (Painted) Painted->Include(object);
  // Drawing outside Expected, the frame's previous bounds, is only logged; the draw still goes
  // ahead.
  if (!Empty(Expected) && (object.left < Expected.left || object.top < Expected.top ||
                           object.right > Expected.right || object.bottom > Expected.bottom)) {
    Log(std::string("EXTRA_PAINT ") + what);
    WriteToGlobalLog(u"  MaxRect: " + RectText(Expected));
    WriteToGlobalLog(u"  ObjRect: " + RectText(object));
  }
  // Pixels are touched only within Area and inside dirty cells, so clean cells keep their pixels
  // even inside the object rectangle.
  const TRect clip = Intersect(object, Area);
  if (Empty(clip)) return;
  VisitRuns(1, clip, TRect{0, 0, width_, height_}, draw);
  // Pixels changed, so a cached bitmap view is stale.
  view_.reset();
}

void TWinSurface::FillRect(const TRect& rect, TFrameColor color) {
  // Colours are 0xAARRGGBB; alpha 0 draws nothing and marks nothing as painted.
  const int32_t alpha = static_cast<int32_t>(color >> 24);
  if (alpha == 0) return;
  const uint8_t red = static_cast<uint8_t>(color >> 16), green = static_cast<uint8_t>(color >> 8),
                blue = static_cast<uint8_t>(color);
  DrawThrough("FillRect", rect, [&](const TRect& run) {
    for (int32_t y = run.top; y < run.bottom; ++y) {
      uint8_t* p = Row(y) + run.left * 3;
      for (int32_t x = run.left; x < run.right; ++x, p += 3) {
        // The DIB stores pixels as blue, green, red.
        if (alpha == 255) {
          p[0] = blue;
          p[1] = green;
          p[2] = red;
        } else {
          p[0] = Blend(p[0], blue, alpha);
          p[1] = Blend(p[1], green, alpha);
          p[2] = Blend(p[2], red, alpha);
        }
      }
    }
  });
}

namespace {

// Writes a source pixel (B, G, R[, A]) over a surface pixel: 24-bit copied, 32-bit blended as
// premultiplied (straight sources premultiplied first).
void PutPixel(uint8_t* p, const uint8_t* s, int32_t bytes, bool premultiplied) {
  // 24-bit sources have no alpha and overwrite the pixel.
  if (bytes == 3) {
    p[0] = s[0];
    p[1] = s[1];
    p[2] = s[2];
    return;
  }
  const int32_t a = s[3];
  // A straight source with alpha 0 leaves the pixel; a premultiplied one still adds its colour
  // bytes.
  if (a == 0 && !premultiplied) return;
  for (int c = 0; c < 3; ++c) {
    // Example, straight: s = 200, a = 128 gives (25600 + 127) / 255 = 100; over p = 50 this adds
    // (6350 + 127) / 255 = 25 for 125. The sum is capped at 255.
    const int32_t colour = premultiplied ? s[c] : (s[c] * a + 127) / 255;
    p[c] = static_cast<uint8_t>(std::min(255, colour + (p[c] * (255 - a) + 127) / 255));
  }
}

}  // namespace

void TWinSurface::DrawImage(TBitmap* bitmap, const TRect& clip, int32_t x, int32_t y) {
  // Only 3- and 4-byte pixels are drawn; other formats are ignored.
  if (!bitmap) return;
  const int32_t bytes = bitmap->BytesPerPixel();
  if (bytes != 3 && bytes != 4) return;
  const bool premultiplied = bitmap->PixelFormat->Premultiplied;
  // imageRect, clip and x, y are in frame coordinates; dx, dy place the image on the surface.
  const TRect imageRect = Intersect(clip, TRect{x, y, x + bitmap->Width, y + bitmap->Height});
  const int32_t dx = x + Origin.x, dy = y + Origin.y;
  std::vector<uint8_t> line(static_cast<size_t>(bitmap->Width) * static_cast<size_t>(bytes));
  // When the clip misses the image, the clip is still passed as the object, so it is recorded as
  // painted, but the run test below draws nothing.
  DrawThrough("DrawImage", Empty(imageRect) ? clip : imageRect, [&](const TRect& run) {
    const TRect part = Intersect(run, TRect{dx, dy, dx + bitmap->Width, dy + bitmap->Height});
    if (Empty(part)) return;
    for (int32_t row = part.top; row < part.bottom; ++row) {
      bitmap->GetPixels(line.data(), static_cast<int32_t>(line.size()) - 1, part.right - part.left, row - dy,
                        part.left - dx, 0);
      uint8_t* p = Row(row) + part.left * 3;
      for (int32_t i = 0; i < part.right - part.left; ++i, p += 3)
        PutPixel(p, line.data() + static_cast<size_t>(i) * static_cast<size_t>(bytes), bytes, premultiplied);
    }
  });
}

void TWinSurface::DrawImageTransformed(TBitmap* bitmap, const TRect& clip, const double m[6]) {
  // m is (a, b, c, d, tx, ty); empty bitmaps and unsupported pixel sizes draw nothing.
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return;
  const int32_t bytes = bitmap->BytesPerPixel();
  if (bytes != 3 && bytes != 4) return;
  // Destination = (a x + c y + tx, b x + d y + ty); sampled by nearest source pixel.
  const double det = m[0] * m[3] - m[1] * m[2];
  // A singular or non-finite matrix has no inverse for sampling.
  if (!std::isfinite(det) || det == 0) return;
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  // The destination box is spanned by the four transformed corners of the source.
  for (int corner = 0; corner < 4; ++corner) {
    const double sx = (corner & 1) ? bitmap->Width : 0, sy = (corner & 2) ? bitmap->Height : 0;
    const double px = m[0] * sx + m[2] * sy + m[4], py = m[1] * sx + m[3] * sy + m[5];
    minX = std::min(minX, px), maxX = std::max(maxX, px), minY = std::min(minY, py), maxY = std::max(maxY, py);
  }
  // Written so that NaN extents also fail; boxes 1e8 pixels or wider are refused before the int
  // conversion.
  if (!(maxX - minX < 1e8 && maxY - minY < 1e8)) return;
  const TRect bounds{static_cast<int32_t>(std::floor(minX)), static_cast<int32_t>(std::floor(minY)),
                     static_cast<int32_t>(std::ceil(maxX)), static_cast<int32_t>(std::ceil(maxY))};
  const TRect object = Intersect(clip, bounds);
  if (Empty(object)) return;
  const bool premultiplied = bitmap->PixelFormat->Premultiplied;
  std::vector<uint8_t> pixel(4);
  DrawThrough("DrawImageEx", object, [&](const TRect& run) {
    for (int32_t y = run.top; y < run.bottom; ++y) {
      uint8_t* p = Row(y) + run.left * 3;
      for (int32_t x = run.left; x < run.right; ++x, p += 3) {
        // Pixel centres are mapped back. Example: m = {2, 0, 0, 2, 10, 0}, local x = 13 gives qx =
        // 3.5, det = 4, sx = 2 × 3.5 / 4 = 1.75, so source column 1.
        const double qx = x - Origin.x + 0.5 - m[4], qy = y - Origin.y + 0.5 - m[5];
        const double sx = (m[3] * qx - m[2] * qy) / det, sy = (-m[1] * qx + m[0] * qy) / det;
        // Destination pixels whose centre falls outside the source are left untouched.
        if (!(sx >= 0 && sy >= 0 && sx < bitmap->Width && sy < bitmap->Height)) continue;
        bitmap->GetPixels(pixel.data(), 3, 1, static_cast<int32_t>(sy), static_cast<int32_t>(sx), 0);
        PutPixel(p, pixel.data(), bytes, premultiplied);
      }
    }
  });
}

// Only TWinTextElement text can be drawn; other elements are skipped silently.
void TWinSurface::DrawText(TTextElement* element, const TRect& clip, int32_t x, int32_t y) {
  auto* text = dynamic_cast<TWinTextElement*>(element);
  if (!text) return;
  DrawThrough("TextOut", clip, [&](const TRect& run) {
    // Each dirty run is drawn on its own, passing the run as the clip in the DIB's context.
    text->DrawToDC(dib_->DC, TPoint{x + Origin.x, y + Origin.y}, run);
  });
}

// ---- TWinFrame ---------------------------------------------------------------------------------

TWinFrame::TWinFrame(TWinSurface* surface) : id_(++gNextFrameId), surface_(surface), bounds_{0, 0, 0, 0} {}

// region_ holds what the frame last painted in surface coordinates, so marking it over the subtree
// schedules those pixels for repainting.
void TWinFrame::MarkSubtreeRegions() {
  if (surface_->MarkDirty(region_)) surface_->SetChanged(true);
  for (TDrawFrame* child = FirstChild(); child; child = child->NextSibling())
    if (auto* frame = dynamic_cast<TWinFrame*>(child)) frame->MarkSubtreeRegions();
}

void TWinFrame::RecomputeWindowClip() {
  // Hidden frames and frames clipped to nothing get kFarOff.
  if (!Visible() || (Clipped() && Empty(ClipRect()))) {
    windowClip_ = kFarOff;
    return;
  }
  TPoint origin;
  GetAbsolutePos(origin);
  // Without clipping, a rectangle from INT_MIN / 2 to INT_MAX / 2 stands for no limit.
  windowClip_ = Clipped() ? Offset(ClipRect(), origin.x, origin.y) : TRect{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};
}

void TWinFrame::Changed() {
  RecomputeWindowClip();
  // What the subtree showed must be repainted by what lies under it, and what it shows now
  // by the subtree.
  MarkSubtreeRegions();
  // Set even when no region was marked, so the next UpdateSurface still runs the collection pass
  // that marks queued invalid rectangles.
  surface_->SetChanged(true);
}

TDrawFrame* TWinFrame::CreateFrame() {
  // Child frames share this frame's surface.
  auto* frame = new TWinFrame(surface_);
  frame->AfterConstruction();
  return frame;
}

void TWinFrame::SetPosition(TPoint position) {
  // Compared before the base call, which updates position_.
  const bool moved = position.x != position_.x || position.y != position_.y;
  TDrawFrame::SetPosition(position);
  if (moved) surface_->SetChanged(true);
}

TRef<TTextElement> TWinFrame::CreateTextElement(const TFrameFontInfo& font, const std::u16string& text) {
  auto triple = [](TFrameColor c) {
    return RGBTriple{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16)};
  };
  // A background alpha of 0 draws text without a background.
  const bool transparent = (font.BackColor >> 24) == 0;
  auto element = MakeRef<TWinTextElement>(
      MakeFontParams(font.Name, font.Size, font.Style, triple(font.Color), triple(font.BackColor), transparent), 0);
  // Measuring borrows the surface's context (kept alive by the element while it may ask).
  TRef<TWinSurface> surface = TRef<TWinSurface>::Share(surface_);
  // The callbacks hold a counted reference, so the surface outlives any element that may still ask
  // for a measuring context.
  element->ProvideDC = [surface] { return surface->AcquireMeasureDC(); };
  element->ReleaseDC = [surface](win::HDC dc) { surface->ReleaseMeasureDC(dc); };
  element->InsertText(1, text, 1, static_cast<int32_t>(text.size()));
  return TRef<TTextElement>(element);
}

void TWinFrame::GetFontMetrics(const TFrameFontInfo& font, TTextFontMetrics& out) {
  // Metrics stay zero when there is no context wrapper or no measuring context; SetFont changes
  // the wrapper's font for later use too.
  out = TTextFontMetrics{};
  // Through the surface's context wrapper: its attached context, else the shared screen context
  // attached for the call.
  TWinContextWrapper* context = surface_->Context();
  if (!context) return;
  context->SetFont(font);
  win::HDC dc = surface_->AcquireMeasureDC();
  if (!dc) return;
  // When the wrapper is already attached, this is a nested Attach on the same context.
  context->Attach(dc);
  win::TEXTMETRICW metrics{};
  context->GetTextMetrics(metrics);
  context->Detach();
  surface_->ReleaseMeasureDC(dc);
  out.Ascent = metrics.tmAscent;
  out.Descent = metrics.tmDescent;
  out.Height = metrics.tmHeight;
}

// Only queues the update rectangle in frame coordinates; CollectTree converts and marks it.
void TWinFrame::Invalidate() {
  TRect rect;
  GetUpdateRect(rect);
  if (Empty(rect)) return;
  invalid_.Include(rect);
  surface_->SetChanged(true);
}

TWinFrame* TWinFrame::FindFrameById(uint32_t id) {
  // Id 0 never matches, so an unset capture or previous frame finds nothing.
  if (id == 0) return nullptr;
  if (id_ == id) return this;
  for (TDrawFrame* child = FirstChild(); child; child = child->NextSibling())
    if (auto* frame = dynamic_cast<TWinFrame*>(child))
      if (TWinFrame* found = frame->FindFrameById(id)) return found;
  return nullptr;
}

// Hidden subtrees are skipped and keep their queued invalid rectangles until they are shown again.
void TWinFrame::CollectTree(TPoint parentAbsolute) {
  if (!Visible()) return;
  const TPoint absolute{parentAbsolute.x + position_.x, parentAbsolute.y + position_.y};
  // Example: a frame whose absolute position moves from (10, 10) to (30, 10) marks its old painted
  // region, shifts it by (20, 0) and marks it again.
  if (placed_ && (absolute.x != absolute_.x || absolute.y != absolute_.y)) {
    // The old covered area and the same area moved are repainted.
    surface_->MarkDirty(region_);
    region_.Offset(absolute.x - absolute_.x, absolute.y - absolute_.y);
    surface_->MarkDirty(region_);
    TRect box;
    region_.GetBounds(box);
    bounds_ = Empty(box) ? TRect{0, 0, 0, 0} : box;
    RecomputeWindowClip();
  }
  absolute_ = absolute;
  placed_ = true;
  // Queued rectangles move into surface coordinates and widen bounds_, so PaintTree calls the
  // handler for them.
  for (int32_t i = 0; i < invalid_.Count(); ++i) {
    const TRect r = Offset(invalid_[i], absolute.x, absolute.y);
    surface_->MarkDirty(r);
    bounds_ = Unite(bounds_, r);
  }
  invalid_.Clear();
  for (TDrawFrame* child = FirstChild(); child; child = child->NextSibling())
    if (auto* frame = dynamic_cast<TWinFrame*>(child)) frame->CollectTree(absolute);
}

// Runs after CollectTree, which sets absolute_ for every visible frame.
void TWinFrame::PaintTree() {
  if (!Visible()) return;
  TWinSurface& s = *surface_;
  const TRect saved = s.Area;
  s.Origin = absolute_;
  // Area is narrowed by the frame's clip for this frame and its children, and restored on every
  // exit.
  if (Clipped() && !Empty(ClipRect())) s.Area = Intersect(s.Area, SaturatingOffset(ClipRect(), absolute_));
  // Nothing of this frame is dirty, so its children, which lie inside its clip, are skipped too.
  if (Empty(s.Area)) {
    s.Area = saved;
    return;
  }
  // Without a handler the frame paints nothing and forgets what it had painted.
  if (!Handler()) {
    invalid_.Clear();
    region_.Clear();
    bounds_ = TRect{0, 0, 0, 0};
  } else if (!Empty(Intersect(s.Area, bounds_))) {
    invalid_.Clear();
    region_.Clear();
    TRectList* savedList = s.Painted;
    const TRect savedExpected = s.Expected;
    // Each draw in Paint adds its rectangle to region_, and drawing outside the old bounds_ is
    // logged.
    s.Painted = &region_;
    s.Expected = bounds_;
    struct Restore {
      TWinSurface& s;
      TRectList* list;
      TRect expected;
      ~Restore() {
        s.Painted = list;
        s.Expected = expected;
      }
    } restore{s, savedList, savedExpected};
    try {
      Handler()->Paint(&s);
    } catch (...) {
      TRect box;
      region_.GetBounds(box);
      bounds_ = Empty(box) ? TRect{0, 0, 0, 0} : box;
      throw;
    }
    TRect box;
    region_.GetBounds(box);
    bounds_ = Empty(box) ? TRect{0, 0, 0, 0} : box;
  }
  // Children paint first to last, so later siblings cover earlier ones; each child moves Origin,
  // which is put back after it.
  for (TDrawFrame* child = FirstChild(); child; child = child->NextSibling())
    if (auto* frame = dynamic_cast<TWinFrame*>(child)) {
      frame->PaintTree();
      s.Origin = absolute_;
    }
  s.Area = saved;
}

// x and y are local to this frame and its clip rectangle is in the same coordinates; a point
// outside the clip skips the whole subtree.
TWinFrame* TWinFrame::DispatchMouseTree(TFrameMouseData* mouse, int32_t x, int32_t y) {
  if (!Visible()) return nullptr;
  if (Clipped()) {
    const TRect& clip = ClipRect();
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return nullptr;
  }
  // Children are tried last to first, topmost first, with coordinates made local to each child.
  for (TDrawFrame* child = LastChild(); child; child = child->PrevSibling())
    if (auto* frame = dynamic_cast<TWinFrame*>(child))
      if (TWinFrame* found = frame->DispatchMouseTree(mouse, x - child->Position().x, y - child->Position().y))
        return found;
  mouse->LocalX = x;
  mouse->LocalY = y;
  // The frame claims the event when its own DispatchMouse returns non-zero; otherwise the search
  // goes on among earlier siblings.
  if (DispatchMouse(mouse, false) == 0) return nullptr;
  mouse->Target = this;
  return this;
}

void TWinFrame::Dispose() {
  // What the subtree showed is marked for repainting before the frames go.
  MarkSubtreeRegions();
  TDrawFrame::Dispose();
}

// ---- TRootFrame --------------------------------------------------------------------------------

namespace {

TWinSurface* NewSurface() {
  auto* surface = new TWinSurface();
  surface->AfterConstruction();
  return surface;
}

}  // namespace

// The base frame is built on a fresh surface, which the root then holds through a counted
// reference and gives a 1×1 size.
TRootFrame::TRootFrame() : TWinFrame(NewSurface()), mouse_(MakeRef<TMouseDataEx>()) {
  surface_ = TRef<TWinSurface>(Surface());
  surface_->Resize(1, 1, false);
  // Registered roots receive theme changes from the frame device.
  GetFrameDevice()->Register(this);
}

void TRootFrame::Dispose() {
  // The device may have been reset by InitWinFrames or DoneWinFrames, in which case there is
  // nothing to unregister from.
  if (gFrameDevice) gFrameDevice->Unregister(this);
  TWinFrame::Dispose();
  if (updateRegion_) win::DeleteObject(updateRegion_);
  updateRegion_ = nullptr;
  mouse_.reset();
  dib32_.reset();
  surface_.reset();
}

TFrameDevice* TRootFrame::GetDevice() { return GetFrameDevice(); }

void TRootFrame::GetAbsolutePos(TPoint& out) {
  // The root has no parent, so its owner must supply the absolute position through this callback.
  if (!OnGetAbsolutePos) AssertionFailed("TRootFrame.OnGetAbsolutePos not Assigned", __FILE__, __LINE__);
  OnGetAbsolutePos(out);
}

// Example: growing from 100×50 to 120×60 keeps the pixels and marks {100, 0, 120, 60} and {0, 50,
// 120, 60}.
void TRootFrame::Resize(int32_t width, int32_t height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  const int32_t oldWidth = width_, oldHeight = height_;
  if (width == oldWidth && height == oldHeight) return;
  width_ = width;
  height_ = height;
  surface_->Resize(width, height, true);
  // The colour-key buffer follows the surface size.
  if (dib32_) dib32_->SetSize(surface_->Width(), -surface_->Height(), 32);
  if (width > oldWidth) surface_->MarkDirty(TRect{oldWidth, 0, width, height});
  if (height > oldHeight) surface_->MarkDirty(TRect{0, oldHeight, width, height});
  surface_->SetChanged(true);
}

// Returns true when there is a new update region covering pixels to copy to the window.
bool TRootFrame::UpdateSurface() {
  TWinSurface& s = *surface_;
  if (!s.Changed()) return false;
  // Cleared before painting, so changes made by handlers during this pass set it again for the
  // next update.
  s.SetChanged(false);
  if (updateRegion_) win::DeleteObject(updateRegion_);
  updateRegion_ = nullptr;
  uint64_t start = win::GetTickCount64();
  CollectTree(TPoint{0, 0});
  Log(">>> rec update " + std::to_string(win::GetTickCount64() - start));
  start = win::GetTickCount64();
  PaintTree();
  // PaintTree leaves Origin at the last frame painted.
  s.Origin = TPoint{0, 0};
  Log(">>> rec paint " + std::to_string(win::GetTickCount64() - start));
  start = win::GetTickCount64();
  s.CopyRects.Clear();
  // The runs of dirty cells are what was repainted and must be copied.
  s.VisitRuns(1, TRect{0, 0, s.Width(), s.Height()}, TRect{0, 0, s.Width(), s.Height()},
              [&](const TRect& run) { s.CopyRects.Add(run); });
  // The cells and Area are reset only after the runs are taken.
  s.ClearGrid();
  s.Area = TRect{0, 0, 0, 0};
  Log(">>> rec fix (" + std::to_string(s.CopyRects.Count()) + ") " + std::to_string(win::GetTickCount64() - start));
  start = win::GetTickCount64();
  // Also returns false when the changed flag was set but no cell got marked.
  if (s.CopyRects.Count() == 0) return false;
  updateRegion_ = CreateRegionFromRects(s.CopyRects, TRect{0, 0, s.Width(), s.Height()});
  Log(">>> make reg " + std::to_string(win::GetTickCount64() - start));
  return true;
}

// Region rectangles are in surface coordinates; origin is subtracted and x, y added to place them
// in dc.
void TRootFrame::PaintRegion(win::HDC dc, int32_t x, int32_t y, win::HRGN region, TPoint origin) {
  TRectList rects;
  GetRegionRects(region, rects);
  for (int32_t i = 0; i < rects.Count(); ++i) {
    const TRect& r = rects[i];
    win::BitBlt(dc, x + r.left - origin.x, y + r.top - origin.y, r.right - r.left, r.bottom - r.top,
                surface_->Dib()->DC, r.left, r.top, win::SRCCOPY);
  }
}

// As PaintRegion, with each pure magenta pixel (blue 255, green 0, red 255) replaced by KeyOutput,
// read as 0xRRGGBB.
void TRootFrame::PaintRegionColorKeyed(win::HDC dc, int32_t x, int32_t y, win::HRGN region, TPoint origin) {
  // Created on first use at the surface size; Resize keeps it sized afterwards.
  if (!dib32_) {
    dib32_ = MakeRef<TFastDIB>();
    dib32_->SetSize(surface_->Width(), -surface_->Height(), 32);
  }
  KAV_ASSERT(dib32_->Bpp == 32 && surface_->Dib()->Bpp == 24, "Assertion failure");
  TRectList rects;
  GetRegionRects(region, rects);
  const uint8_t kr = static_cast<uint8_t>(KeyOutput >> 16), kg = static_cast<uint8_t>(KeyOutput >> 8),
                kb = static_cast<uint8_t>(KeyOutput);
  for (int32_t i = 0; i < rects.Count(); ++i) {
    const TRect r = Intersect(rects[i], TRect{0, 0, surface_->Width(), surface_->Height()});
    for (int32_t row = r.top; row < r.bottom; ++row) {
      const uint8_t* s = surface_->Row(row) + r.left * 3;
      uint8_t* d = dib32_->Scanlines[static_cast<size_t>(row)] + r.left * 4;
      for (int32_t col = r.left; col < r.right; ++col, s += 3, d += 4) {
        const bool magenta = s[0] == 255 && s[1] == 0 && s[2] == 255;
        d[0] = magenta ? kb : s[0];
        d[1] = magenta ? kg : s[1];
        d[2] = magenta ? kr : s[2];
        d[3] = 255;
      }
    }
    win::BitBlt(dc, x + r.left - origin.x, y + r.top - origin.y, r.right - r.left, r.bottom - r.top, dib32_->DC,
                r.left, r.top, win::SRCCOPY);
  }
}

bool TRootFrame::SetFrameCursor(int32_t cursor) {
  win::HCURSOR handle = ResolveFrameCursor(cursor);
  // Cursor −1 means no cursor (a null handle); any other number that resolves to nothing is
  // refused.
  if (!handle && cursor != -1) return false;
  // Setting the cursor is skipped when it is already the current one.
  if (win::GetCursor() != handle) win::SetCursor(handle);
  return true;
}

void TRootFrame::ThemeChangedTree() { NotifyThemeChangedTree(this); }

void TRootFrame::MouseMessage(uint8_t keyState, int32_t x, uint8_t action, int32_t buttonOrSteps, int32_t y) {
  const bool wheel = action == TFrameMouseData::kWheel;
  // buttonOrSteps is the wheel steps for wheel actions and the button number otherwise.
  Deliver(action, keyState, wheel ? 0 : buttonOrSteps, wheel ? buttonOrSteps : 0, x, y);
}

void TRootFrame::Deliver(uint8_t action, uint8_t keyState, int32_t button, int32_t steps, int32_t x, int32_t y) {
  TMouseDataEx& m = *mouse_;
  // Keeps the root alive while handlers run, as they may release it.
  TRef<TRootFrame> hold = TRef<TRootFrame>::Share(this);
  m.Action = action;
  m.KeyState = keyState;
  m.Button = button;
  m.WheelSteps = steps;
  m.LocalX = x;
  m.LocalY = y;
  // clientOffset_ is stored by HandleMouseMessage and turns client coordinates into window
  // coordinates.
  m.WindowX = x + clientOffset_.x;
  m.WindowY = y + clientOffset_.y;
  m.Target = nullptr;
  const bool wasCaptured = m.Captured != 0;
  bool forced = false;
  // A pending release drops capture before dispatch; forced skips the capture bookkeeping below
  // for this event.
  if (releaseRequest_) {
    releaseRequest_ = false;
    m.Captured = 0;
    captureFrame_ = 0;
    forced = true;
  }
  // Dispatch: by force to the capturing frame, else to the topmost frame that takes it.
  TWinFrame* target = nullptr;
  // A captured frame gets the event by force, with coordinates made relative to that frame,
  // wherever the pointer is.
  if (TWinFrame* captured = m.Captured ? FindFrameById(captureFrame_) : nullptr) {
    TPoint origin;
    captured->GetAbsolutePos(origin);
    TPoint own;
    GetAbsolutePos(own);
    m.LocalX = x - (origin.x - own.x);
    m.LocalY = y - (origin.y - own.y);
    captured->DispatchMouse(&m, true);
    m.Target = captured;
    target = captured;
  } else {
    target = DispatchMouseTree(&m, x, y);
  }
  m.CurrentFrame = target ? target->Id() : 0;
  // The frame that had the pointer gets MouseLeave when the target changes, including when no
  // frame takes the event.
  if (TWinFrame* previous = FindFrameById(m.PreviousFrame); previous && previous != target) previous->MouseLeave();
  m.PreviousFrame = m.CurrentFrame;
  // Capture.
  if (!forced) {
    // Capture starts on a press with a non-zero button and is held by the frame that received the
    // press.
    if (action == TFrameMouseData::kDown && button != 0 && !m.Captured) {
      m.Captured = 1;
      m.CapturedButton = button;
      m.CaptureWindow = reinterpret_cast<intptr_t>(window_);
      captureFrame_ = m.CurrentFrame;
    } else if (action == TFrameMouseData::kUp && m.Captured && button == m.CapturedButton) {
      m.Captured = 0;
      captureFrame_ = 0;
    } else if (m.Captured && win::GetCapture() != window_ && action != TFrameMouseData::kDown) {
      m.Captured = 0;
      captureFrame_ = 0;
    }
  }
  // Fires on every change of capture state, including a forced release.
  if ((m.Captured != 0) != wasCaptured && OnCaptureChanged) OnCaptureChanged(this, m.Captured != 0);
}

bool TRootFrame::HandleMouseMessage(win::UINT message, win::WPARAM wParam, win::HWND window, TPoint clientOffset,
                                    win::LPARAM lParam) {
  // The registered wheel message is fetched once per process.
  static const win::UINT wheelMessage = win::RegisterWindowMessageW(u"MSWHEEL_ROLLMSG");
  const bool wheel = message == win::WM_MOUSEWHEEL || message == wheelMessage;
  // Anything not a wheel message and outside numbers 512–526 is left unhandled.
  if (!wheel && (message < 512 || message > 526)) return false;
  // Mouse messages arriving while one is being delivered are returned unhandled instead of
  // nesting.
  if (depth_ >= 1) return false;
  ++depth_;
  struct Leave {
    int32_t& depth;
    ~Leave() { --depth; }
  } leave{depth_};
  window_ = window;
  clientOffset_ = clientOffset;
  uint8_t keys = 0;
  // Key-state bits: 2 Shift, 4 Alt (read from the keyboard), 8 Control, 16 left, 32 right, 64
  // middle button.
  if (wParam & win::MK_SHIFT) keys |= 2;
  if (wParam & win::MK_CONTROL) keys |= 8;
  if (wParam & win::MK_LBUTTON) keys |= 16;
  if (wParam & win::MK_RBUTTON) keys |= 32;
  if (wParam & win::MK_MBUTTON) keys |= 64;
  if (win::GetKeyState(win::VK_MENU) < 0) keys |= 4;
  // Coordinates are signed 16-bit values, so positions left of or above the origin stay negative.
  int32_t x = static_cast<int16_t>(lParam & 0xFFFF), y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
  if (wheel) {
    win::POINT p{x, y};
    // Wheel messages carry screen coordinates.
    if (window) win::ScreenToClient(window, &p);
    x = p.x;
    y = p.y;
    // Partial notches carry over: two deltas of 60 give 0 steps, then 1; a delta of −200 gives −1
    // step and leaves −80.
    gWheelDelta += message == wheelMessage ? static_cast<int32_t>(wParam)
                                           : static_cast<int16_t>((wParam >> 16) & 0xFFFF);
    const int32_t steps = gWheelDelta / win::WHEEL_DELTA;
    gWheelDelta -= steps * win::WHEEL_DELTA;
    if (steps != 0) Deliver(TFrameMouseData::kWheel, keys, 0, steps, x, y);
    return true;
  }
  int32_t button = 0;
  uint8_t action = TFrameMouseData::kMove;
  switch (message) {
    case 512: break;
    // Each button's three messages give actions message − 512, − 515 or − 518, so every button
    // maps its messages onto the same three actions as button 1.
    case 513: case 514: case 515: button = 1; action = static_cast<uint8_t>(message - 512); break;
    case 516: case 517: case 518: button = 4; action = static_cast<uint8_t>(message - 515); break;
    case 519: case 520: case 521: button = 5; action = static_cast<uint8_t>(message - 518); break;
    // Other numbers in the range count as handled but reach no frame.
    default: return true;  // other buttons: a mouse message that delivers nothing
  }
  // A double click first delivers a press, so capture and press handling run as for a plain click.
  if (action == TFrameMouseData::kDoubleClick) Deliver(TFrameMouseData::kDown, keys, button, 0, x, y);
  Deliver(action, keys, button, 0, x, y);
  return true;
}

// ---- frame device ------------------------------------------------------------------------------

TWinFrameDevice::TWinFrameDevice() { ReadScreen(); }

// 96 pixels per inch is assumed when the screen cannot be read.
void TWinFrameDevice::ReadScreen() {
  win::HDC dc = win::GetDC(nullptr);
  const int32_t x = dc ? win::GetDeviceCaps(dc, win::LOGPIXELSX) : 0;
  const int32_t y = dc ? win::GetDeviceCaps(dc, win::LOGPIXELSY) : 0;
  if (dc) win::ReleaseDC(nullptr, dc);
  PixelsPerInchX = x > 0 ? static_cast<float>(x) : 96.0f;
  PixelsPerInchY = y > 0 ? static_cast<float>(y) : 96.0f;
  // Scale follows the vertical reading.
  Scale = PixelsPerInchY;
}

void TWinFrameDevice::Register(TRootFrame* root) { roots_.push_back(root); }
void TWinFrameDevice::Unregister(TRootFrame* root) { std::erase(roots_, root); }

void TWinFrameDevice::SystemChanged() {
  ReadScreen();
  // Iterates a copy and skips roots that handlers unregistered meanwhile, since a theme change may
  // add or remove roots.
  const std::vector<TRootFrame*> roots = roots_;
  for (TRootFrame* root : roots)
    if (std::find(roots_.begin(), roots_.end(), root) != roots_.end()) root->ThemeChangedTree();
}

// Created on first use; InitWinFrames and DoneWinFrames drop it, and the next call makes a new one
// with no registered roots.
TWinFrameDevice* GetFrameDevice() {
  if (!gFrameDevice) gFrameDevice = MakeRef<TWinFrameDevice>();
  return gFrameDevice.get();
}

// ---- regions -----------------------------------------------------------------------------------

void GetRegionRects(win::HRGN region, TRectList& out) {
  out.Clear();
  // The first call asks for the size. out stays empty when the region cannot be read or the second
  // call returns a different size.
  const win::DWORD size = win::GetRegionData(region, 0, nullptr);
  if (size < sizeof(win::RGNDATAHEADER)) return;
  std::vector<char> buffer(size);
  auto* data = reinterpret_cast<win::RGNDATA*>(buffer.data());
  if (win::GetRegionData(region, size, data) != size) return;
  const auto* rects = reinterpret_cast<const TRect*>(data->Buffer);
  for (win::DWORD i = 0; i < data->rdh.nCount; ++i) out.Add(rects[i]);
}

win::HRGN CreateRegionFromRects(const TRectList& rects, const TRect& clip) {
  // The region is built from the rectangles copied behind a zeroed header whose bounds are set to
  // clip.
  std::vector<char> buffer(sizeof(win::RGNDATAHEADER) + static_cast<size_t>(rects.Count()) * sizeof(TRect));
  auto* data = reinterpret_cast<win::RGNDATA*>(buffer.data());
  data->rdh = win::RGNDATAHEADER{};
  data->rdh.nCount = static_cast<win::DWORD>(rects.Count());
  data->rdh.rcBound = clip;
  if (rects.Count() > 0) std::memcpy(data->Buffer, &rects[0], static_cast<size_t>(rects.Count()) * sizeof(TRect));
  return win::ExtCreateRegion(nullptr, static_cast<win::DWORD>(buffer.size()), data);
}

// ---- cursors -----------------------------------------------------------------------------------

TLoadCursorHook LoadCursorHook = nullptr;
TCursorFromBitmapHook CursorFromBitmapHook = nullptr;

namespace {

struct MadeCursors {
  std::vector<win::HCURSOR> table;  // identifier - 1000
  std::map<std::u16string, int32_t> byName;
};
// One table for the process; identifiers stay valid until DoneMouseCursors.
MadeCursors& Cursors() {
  static MadeCursors cursors;
  return cursors;
}

// Identifiers are 1000 plus the table index: the third cursor added gets 1002.
int32_t AddCursor(win::HCURSOR cursor) {
  auto& table = Cursors().table;
  if (table.capacity() == 0) table.reserve(16);
  if (table.size() == table.capacity()) table.reserve(table.capacity() * 2);
  table.push_back(cursor);
  return 1000 + static_cast<int32_t>(table.size()) - 1;
}

}  // namespace

// Returns a cursor identifier, or 0 for a null or empty bitmap or any failure.
int32_t CreateCursorFromBitmap(TBitmap* bitmap, TPoint hotSpot) {
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return 0;
  // Pixels of other sizes are read as 32 bits through the bitmap's converters.
  TRef<TBitmap> converted;
  // Pixels other than 3 or 4 bytes are converted to a 32-bit copy first.
  if (bitmap->BytesPerPixel() != 3 && bitmap->BytesPerPixel() != 4) {
    converted = CreateSimilarBitmap(bitmap, StandardDibFormat(32), &TDibBitmap::Class);
    if (!converted || converted->BytesPerPixel() != 4) return 0;
    bitmap = converted.get();
  }
  std::vector<uint32_t> pixels(static_cast<size_t>(bitmap->Width) * static_cast<size_t>(bitmap->Height));
  const bool bytes4 = bitmap->BytesPerPixel() == 4;
  std::vector<uint8_t> line(static_cast<size_t>(bitmap->Width) * 4);
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    if (bytes4) {
      bitmap->GetPixels32(pixels.data(), static_cast<int32_t>(pixels.size()) - 1, bitmap->Width, y, 0,
                          y * bitmap->Width);
    } else if (bitmap->BytesPerPixel() == 3) {
      bitmap->GetPixels(line.data(), static_cast<int32_t>(line.size()) - 1, bitmap->Width, y, 0, 0);
      // 24-bit pixels are packed as 0xFFRRGGBB with full alpha.
      for (int32_t x = 0; x < bitmap->Width; ++x)
        pixels[static_cast<size_t>(y) * bitmap->Width + x] =
            0xFF000000u | line[x * 3] | (line[x * 3 + 1] << 8) | (uint32_t{line[x * 3 + 2]} << 16);
    } else {
      return 0;
    }
  }
  win::BITMAPINFO info{};
  info.bmiHeader.biWidth = bitmap->Width;
  // Negative height gives a top-down section, matching the row order of pixels.
  info.bmiHeader.biHeight = -bitmap->Height;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  win::HBITMAP colour = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!colour) return 0;
  std::memcpy(bits, pixels.data(), pixels.size() * 4);
  // A first member of 0 makes a cursor, and the hot spot is taken from hotSpot.
  win::ICONINFO icon{0, static_cast<win::DWORD>(hotSpot.x), static_cast<win::DWORD>(hotSpot.y), nullptr, colour};
  win::HCURSOR cursor = win::CreateIconIndirect(&icon);
  // The cursor keeps its own copy of the colour bitmap, so the section is deleted at once.
  win::DeleteObject(colour);
  return cursor ? AddCursor(cursor) : 0;
}

int32_t LoadNamedCursor(const std::u16string& name) {
  auto& byName = Cursors().byName;
  // Names are cached, so loading a name again returns the same identifier.
  if (auto it = byName.find(name); it != byName.end()) return it->second;
  win::HCURSOR cursor = win::LoadImageW(win::ProgramInstance(), name.c_str(), win::IMAGE_CURSOR, 0, 0, 0);
  // Failures are not cached; a later call with the same name tries again.
  if (!cursor) return 0;
  const int32_t id = AddCursor(cursor);
  byName[name] = id;
  return id;
}

win::HCURSOR ResolveFrameCursor(int32_t cursor) {
  // Identifiers from 1000 up come from the table, and unknown ones give a null handle.
  if (cursor >= 1000) {
    const auto& table = Cursors().table;
    const size_t index = static_cast<size_t>(cursor - 1000);
    return index < table.size() ? table[index] : nullptr;
  }
  uintptr_t shape = win::IDC_ARROW;
  switch (cursor) {
    case 1: shape = win::IDC_SIZEWE; break;
    case 2: shape = win::IDC_SIZENS; break;
    case 3: shape = win::IDC_IBEAM; break;
    case 4: shape = win::IDC_HAND; break;
    case 5: shape = win::IDC_CROSS; break;
    case 6: shape = win::IDC_SIZENESW; break;
    case 7: shape = win::IDC_SIZENWSE; break;
    case 8: shape = win::IDC_SIZEALL; break;
    // −1 means no cursor; numbers not listed give the arrow.
    case -1: return nullptr;
    default: break;
  }
  return win::LoadCursorW(nullptr, shape);
}

// Installs the loaders that other code reaches through the hook pointers.
void InitMouseCursors() {
  LoadCursorHook = &LoadNamedCursor;
  CursorFromBitmapHook = &CreateCursorFromBitmap;
}

void DoneMouseCursors() {
  // Destroys every made cursor, invalidating all identifiers from 1000 up.
  for (win::HCURSOR cursor : Cursors().table) win::DestroyCursor(cursor);
  Cursors().table.clear();
  Cursors().byName.clear();
}

// Both only drop the frame device; a later GetFrameDevice makes a fresh one.
void InitWinFrames() { gFrameDevice.reset(); }
void DoneWinFrames() { gFrameDevice.reset(); }
