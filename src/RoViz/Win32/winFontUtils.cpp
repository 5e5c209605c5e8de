/*
 * Handles GDI font work for the text layer: creating font handles from TFontParams (points to
 * negative em height), reading metrics and extents, and rendering a text run into a 32-bit DIB
 * section that is copied into a TDirectBitmap. For transparent params, alpha is recovered in that
 * copy by inverse blending against a chosen fill colour. TScreenFontDC is the scoped helper most
 * queries use: it selects a font into the screen DC and restores and releases everything in its
 * destructor. InitWinFontUtils loads two optional GDI entries into atomics, which
 * FontUnicodeRangesToBitSet and GetGlyphABCWidths read; DoneWinFontUtils unregisters the utilities
 * and clears the entries.
 */
#include "RoViz/Win32/winFontUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "RoViz/Graphics/SysPixelFormat.h"
#include "platform/kernel/modules.h"
#include "platform/user/monitors.h"
#include "platform/user/window.h"

namespace {

// Atomics because callers read these pointers without a lock while InitWinFontUtils and
// DoneWinFontUtils store them. Null means the service is absent.
std::atomic<win::GetFontUnicodeRangesProc> gUnicodeRanges{nullptr};
std::atomic<win::GetCharABCWidthsIProc> gGlyphWidths{nullptr};
win::HMODULE gGdiLibrary = nullptr;

int32_t RoundEven(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

TPoint GetScreenPixelsPerInch() {
  return TPoint{win::GetDeviceCaps(nullptr, win::LOGPIXELSX), win::GetDeviceCaps(nullptr, win::LOGPIXELSY)};
}

win::HFONT CreateFontHandle(const std::u16string& faceName, int32_t ppi, uint8_t style, float size) {
  win::LOGFONTW font;
  // A negative height asks GDI for the em height in pixels: 10 pt at 96 ppi gives
  // -RoundEven(13.33) = -13.
  font.lfHeight = -RoundEven(double(ppi) * size / 72);
  font.lfWeight = (style & kFontStyleBold) ? win::FW_BOLD : win::FW_DONTCARE;
  font.lfItalic = (style & kFontStyleItalic) ? 1 : 0;
  font.lfUnderline = (style & kFontStyleUnderline) ? 1 : 0;
  font.lfStrikeOut = (style & kFontStyleStrikeOut) ? 1 : 0;
  font.lfCharSet = win::DEFAULT_CHARSET;
  font.lfQuality = 2;
  const size_t n = std::min<size_t>(faceName.size(), win::LF_FACESIZE - 1);
  // The copy leaves room for the terminator, and the name is cut at LF_FACESIZE - 1 code units.
  std::copy_n(faceName.data(), n, font.lfFaceName);
  // The full name, also where the record cannot hold it.
  return win::CreateFontWithFaceW(&font, faceName);
}

win::HFONT CreateFontFromParams(const TFontParams& params) {
  return CreateFontHandle(params.Name, win::GetDeviceCaps(nullptr, win::LOGPIXELSY), params.Style, params.Size);
}

// Inverts the size rule of CreateFontHandle: lfHeight -13 at 96 ppi gives 13 / 1.333 = 9.75 pt. A
// ppi of zero or less gives size 0. A weight of FW_BOLD or more counts as bold.
void LogFontToParams(const win::LOGFONTW& font, int32_t ppi, TFontParams& params) {
  params.Name.clear();
  for (int i = 0; i < win::LF_FACESIZE && font.lfFaceName[i]; ++i) params.Name += font.lfFaceName[i];
  params.Size = ppi > 0 ? static_cast<float>(-font.lfHeight / (ppi / 72.0)) : 0;
  params.Style = (font.lfWeight >= win::FW_BOLD ? kFontStyleBold : 0) | (font.lfItalic ? kFontStyleItalic : 0) |
                 (font.lfUnderline ? kFontStyleUnderline : 0) | (font.lfStrikeOut ? kFontStyleStrikeOut : 0);
}

void GetMessageFontParams(TFontParams& params) {
  win::NONCLIENTMETRICSW metrics;
  if (win::SystemParametersInfoW(win::SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    LogFontToParams(metrics.lfMessageFont, GetScreenPixelsPerInch().y, params);
  } else {
    // Fixed face and size used when the system metrics cannot be read.
    params.Name = u"MS Sans Serif";
    params.Size = 8.25f;
    params.Style = 0;
  }
  params.TextColor = ColorRefToRGBTriple(win::GetSysColor(win::COLOR_BTNTEXT));
  params.BackColor = ColorRefToRGBTriple(win::GetSysColor(win::COLOR_BTNFACE));
  params.BackMode = 0;
}

// A failed query yields all-zero widths, so callers see no overhang.
win::ABC GetCharABC(win::HDC dc, char16_t c) {
  win::ABC abc{0, 0, 0};
  if (!win::GetCharABCWidthsW(dc, c, c, &abc)) abc = win::ABC{0, 0, 0};
  return abc;
}

TTextExtentInfo GetTextExtentInfo(win::HDC dc, const std::u16string& text, int32_t start, int32_t count) {
  TTextExtentInfo info;
  // An empty or out-of-range request returns the default info: start 1 with count 3 on u"ab"
  // returns at once.
  if (count <= 0 || start < 1 || size_t(start - 1 + count) > text.size()) return info;
  win::SIZE size{};
  win::GetTextExtentPoint32W(dc, text.data() + start - 1, count, &size);
  info.Width = size.cx;
  info.LeftOverhang = GetCharABC(dc, text[size_t(start - 1)]).abcA;
  info.RightOverhang = GetCharABC(dc, text[size_t(start - 1 + count - 1)]).abcC;
  // A negative A or C width means ink reaches past the advance box, so the width grows by that
  // amount: an A of -2 adds 2.
  if (info.LeftOverhang < 0) info.Width -= info.LeftOverhang;
  if (info.RightOverhang < 0) info.Width -= info.RightOverhang;
  win::TEXTMETRICW tm{};
  if (win::GetTextMetricsW(dc, &tm)) {
    info.Height = tm.tmHeight;
    info.Ascent = tm.tmAscent;
    info.Descent = tm.tmDescent;
  }
  // Example: width 50 with overhangs -2 and 1 grows to 52, and the ink width is 52 + 2 - 1 = 53.
  info.InkWidth = info.Width - info.LeftOverhang - info.RightOverhang;
  return info;
}

void ApplyTextColors(win::HDC dc, const TFontParams& params) {
  win::SetTextColor(dc, RGBTripleToColorRef(params.TextColor));
  if (FontParamsTransparent(params)) {
    win::SetBkMode(dc, win::TRANSPARENT);
  } else {
    win::SetBkMode(dc, win::OPAQUE);
    win::SetBkColor(dc, RGBTripleToColorRef(params.BackColor));
  }
}

TScreenFontDC::TScreenFontDC(const TFontParams& params)
    : dc_(win::GetDC(nullptr)), font_(CreateFontFromParams(params)), previous_(win::SelectObject(dc_, font_)) {}

TScreenFontDC::~TScreenFontDC() {
  win::SelectObject(dc_, previous_);
  win::DeleteObject(font_);
  win::ReleaseDC(nullptr, dc_);
}

// ---- rendering --------------------------------------------------------------------------------

TColor32 InverseBlendPixel(RGBTriple pixel, RGBTriple fill, RGBTriple text) {
  const uint8_t p[3] = {pixel.r, pixel.g, pixel.b};
  const uint8_t b[3] = {fill.r, fill.g, fill.b};
  // A pixel equal to the fill is fully transparent and keeps its colour; a pixel equal to the text
  // colour is fully opaque.
  if (p[0] == b[0] && p[1] == b[1] && p[2] == b[2]) return MakeColor32(p[0], p[1], p[2], 0);
  if (pixel.r == text.r && pixel.g == text.g && pixel.b == text.b) return MakeColor32(p[0], p[1], p[2], 255);
  int32_t alpha = 0;
  for (int i = 0; i < 3; ++i) {
    int32_t a = 0;
    // Per channel, alpha is the share of the room between fill and 255 (or 0) that the pixel moved
    // through. The branch taken never divides by zero, because p above b needs b below 255 and p
    // below b needs b above 0. Example: fill 255 and pixel 128 give round(127 * 255 / 255) = 127.
    if (p[i] > b[i]) a = RoundEven(double(p[i] - b[i]) * 255 / (255 - b[i]));
    if (p[i] < b[i]) a = RoundEven(double(b[i] - p[i]) * 255 / b[i]);
    alpha = std::max(alpha, a);
  }
  if (alpha == 0) return MakeColor32(0, 0, 0, 0);
  uint8_t c[3];
  // Solves pixel = fill + (colour - fill) * alpha / 255 for the colour: with fill 255, pixel 128
  // and alpha 127, each channel gives round(-127 * 255 / 127 + 255) = 0, so the result is black at
  // alpha 127.
  for (int i = 0; i < 3; ++i) c[i] = Clamp255(RoundEven(double(p[i] - b[i]) * 255 / alpha + b[i]));
  return MakeColor32(c[0], c[1], c[2], Clamp255(alpha));
}

RGBTriple RenderFillColor(const TFontParams& params) {
  const RGBTriple& t = params.TextColor;
  const RGBTriple& b = params.BackColor;
  // Opaque text is drawn on its own back colour.
  if (!FontParamsTransparent(params)) return b;
  // With BackMode 1, the back colour is used only when every channel differs from the text colour
  // by at least 16, so inverse blending can still tell text from fill.
  if (params.BackMode == 1 && std::abs(t.r - b.r) >= 16 && std::abs(t.g - b.g) >= 16 && std::abs(t.b - b.b) >= 16)
    return b;
  // Otherwise each channel takes the extreme away from the text: text (200, 50, 0) gives fill (0,
  // 255, 255).
  return MakeRGBTriple(t.r >= 128 ? 0 : 255, t.g >= 128 ? 0 : 255, t.b >= 128 ? 0 : 255);
}

TRef<TDirectBitmap> RenderTextBitmap(const TFontParams& params, const std::u16string& text, int32_t count,
                                     int32_t start, TPoint& origin) {
  origin = TPoint{0, 0};
  start = std::max(start, 1);
  const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  // Start is 1-based and clipped up to 1, and count is cut to the text's end: start 5 with count
  // 10 on a 6-unit text draws 2 units.
  count = std::min(count, length - start + 1);
  if (count <= 0) return TRef<TDirectBitmap>();
  const bool transparent = FontParamsTransparent(params);
  const RGBTriple fill = RenderFillColor(params);

  win::HDC dc = win::CreateCompatibleDC(nullptr);
  win::HFONT font = CreateFontFromParams(params);
  win::HGDIOBJ previousFont = win::SelectObject(dc, font);
  const TTextExtentInfo extent = GetTextExtentInfo(dc, text, start, count);
  // A negative left overhang moves the bitmap's left edge left by that amount, so ink before the
  // first advance is kept. The bitmap is as tall as the font's cell.
  const TRect rect{std::min(extent.LeftOverhang, 0), 0, std::min(extent.LeftOverhang, 0) + extent.Width, extent.Height};
  TRef<TDirectBitmap> result;
  win::HBITMAP section = nullptr;
  if (rect.right > rect.left && rect.bottom > rect.top) {
    win::BITMAPINFO info{};
    info.bmiHeader.biWidth = rect.right - rect.left;
    // A negative height makes the DIB top-down, so row 0 is the top and rows match the copy loop
    // below.
    info.bmiHeader.biHeight = -(rect.bottom - rect.top);
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    section = win::CreateDIBSection(dc, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
    if (section) {
      const int32_t w = info.bmiHeader.biWidth, h = -info.bmiHeader.biHeight;
      auto* px = static_cast<uint8_t*>(bits);
      for (int32_t i = 0; i < w * h; ++i) {
        // DIB pixels are stored blue, green, red, then a byte that is set to 255.
        px[i * 4] = fill.b;
        px[i * 4 + 1] = fill.g;
        px[i * 4 + 2] = fill.r;
        px[i * 4 + 3] = 255;
      }
      win::SelectObject(dc, section);
      win::SetTextColor(dc, RGBTripleToColorRef(params.TextColor));
      win::SetBkMode(dc, win::TRANSPARENT);
      const win::RECT clip{0, 0, w, h};
      // Drawing at -rect.left shifts the text right by the left overhang, so that ink lands inside
      // the bitmap.
      win::ExtTextOutW(dc, -rect.left, -rect.top, win::ETO_CLIPPED, &clip, text.data() + start - 1, win::UINT(count),
                       nullptr);
      // Transparent params give a four-channel bitmap with alpha from InverseBlendPixel. Opaque
      // params copy three bytes per pixel as stored, with no alpha.
      result = MakeRef<TDirectBitmap>(w, h, transparent ? PixelFormatA8R8G8B8() : PixelFormatR8G8B8());
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = px + size_t(y) * size_t(w) * 4;
        uint8_t* dst = result->Row(y);
        for (int32_t x = 0; x < w; ++x, src += 4) {
          if (transparent) {
            const TColor32 c = InverseBlendPixel(MakeRGBTriple(src[2], src[1], src[0]), fill, params.TextColor);
            std::memcpy(dst + x * 4, &c, 4);
          } else {
            std::memcpy(dst + x * 3, src, 3);
          }
        }
      }
      // The origin is where the bitmap's top-left lies relative to the text's drawing position,
      // negative when ink overhangs to the left.
      origin = TPoint{rect.left, rect.top};
    }
  }
  win::SelectObject(dc, previousFont);
  win::DeleteObject(font);
  win::DeleteDC(dc);  // lets the section go
  if (section) win::DeleteObject(section);
  return result;
}

TRef<TImage> RenderText(const TFontParams& params, const std::u16string& text, int32_t count, int32_t start,
                        TPoint& origin) {
  TRef<TDirectBitmap> bitmap = RenderTextBitmap(params, text, count, start, origin);
  if (!bitmap) return TRef<TImage>();
  // The bitmap's reference is detached from this holder and handed to ImageFromBitmap.
  return ImageFromBitmap(bitmap.detach(), true, u"");
}

// ---- TWinFontUtils ----------------------------------------------------------------------------

void TWinFontUtils::GetFontMetrics(const TFontParams& params, int32_t& ascent, int32_t& descent, int32_t& height) {
  TScreenFontDC dc(params);
  win::TEXTMETRICW tm{};
  // A failed metrics query reports zeros.
  if (!win::GetTextMetricsW(dc.DC(), &tm)) tm = {};
  ascent = tm.tmAscent;
  descent = tm.tmDescent;
  height = tm.tmHeight;
}

void TWinFontUtils::GetUnderlineMetrics(const TFontParams& params, int32_t& position, int32_t& thickness) {
  TScreenFontDC dc(params);
  win::OUTLINETEXTMETRICW otm{};
  // Underline metrics exist only for outline fonts; for other fonts both values are 0.
  if (win::GetOutlineTextMetricsW(dc.DC(), sizeof otm, &otm)) {
    position = otm.otmsUnderscorePosition;
    thickness = otm.otmsUnderscoreSize;
  } else {
    position = thickness = 0;
  }
}

int32_t TWinFontUtils::GetTextExtent(const TFontParams& params, const std::u16string& text, int32_t start,
                                     int32_t count, int32_t& firstOverhang, int32_t& lastOverhang) {
  firstOverhang = lastOverhang = 0;
  start = std::max(start, 1);
  // Same clipping as RenderTextBitmap. The overhangs are the A width of the first character and
  // the C width of the last.
  count = std::min<int32_t>(count, static_cast<int32_t>(text.size()) - start + 1);
  if (count <= 0) return 0;
  TScreenFontDC dc(params);
  const TTextExtentInfo info = GetTextExtentInfo(dc.DC(), text, start, count);
  firstOverhang = info.LeftOverhang;
  lastOverhang = info.RightOverhang;
  return info.Width;
}

TRef<TBitmap> TWinFontUtils::RenderText(const TFontParams& params, const std::u16string& text, int32_t count,
                                        int32_t start) {
  TPoint origin;
  // The drawing origin is discarded; only the bitmap is returned.
  TRef<TDirectBitmap> bitmap = RenderTextBitmap(params, text, count, start, origin);
  return bitmap;
}

// ---- optional services ------------------------------------------------------------------------

void FontUnicodeRangesToBitSet(const TFontParams& params, TBitSet& set) {
  set.SetSize(65536);
  win::GetFontUnicodeRangesProc ranges = gUnicodeRanges.load();
  if (!ranges) return;
  TScreenFontDC dc(params);
  // The first call, with no buffer, returns the byte size that the second call fills.
  const win::DWORD bytes = ranges(dc.DC(), nullptr);
  if (bytes < sizeof(win::GLYPHSET)) return;
  // A uint64_t buffer gives the structure its alignment, rounded up to whole words: 20 bytes take
  // 3 words.
  std::vector<uint64_t> buffer((bytes + 7) / 8);
  auto* glyphs = reinterpret_cast<win::GLYPHSET*>(buffer.data());
  if (ranges(dc.DC(), glyphs) != bytes) return;
  // Each range sets bits wcLow to wcLow + cGlyphs - 1: wcLow 0x41 with 26 glyphs sets A to Z.
  for (win::DWORD r = 0; r < glyphs->cRanges; ++r)
    for (int32_t c = glyphs->ranges[r].wcLow; c < glyphs->ranges[r].wcLow + glyphs->ranges[r].cGlyphs; ++c)
      set.SetBit(c, true);
}

bool GetGlyphABCWidths(win::HDC dc, const uint16_t* glyphs, int32_t count, win::ABC* widths) {
  win::GetCharABCWidthsIProc proc = gGlyphWidths.load();
  // Returns false when the entry was not loaded or any argument is missing or empty; the entry
  // takes glyph indexes, not characters.
  if (!proc || !dc || !glyphs || !widths || count <= 0) return false;
  return proc(dc, 0, win::UINT(count), glyphs, widths) != 0;
}

void InitWinFontUtils() {
  win::RegisterGdiSystemEntries();
  // The library is loaded only when not already held, so a second call reuses the first handle.
  if (!gGdiLibrary) gGdiLibrary = win::LoadLibraryW(u"gdi32.dll");
  if (gGdiLibrary) {
    gUnicodeRanges.store(
        reinterpret_cast<win::GetFontUnicodeRangesProc>(win::GetProcAddress(gGdiLibrary, "GetFontUnicodeRanges")));
    gGlyphWidths.store(
        reinterpret_cast<win::GetCharABCWidthsIProc>(win::GetProcAddress(gGdiLibrary, "GetCharABCWidthsI")));
  }
  SetFontUtils(MakeRef<TWinFontUtils>());
}

void DoneWinFontUtils() {
  // The utilities are unregistered before the entries are cleared and the library is freed.
  SetFontUtils(TRef<TFontUtils>());
  gUnicodeRanges.store(nullptr);
  gGlyphWidths.store(nullptr);
  if (gGdiLibrary) win::FreeLibrary(gGdiLibrary);
  gGdiLibrary = nullptr;
}
