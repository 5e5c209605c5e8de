/*
 * Turns text into glyph outlines through the platform's font services. CreateTextElement lays text
 * out with a TWinTextElement that may switch only to scalable fonts. GetGlyphPath rebuilds each
 * glyph's font from its key, fetches the unhinted outline, converts its records into a TPath and
 * fits it into the glyph's ink box. A screen DC shared by all vectorizers is taken in
 * InitWinVectorizer and released in DoneWinVectorizer; one lock guards it together with
 * GetGlyphPath's cached font state.
 */
#include "RoViz/Win32/winVectorizer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/Win32/winFontUtils.h"
#include "RoViz/Win32/winTextElement.h"
#include "platform/gdi/font.h"

namespace {

// The screen context shared by every vectorizer, and its lock.
std::mutex gSharedLock;
win::HDC gSharedDC = nullptr;

// The integer part plus the fraction over 65536: value 2 with fract 32768 gives 2.5.
float FixedToFloat(const win::FIXED& f) { return float(f.value) + float(f.fract) / 65536.0f; }

// Copies instead of casting, since records inside the outline buffer need not be aligned for
// POINTFX.
win::POINTFX ReadPoint(const uint8_t* at) {
  win::POINTFX p;
  std::memcpy(&p, at, sizeof p);
  return p;
}

void AddPoint(TPath& path, const win::POINTFX& p, int32_t command) {
  path.Add(TPathPoint{FixedToFloat(p.x), FixedToFloat(p.y), command});
}

}  // namespace

// Splits the key at its first colon: the name is everything before it, and each comma-separated
// word after it, with leading spaces and tabs dropped, sets its style bit. "Sans:Bold, Italic"
// gives name Sans with bold and italic; an unknown word sets nothing.
void FontKeyToParams(const std::u16string& key, TFontParams& params) {
  const size_t colon = key.find(u':');
  params.Name = key.substr(0, colon);
  params.Style = 0;
  if (colon == std::u16string::npos) return;
  const std::u16string words = key.substr(colon + 1);
  size_t at = 0;
  // The bound is inclusive so the word after the last comma is still read; at then moves past the
  // end and stops the loop.
  while (at <= words.size()) {
    size_t end = words.find(u',', at);
    if (end == std::u16string::npos) end = words.size();
    size_t first = at;
    while (first < end && (words[first] == u' ' || words[first] == u'\t')) ++first;
    const std::u16string word = words.substr(first, end - first);
    if (word == u"Bold") params.Style |= kFontStyleBold;
    if (word == u"Italic") params.Style |= kFontStyleItalic;
    if (word == u"Underline") params.Style |= kFontStyleUnderline;
    if (word == u"StrikeOut") params.Style |= kFontStyleStrikeOut;
    at = end + 1;
  }
}

// Walks the polygon records one after another. Each header gives the record's byte length and its
// start point, added as a move, and curve records follow until that length is used. Returns false
// on a short buffer, a wrong header type, a length past the buffer or an unknown curve type;
// points added before the failure stay in path.
bool OutlineToPath(const uint8_t* buffer, size_t size, TPath& path) {
  constexpr size_t kHeader = sizeof(win::TTPOLYGONHEADER);
  size_t at = 0;
  while (at < size) {
    if (size - at < kHeader) return false;
    win::TTPOLYGONHEADER header;
    std::memcpy(&header, buffer + at, kHeader);
    if (header.dwType != win::TT_POLYGON_TYPE) return false;
    if (header.cb < kHeader || header.cb > size - at) return false;
    const size_t end = at + header.cb;
    AddPoint(path, header.pfxStart, kPathMove);
    size_t curve = at + kHeader;
    while (curve < end) {
      if (end - curve < 4) return false;
      uint16_t type, n;
      std::memcpy(&type, buffer + curve, 2);
      std::memcpy(&n, buffer + curve + 2, 2);
      // The point count is checked against the bytes left in this polygon before any point is
      // read.
      if ((end - curve - 4) / sizeof(win::POINTFX) < n) return false;
      const uint8_t* points = buffer + curve + 4;
      if (type == win::TT_PRIM_LINE) {
        for (size_t i = 0; i < n; ++i) AddPoint(path, ReadPoint(points + i * 8), kPathLine);
      } else if (type == win::TT_PRIM_QSPLINE) {
        // Each control point is followed by the midpoint to the next one, which serves as the
        // implied on-curve point, except that the final point is added as it is: points p0, p1, p2
        // give p0, mid(p0, p1), p1, p2.
        for (size_t i = 0; i + 1 < n; ++i) {
          const win::POINTFX control = ReadPoint(points + i * 8);
          const win::POINTFX next = ReadPoint(points + (i + 1) * 8);
          AddPoint(path, control, kPathQuadratic);
          if (i + 2 == n) {
            AddPoint(path, next, kPathQuadratic);
          } else {
            const float mx = (FixedToFloat(control.x) + FixedToFloat(next.x)) / 2;
            const float my = (FixedToFloat(control.y) + FixedToFloat(next.y)) / 2;
            path.Add(TPathPoint{mx, my, kPathQuadratic});
          }
        }
      } else if (type == win::TT_PRIM_CSPLINE) {
        // Cubic records are read three points at a time.
        for (size_t i = 0; i + 3 <= n; i += 3)
          for (size_t k = 0; k < 3; ++k) AddPoint(path, ReadPoint(points + (i + k) * 8), kPathCubic);
      } else {
        return false;
      }
      // The next record starts (n - 1) x 8 + 12 bytes further.
      curve += 4 + size_t(n) * 8;
    }
    at = end;
  }
  return true;
}

// Shifts the outline right when its leftmost x lies left of left, then squeezes x toward minX when
// it reaches past left + width; y is untouched. With left 2 and width 10, x from 0 to 14 shifts to
// 2..16, and a scale of 10/14 brings it to 2..12.
void FitGlyphToInkBox(TPath& path, int32_t left, int32_t width) {
  if (path.Count() == 0) return;
  float minX = path[0].x, maxX = path[0].x;
  for (int32_t i = 1; i < path.Count(); ++i) {
    minX = std::min(minX, path[i].x);
    maxX = std::max(maxX, path[i].x);
  }
  if (float(left) > minX) {
    const float shift = float(left) - minX;
    for (int32_t i = 0; i < path.Count(); ++i) path[i].x += shift;
    minX += shift;
    maxX += shift;
  }
  const float right = float(left + width);
  // Requiring maxX above minX avoids dividing by zero when every point shares one x.
  if (maxX > right && maxX > minX) {
    const float scale = (right - minX) / (maxX - minX);
    for (int32_t i = 0; i < path.Count(); ++i) path[i].x = minX + (path[i].x - minX) * scale;
  }
}

// Estimates from ascent and descent alone: ascent 16 and descent 4 give an underline at -2,
// thickness 1, and a strike-out at 6, thickness 1.
void FallbackFontMetrics(int32_t ascent, int32_t descent, float& underlinePosition, float& underlineThickness,
                         float& strikeOutPosition, float& strikeOutThickness) {
  underlinePosition = -float(descent) * 0.5f;
  underlineThickness = float(descent) * 0.25f;
  strikeOutPosition = float(ascent - descent) * 0.5f;
  strikeOutThickness = underlineThickness;
}

TRef<TTextElementEx> TWinVectorizer::CreateTextElement(const TFontParams& params, const std::u16string& text) {
  auto element = MakeRef<TWinTextElement>(params, kDirectionNone);
  TRef<TWinVectorizer> self = TRef<TWinVectorizer>::Share(this);
  // While the text is inserted, runs may switch only to fonts IsScalable accepts, so every glyph
  // can later be outlined; the lambda holds a reference to this vectorizer.
  element->AcceptRun = [self](const TFontParams& p) { return self->IsScalable(p); };
  element->InsertText(1, text, 1, int32_t(text.size()));
  // Cleared after layout so the element no longer holds that reference.
  element->AcceptRun = nullptr;
  return element;
}

void TWinVectorizer::GetGlyphPath(const TGlyphInfo& glyph, TPath& path) {
  path.Clear();
  // The statics below outlive the call and are shared by every vectorizer, so they are read and
  // written only under this lock.
  std::lock_guard<std::mutex> guard(gSharedLock);
  // Glyphs come run by run: the key of the last one is parsed already.
  static std::u16string lastKey;
  static TFontParams params;
  static std::vector<uint8_t> buffer;
  if (glyph.FontKey != lastKey || lastKey.empty()) {
    params = TFontParams();
    FontKeyToParams(glyph.FontKey, params);
    lastKey = glyph.FontKey;
  }
  // The size is set on every call, since glyphs with one key may differ in size.
  params.Size = glyph.FontSize;
  // Without the shared context, a screen DC is taken for this call alone and released at the end.
  win::HDC dc = gSharedDC ? gSharedDC : win::GetDC(nullptr);
  win::HFONT font = CreateFontFromParams(params);
  win::HGDIOBJ previous = win::SelectObject(dc, font);
  const win::MAT2 flip{{0, 1}, {0, 0}, {0, 0}, {0, -1}};
  const win::UINT format = win::GGO_GLYPH_INDEX | win::GGO_UNHINTED | win::GGO_BEZIER;
  win::GLYPHMETRICS metrics{};
  // This first call passes no buffer and only asks for the needed size; GDI_ERROR or 0 leaves path
  // empty.
  const win::DWORD size = win::GetGlyphOutlineW(dc, glyph.GlyphIndex, format, &metrics, 0, nullptr, &flip);
  if (size != win::GDI_ERROR && size > 0) {
    buffer.resize(size);
    // The records are converted only when the second call fills exactly that size.
    if (win::GetGlyphOutlineW(dc, glyph.GlyphIndex, format, &metrics, size, buffer.data(), &flip) == size) {
      KAV_ASSERT(OutlineToPath(buffer.data(), size, path), "GetGlyphOutline: don't exist HeaderType");
      win::ABC abc{};
      // The outline is fitted to the glyph's A offset and its B (ink) width.
      if (path.Count() > 0 && GetGlyphABCWidths(dc, &glyph.GlyphIndex, 1, &abc))
        FitGlyphToInkBox(path, abc.abcA, int32_t(abc.abcB));
    }
  }
  // The previous font is selected back before the created one is deleted.
  win::SelectObject(dc, previous);
  win::DeleteObject(font);
  if (dc != gSharedDC) win::ReleaseDC(nullptr, dc);
}

void TWinVectorizer::GetFontMetrics(const TFontParams& params, int32_t& ascent, int32_t& descent,
                                    float& underlinePosition, float& underlineThickness, float& strikeOutPosition,
                                    float& strikeOutThickness) {
  std::lock_guard<std::mutex> guard(gSharedLock);
  TScreenFontDC dc(params);
  win::OUTLINETEXTMETRICW otm{};
  // Outline metrics come only from outline fonts; for any other font the text metrics are used,
  // with estimated line positions.
  if (win::GetOutlineTextMetricsW(dc.DC(), sizeof otm, &otm)) {
    ascent = otm.otmTextMetrics.tmAscent;
    descent = otm.otmTextMetrics.tmDescent;
    underlinePosition = float(otm.otmsUnderscorePosition);
    underlineThickness = float(otm.otmsUnderscoreSize);
    strikeOutPosition = float(otm.otmsStrikeoutPosition);
    strikeOutThickness = float(otm.otmsStrikeoutSize);
    return;
  }
  win::TEXTMETRICW tm{};
  win::GetTextMetricsW(dc.DC(), &tm);
  ascent = tm.tmAscent;
  descent = tm.tmDescent;
  FallbackFontMetrics(ascent, descent, underlinePosition, underlineThickness, strikeOutPosition, strikeOutThickness);
}

bool TWinVectorizer::IsScalable(const TFontParams& params) {
  TScreenFontDC dc(params);
  win::TEXTMETRICW tm{};
  if (!win::GetTextMetricsW(dc.DC(), &tm)) return false;
  const uint8_t pitch = tm.tmPitchAndFamily;
  // TrueType fonts, and device fonts flagged as vector, count as scalable.
  return (pitch & win::TMPF_TRUETYPE) || ((pitch & win::TMPF_DEVICE) && (pitch & win::TMPF_VECTOR));
}

void InitWinVectorizer() {
  {
    std::lock_guard<std::mutex> guard(gSharedLock);
    // The shared context is taken only once, however often this runs.
    if (!gSharedDC) gSharedDC = win::GetDC(nullptr);
  }
  SetVectorizerFactory([]() -> TRef<TVectorizer> { return MakeRef<TWinVectorizer>(); });
}

void DoneWinVectorizer() {
  // The factory is removed before the shared DC is released; once it is null, GetGlyphPath takes
  // its own DC.
  SetVectorizerFactory(nullptr);
  std::lock_guard<std::mutex> guard(gSharedLock);
  if (gSharedDC) win::ReleaseDC(nullptr, gSharedDC);
  gSharedDC = nullptr;
}
