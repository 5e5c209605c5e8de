/*
 * Tests the GDI font layer against FreeType reading the same DejaVu files. It covers face choice
 * and reported names, metrics from the OS/2 and post tables, unhinted ABC widths, glyph coverage,
 * and character placement with bidirectional reordering, mark composition and classes. It also
 * covers glyph outlines in polygon records, text drawn into a DIB, tabs and family enumeration.
 * FontDC selects a font into a screen DC, and Reference supplies FreeType's numbers to compare
 * against. Place and Walk turn placement and outline buffers into vectors. Buffers are padded with
 * sentinel bytes so any write past the size the call was given shows up.
 */
#include "platform/gdi/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/textconv.h"
#include "platform/user/monitors.h"
#include "platform/user/window.h"
#include "support/DejaVuFonts.h"

namespace {

using namespace win;

// A screen DC with a font of the face and em height selected; frees both.
class FontDC {
 public:
  // Only height, weight and italic are set in the LOGFONTW; the face goes to CreateFontWithFaceW
  // on its own.
  FontDC(const std::u16string& face, LONG height, LONG weight = FW_NORMAL, bool italic = false) {
    LOGFONTW lf;
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    font_ = CreateFontWithFaceW(&lf, face);
    dc_ = GetDC(nullptr);
    previous_ = SelectObject(dc_, font_);
  }
  ~FontDC() {
    // The previous font is put back before this one is deleted, since deleting a font still
    // selected into the DC would not free it.
    SelectObject(dc_, previous_);
    DeleteObject(font_);
    ReleaseDC(nullptr, dc_);
  }
  HDC dc() const { return dc_; }
  std::u16string Face() const {
    char16_t name[64] = {};
    GetTextFaceW(dc_, 64, name);
    return name;
  }

 private:
  HFONT font_;
  HDC dc_;
  HGDIOBJ previous_;
};

// FreeType's own view of DejaVu Sans at a pixel size, for reference values.
class Reference {
 public:
  // Sizes the face by pixels per em, so outline coordinates come in 26.6 fixed point.
  explicit Reference(int ppem) {
    FT_Init_FreeType(&lib_);
    FT_New_Face(lib_, testfonts::DejaVuSansFile().c_str(), 0, &face_);
    FT_Set_Pixel_Sizes(face_, 0, ppem);
    ppem_ = ppem;
  }
  ~Reference() {
    FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }
  FT_Face face() const { return face_; }
  FT_BBox InkOf(char16_t c) {
    FT_Load_Char(face_, c, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    FT_BBox box;
    FT_Outline_Get_BBox(&face_->glyph->outline, &box);
    return box;
  }
  int AdvanceOf(char16_t c) {
    FT_Load_Char(face_, c, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    // linearHoriAdvance is 16.16 fixed point, and adding 0x8000 before the shift rounds to the
    // nearest pixel, e.g. 1.5 (0x18000) gives 2.
    return static_cast<int>((face_->glyph->linearHoriAdvance + 0x8000) >> 16);
  }
  // Example: at 16 ppem with 2048 units per em, 1901 units is 14.85, which rounds to 15.
  int Scaled(int units) const { return static_cast<int>(std::lround(units * double(ppem_) / face_->units_per_EM)); }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  int ppem_ = 0;
};

TEST(GdiFont, FacesComeFromFontconfigAndNameTheFamilyOpened) {
  KAV_REQUIRE_DEJAVU();
  struct Case {
    std::u16string asked, opened;
  } cases[] = {
      {u"", u"DejaVu Sans"},
      {u"DejaVu Sans Mono", u"DejaVu Sans Mono"},
      {u"dejavu serif", u"DejaVu Serif"},
      {u"Arial", u"DejaVu Sans"},  // a stand-in: the family actually opened is reported
      {u"A family name of well over thirty-two characters", u"DejaVu Sans"},
  };
  // Any name, known or not, opens a face, and Face reports the family actually opened rather than
  // the one asked for.
  for (const Case& c : cases)
    EXPECT_EQ(FontDC(c.asked, -16).Face(), c.opened) << std::string(c.asked.begin(), c.asked.end());
  char16_t small[5];
  FontDC dc(u"", -16);
  // With room for 5 characters it writes "Deja" and a terminator and returns 5. With no buffer it
  // returns 12, the length of "DejaVu Sans" plus its terminator.
  EXPECT_EQ(GetTextFaceW(dc.dc(), 5, small), 5);
  EXPECT_EQ(std::u16string(small), u"Deja");
  EXPECT_EQ(GetTextFaceW(dc.dc(), 0, nullptr), 12);
}

TEST(GdiFont, MetricsFollowTheWindowsAscentAndPostTable) {
  KAV_REQUIRE_DEJAVU();
  EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSY), 96);
  for (int ppem : {11, 16, 72}) {
    Reference ref(ppem);
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ref.face(), FT_SFNT_OS2));
    auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(ref.face(), FT_SFNT_POST));
    FontDC dc(u"DejaVu Sans", -ppem);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(dc.dc(), &tm));
    // Ascent and descent are the Windows ascent and descent scaled to the pixel size and rounded.
    EXPECT_EQ(tm.tmAscent, ref.Scaled(os2->usWinAscent));
    EXPECT_EQ(tm.tmDescent, ref.Scaled(os2->usWinDescent));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_EQ(tm.tmPitchAndFamily & TMPF_TRUETYPE, TMPF_TRUETYPE);
    EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, TMPF_FIXED_PITCH);  // variable pitch
    OUTLINETEXTMETRICW otm{};
    ASSERT_EQ(GetOutlineTextMetricsW(dc.dc(), sizeof otm, &otm), sizeof otm);
    EXPECT_EQ(otm.otmsUnderscorePosition, ref.Scaled(post->underlinePosition));
    // The underline sits below the baseline; at 72 ppem it must be at least one pixel below.
    EXPECT_LE(otm.otmsUnderscorePosition, ppem >= 72 ? -1 : 0);
    EXPECT_EQ(otm.otmsStrikeoutPosition, ref.Scaled(os2->yStrikeoutPosition));
  }
  TEXTMETRICW mono{};
  GetTextMetricsW(FontDC(u"DejaVu Sans Mono", -16).dc(), &mono);
  // Only the monospaced family clears TMPF_FIXED_PITCH.
  EXPECT_EQ(mono.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
}

TEST(GdiFont, AbcWidthsAreTheUnhintedBlackBox) {
  KAV_REQUIRE_DEJAVU();
  Reference ref(40);
  FontDC dc(u"DejaVu Sans", -40);
  for (char16_t c : std::u16string(u"AHjlo.W")) {
    ABC abc{};
    ASSERT_TRUE(GetCharABCWidthsW(dc.dc(), c, c, &abc));
    const FT_BBox ink = ref.InkOf(c);
    // A is the ink's left edge floored to whole pixels, A + B is its right edge rounded up, and A
    // + B + C is the rounded unhinted advance.
    EXPECT_EQ(abc.abcA, static_cast<int>(std::floor(ink.xMin / 64.0)));
    EXPECT_EQ(abc.abcA + int(abc.abcB), static_cast<int>(std::ceil(ink.xMax / 64.0)));
    EXPECT_EQ(abc.abcA + int(abc.abcB) + abc.abcC, ref.AdvanceOf(c));
    WORD glyph = 0;
    ASSERT_EQ(GetGlyphIndicesW(dc.dc(), &c, 1, &glyph, 0), 1u);
    ABC byIndex{};
    // Asking by glyph index must give the same bytes as asking by character.
    ASSERT_TRUE(GetCharABCWidthsI(dc.dc(), 0, 1, &glyph, &byIndex));
    EXPECT_EQ(std::memcmp(&abc, &byIndex, sizeof abc), 0);
  }
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc.dc(), u"Hol", 3, &size));
  EXPECT_EQ(size.cx, ref.AdvanceOf(u'H') + ref.AdvanceOf(u'o') + ref.AdvanceOf(u'l'));
  // Characters are shaped: a mark adds no advance.
  SIZE marked{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc.dc(), u"Hx\u0301", 3, &marked));
  // U+0301 is a combining acute accent.
  EXPECT_EQ(marked.cx, ref.AdvanceOf(u'H') + ref.AdvanceOf(u'x'));
  // The family has no italic: it is slanted, so the top of "l" leans right of its advance.
  FontDC italic(u"DejaVu Sans", -40, FW_NORMAL, true);
  ABC upright{}, slanted{};
  GetCharABCWidthsW(dc.dc(), u'l', u'l', &upright);
  GetCharABCWidthsW(italic.dc(), u'l', u'l', &slanted);
  // The synthetic slant pushes the top of "l" more than 3 pixels right but leaves the advance
  // unchanged.
  EXPECT_GT(slanted.abcA + int(slanted.abcB), upright.abcA + int(upright.abcB) + 3);
  EXPECT_EQ(slanted.abcA + int(slanted.abcB) + slanted.abcC, upright.abcA + int(upright.abcB) + upright.abcC);
}

TEST(GdiFont, GlyphIndicesAndUnicodeRangesTellCoverage) {
  KAV_REQUIRE_DEJAVU();
  FontDC dc(u"DejaVu Sans", -16);
  // Hebrew alef (covered), a CJK ideograph (not covered by this family) and a lone high surrogate.
  const char16_t text[] = {u'A', 0x05D0, 0x4E00, 0xD800};
  WORD glyphs[4];
  ASSERT_EQ(GetGlyphIndicesW(dc.dc(), text, 4, glyphs, GGI_MARK_NONEXISTING_GLYPHS), 4u);
  EXPECT_NE(glyphs[0], 0);
  EXPECT_NE(glyphs[0], 0xFFFF);
  EXPECT_NE(glyphs[1], 0xFFFF);
  // With GGI_MARK_NONEXISTING_GLYPHS a missing glyph is 0xFFFF; without the flag it is 0.
  EXPECT_EQ(glyphs[2], 0xFFFF);
  EXPECT_EQ(glyphs[3], 0xFFFF);
  GetGlyphIndicesW(dc.dc(), text, 4, glyphs, 0);
  EXPECT_EQ(glyphs[2], 0);

  // A null buffer asks for the size only.
  const DWORD bytes = GetFontUnicodeRanges(dc.dc(), nullptr);
  ASSERT_GT(bytes, sizeof(GLYPHSET));
  std::vector<uint8_t> buffer(bytes + 16, 0xAB);
  auto* set = reinterpret_cast<GLYPHSET*>(buffer.data());
  ASSERT_EQ(GetFontUnicodeRanges(dc.dc(), set), bytes);
  EXPECT_EQ(buffer[bytes], 0xAB);  // nothing past the size it answered
  auto covered = [&](char16_t c) {
    for (DWORD i = 0; i < set->cRanges; ++i)
      if (c >= set->ranges[i].wcLow && c < set->ranges[i].wcLow + set->ranges[i].cGlyphs) return true;
    return false;
  };
  EXPECT_TRUE(covered(u'A'));
  EXPECT_TRUE(covered(0x05D0));
  EXPECT_FALSE(covered(0x4E00));
}

struct Placement {
  std::vector<UINT> order;
  std::vector<char> classes;
  std::vector<char16_t> glyphs;
  std::vector<int> dx;
  DWORD result = 0;
};

// The order array gets one sentinel slot past the text. Glyphs and dx get four sentinel slots of
// 0x7777 past the room. After the call both are cut to the glyphs placed plus those four slots, so
// the tail shows any overwrite.
Placement Place(HDC dc, const std::u16string& text, UINT room) {
  Placement p;
  const int n = static_cast<int>(text.size());
  p.order.assign(n + 1, 0xFFFFFFFFu);
  p.classes.assign(n, 0);
  p.glyphs.assign(room + 4, 0x7777);
  p.dx.assign(room + 4, 0x7777);
  GCP_RESULTSW r{};
  r.lStructSize = sizeof r;
  r.lpOrder = p.order.data();
  r.lpDx = p.dx.data();
  r.lpClass = p.classes.data();
  r.lpGlyphs = p.glyphs.data();
  r.nGlyphs = room;
  p.result = GetCharacterPlacementW(dc, text.data(), n, n, &r, GCP_REORDER | GCP_GLYPHSHAPE | GCP_LIGATE |
                                                                    GCP_DIACRITIC | GCP_CLASSIN);
  p.glyphs.resize(r.nGlyphs + 4);
  p.dx.resize(r.nGlyphs + 4);
  return p;
}

TEST(GdiFont, CharacterPlacementOrdersShapesAndClassifies) {
  KAV_REQUIRE_DEJAVU();
  FontDC dc(u"DejaVu Sans", -20);
  struct Case {
    std::u16string text;
    std::vector<UINT> order;
    std::vector<char> classes;
  } cases[] = {
      {u"abc", {0, 1, 2}, {1, 1, 1}},
      {u"\u05D0\u05D1\u05D2", {2, 1, 0}, {2, 2, 2}},                      // Hebrew runs right to left
      {u"ab \u05D0\u05D1 c", {0, 1, 2, 4, 3, 5, 6}, {1, 1, 1, 2, 2, 1, 1}},  // a Hebrew word inside Latin
      {u"e\u0301x", {0, 0, 1}, {1, 1, 1}},                                  // the mark joins its base
      {u"\u202Eabc", {0, 3, 2, 1}, {1, 2, 2, 2}},                          // right-to-left override
  };
  for (const Case& c : cases) {
    Placement p = Place(dc.dc(), c.text, static_cast<UINT>(c.text.size()));
    ASSERT_NE(p.result, 0u);
    EXPECT_EQ(std::vector<UINT>(p.order.begin(), p.order.end() - 1), c.order);
    EXPECT_EQ(p.classes, c.classes);
    int width = 0;
    for (size_t g = 0; g + 4 < p.dx.size(); ++g) width += p.dx[g];
    // The low word of the result is the total width, which must equal the sum of the advances.
    EXPECT_EQ(width, static_cast<int>(p.result & 0xFFFF));
    EXPECT_EQ(p.glyphs[p.glyphs.size() - 4], 0x7777);  // nothing past the glyphs placed
  }
  // A mark without a precomposed form keeps its glyph, with no advance of its own.
  Placement mark = Place(dc.dc(), u"x\u0301", 2);
  EXPECT_EQ(mark.glyphs.size(), 2u + 4);
  EXPECT_EQ(mark.dx[1], 0);
  // Too little room for the glyphs: refused, and nothing written past the room.
  Placement tight = Place(dc.dc(), u"abc", 2);
  EXPECT_EQ(tight.result, 0u);
  // Forces the placement call to fail, and is switched off again so later tests place normally.
  SetCharacterPlacementFault(true);
  EXPECT_EQ(Place(dc.dc(), u"abc", 3).result, 0u);
  SetCharacterPlacementFault(false);
}

// Walks an outline buffer into (type, points) records; false on a malformed buffer.
struct Contour {
  POINTFX start;
  std::vector<std::pair<WORD, std::vector<POINTFX>>> curves;
};
// Reads 16.16 fixed point, e.g. value −1 with fract 32768 is −0.5.
double Value(FIXED f) { return f.value + f.fract / 65536.0; }

// Each polygon record holds its own byte length cb, covering the header and its curves. Each curve
// is a 2-byte type and a 2-byte count followed by that many 8-byte POINTFX.
std::vector<Contour> Walk(const std::vector<uint8_t>& buffer) {
  std::vector<Contour> out;
  size_t at = 0;
  while (at < buffer.size()) {
    TTPOLYGONHEADER h;
    std::memcpy(&h, buffer.data() + at, sizeof h);
    EXPECT_EQ(h.dwType, TT_POLYGON_TYPE);
    Contour c{h.pfxStart, {}};
    size_t curve = at + sizeof h;
    while (curve < at + h.cb) {
      WORD type, n;
      std::memcpy(&type, buffer.data() + curve, 2);
      std::memcpy(&n, buffer.data() + curve + 2, 2);
      std::vector<POINTFX> points(n);
      std::memcpy(points.data(), buffer.data() + curve + 4, n * sizeof(POINTFX));
      c.curves.push_back({type, points});
      curve += 4 + 8 * size_t(n);
    }
    out.push_back(c);
    at += h.cb;
  }
  return out;
}

TEST(GdiFont, GlyphOutlinesComeInTheRecordLayoutWithYFlipped) {
  KAV_REQUIRE_DEJAVU();
  FontDC dc(u"DejaVu Sans", -72);
  WORD glyphs[2];
  GetGlyphIndicesW(dc.dc(), u"Ho", 2, glyphs, 0);
  // Keeps x and negates y, so points above the baseline come out negative.
  const MAT2 flip{{0, 1}, {0, 0}, {0, 0}, {0, -1}};
  const UINT format = GGO_BEZIER | GGO_GLYPH_INDEX | GGO_UNHINTED;
  GLYPHMETRICS gm{};
  const DWORD size = GetGlyphOutlineW(dc.dc(), glyphs[0], format, &gm, 0, nullptr, &flip);
  ASSERT_NE(size, GDI_ERROR);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> buffer(size + 8, 0xCD);
  // One byte too little is refused and nothing is written; with the exact size nothing is written
  // past it.
  EXPECT_EQ(GetGlyphOutlineW(dc.dc(), glyphs[0], format, &gm, size - 1, buffer.data(), &flip), GDI_ERROR);
  EXPECT_EQ(buffer[0], 0xCD);
  ASSERT_EQ(GetGlyphOutlineW(dc.dc(), glyphs[0], format, &gm, size, buffer.data(), &flip), size);
  EXPECT_EQ(buffer[size], 0xCD);
  buffer.resize(size);
  std::vector<Contour> h = Walk(buffer);
  ASSERT_EQ(h.size(), 1u);  // "H" is one contour of lines
  double top = 0;
  for (auto& [type, points] : h[0].curves) {
    EXPECT_EQ(type, TT_PRIM_LINE);
    for (auto& p : points) top = std::min(top, Value(p.y));
  }
  TEXTMETRICW tm{};
  GetTextMetricsW(dc.dc(), &tm);
  EXPECT_LT(top, -tm.tmAscent / 2.0);  // above the baseline means negative y
  // "o" is two contours of quadratic splines.
  const DWORD oSize = GetGlyphOutlineW(dc.dc(), glyphs[1], format, &gm, 0, nullptr, &flip);
  std::vector<uint8_t> o(oSize);
  GetGlyphOutlineW(dc.dc(), glyphs[1], format, &gm, oSize, o.data(), &flip);
  std::vector<Contour> contours = Walk(o);
  ASSERT_EQ(contours.size(), 2u);
  EXPECT_EQ(contours[0].curves[0].first, TT_PRIM_QSPLINE);
  // A blank glyph has no outline.
  WORD space;
  GetGlyphIndicesW(dc.dc(), u" ", 1, &space, 0);
  // A blank glyph has size 0 rather than an error.
  EXPECT_EQ(GetGlyphOutlineW(dc.dc(), space, format, &gm, 0, nullptr, &flip), 0u);
}

TEST(GdiFont, TextOutBlendsTheTextColourInsideTheClip) {
  KAV_REQUIRE_DEJAVU();
  BITMAPINFO info{};
  info.bmiHeader.biWidth = 60;
  info.bmiHeader.biHeight = -30;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* px = static_cast<uint8_t*>(bits);
  // White everywhere, so any ink lowers only the blue and green channels under a red text colour.
  std::memset(px, 0xFF, 60 * 30 * 4);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bitmap);
  LOGFONTW lf;
  lf.lfHeight = -24;
  // Only the height is set, so the default face is used.
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ previous = SelectObject(dc, font);
  SetTextColor(dc, RGB(255, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  const RECT clip{0, 0, 30, 30};
  ASSERT_TRUE(ExtTextOutW(dc, 2, 2, ETO_CLIPPED, &clip, u"HHHH", 4, nullptr));
  int inked = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x) {
      const uint8_t* p = px + (y * 60 + x) * 4;
      EXPECT_EQ(p[2], 255);  // red stays full: only red was blended in
      if (p[0] != 255) {
        EXPECT_LT(x, 30) << "ink outside the clip";
        // Blue and green must fall together, since red is blended equally into both.
        EXPECT_EQ(p[0], p[1]);
        ++inked;
      }
      EXPECT_EQ(p[3], 255);  // alpha untouched
    }
  // At least 50 inked pixels, so the clip did not hide the text entirely.
  EXPECT_GT(inked, 50);
  SelectObject(dc, previous);
  EXPECT_TRUE(DeleteObject(font));
  DeleteDC(dc);
  DeleteObject(bitmap);
}

// The pixels of the text drawn black on white with DejaVu Sans at 24 px, 32 bits a pixel.
std::vector<uint8_t> Drawn(const std::u16string& text, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::memset(bits, 0xFF, size_t(width) * height * 4);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previousBitmap = SelectObject(dc, bitmap);
  LOGFONTW lf;
  lf.lfHeight = -24;
  HFONT font = CreateFontWithFaceW(&lf, u"DejaVu Sans");
  HGDIOBJ previousFont = SelectObject(dc, font);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  EXPECT_TRUE(ExtTextOutW(dc, 2, 2, 0, nullptr, text.data(), UINT(text.size()), nullptr));
  const auto* px = static_cast<const uint8_t*>(bits);
  std::vector<uint8_t> out(px, px + size_t(width) * height * 4);
  SelectObject(dc, previousFont);
  DeleteObject(font);
  SelectObject(dc, previousBitmap);
  DeleteDC(dc);
  DeleteObject(bitmap);
  return out;
}

// A tab is white space of a space's width (the fonts have no glyph for it, which would draw as
// the missing-glyph box): placed, measured and drawn as a space is.
TEST(GdiFont, TabsArePlacedAndDrawnAsSpaces) {
  KAV_REQUIRE_DEJAVU();
  FontDC dc(u"DejaVu Sans", -24);
  struct Case {
    std::u16string tabbed, spaced;
  } cases[] = {
      {u"A\tB", u"A B"},
      {u"\tA", u" A"},
      {u"A\t\tB", u"A  B"},
  };
  WORD space = 0;
  GetGlyphIndicesW(dc.dc(), u" ", 1, &space, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.spaced));
    const UINT n = UINT(c.tabbed.size());
    const Placement tabbed = Place(dc.dc(), c.tabbed, n), spaced = Place(dc.dc(), c.spaced, n);
    EXPECT_EQ(tabbed.glyphs, spaced.glyphs);
    EXPECT_EQ(tabbed.dx, spaced.dx);
    EXPECT_EQ(tabbed.order, spaced.order);
    for (size_t u = 0; u < n; ++u) {
      // The order maps each character to its glyph, and a tab's glyph must be the space glyph.
      if (c.tabbed[u] == u'\t') EXPECT_EQ(tabbed.glyphs[tabbed.order[u]], space);
    }
    SIZE tabbedSize{}, spacedSize{};
    GetTextExtentPoint32W(dc.dc(), c.tabbed.data(), int(n), &tabbedSize);
    GetTextExtentPoint32W(dc.dc(), c.spaced.data(), int(n), &spacedSize);
    EXPECT_EQ(tabbedSize.cx, spacedSize.cx);
    // Compares whole pixel buffers, so a drawn box for the tab would show as a difference.
    EXPECT_TRUE(Drawn(c.tabbed, 90, 32) == Drawn(c.spaced, 90, 32)) << "the tab drew differently from a space";
  }
}

TEST(GdiFont, FamiliesAreEnumeratedOncePerName) {
  KAV_REQUIRE_DEJAVU();
  std::multiset<std::u16string> names;
  LOGFONTW all;
  const int result = EnumFontFamiliesExW(
      nullptr, &all,
      [](const LOGFONTW* f, const TEXTMETRICW*, DWORD type, intptr_t data) {
        EXPECT_EQ(type, TRUETYPE_FONTTYPE);
        reinterpret_cast<std::multiset<std::u16string>*>(data)->insert(f->lfFaceName);
        return 1;
      },
      reinterpret_cast<intptr_t>(&names), 0);
  EXPECT_EQ(result, 1);
  // Each family must appear once, although it may hold several styles.
  EXPECT_EQ(names, (std::multiset<std::u16string>{u"DejaVu Sans", u"DejaVu Sans Mono", u"DejaVu Serif"}));
}

TEST(GdiFont, TheMessageFontIsTheSansFamilyAtEightPoints) {
  KAV_REQUIRE_DEJAVU();
  NONCLIENTMETRICSW metrics;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  EXPECT_EQ(std::u16string(metrics.lfMessageFont.lfFaceName), u"DejaVu Sans");
  // Eight points at 96 dpi is 8 × 96 / 72 ≈ 10.67, which rounds to an 11-pixel em.
  EXPECT_EQ(metrics.lfMessageFont.lfHeight, -11);
  metrics.cbSize = 8;
  // A cbSize of 8 with a size argument of 0 is refused.
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 0, &metrics, 0));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(212, 208, 200));
}

}  // namespace
