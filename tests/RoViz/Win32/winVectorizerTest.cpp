/*
 * Tests the Windows vectorizer in two parts: pure functions fed outline buffers built by hand, and
 * the vectorizer run against the installed fonts. BufferWriter lays out polygon headers and curve
 * records for OutlineToPath to parse, patching each polygon's byte count as curves are appended.
 * The font tests check glyph outlines and metrics and compare a rendered line with a FreeType
 * reference coverage. They also confirm that four threads produce the same paths as one.
 */
#include "RoViz/Win32/winVectorizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "RoViz/VectorGraphics/oxTextProducer2.h"
#include "RoViz/support/FontBackEnd.h"
#include "support/FreeTypeReference.h"

namespace {

// ---- outline buffers made by hand ------------------------------------------------------------

win::POINTFX Fx(double x, double y) {
  // Converts to 16.16 fixed point: the low half is the fraction, and the high half is the integer,
  // kept signed by the arithmetic shift. For example, 2.5 gives raw 0x28000, which splits into
  // fract 0x8000 and value 2; -0.5 gives fract 0x8000 and value -1.
  auto f = [](double v) {
    const auto raw = int32_t(std::lround(v * 65536));
    return win::FIXED{uint16_t(raw & 0xFFFF), int16_t(raw >> 16)};
  };
  return win::POINTFX{f(x), f(y)};
}

struct BufferWriter {
  std::vector<uint8_t> bytes;
  // Offset of the current polygon header, whose first four bytes (its cb) each Curve rewrites.
  size_t header = 0;
  // Starts a polygon with cb 0; a polygon given no curves keeps that 0.
  void Polygon(double x, double y, uint32_t type = win::TT_POLYGON_TYPE) {
    header = bytes.size();
    win::TTPOLYGONHEADER h{0, type, Fx(x, y)};
    Append(&h, sizeof h);
  }
  void Curve(uint16_t type, std::vector<win::POINTFX> points) {
    const uint16_t n = uint16_t(points.size());
    Append(&type, 2);
    Append(&n, 2);
    Append(points.data(), points.size() * sizeof(win::POINTFX));
    // cb runs from the polygon header to the end of the last curve, so it grows with each record.
    const uint32_t cb = uint32_t(bytes.size() - header);
    std::memcpy(bytes.data() + header, &cb, 4);
  }
  void Append(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
  }
};

TEST(WinVectorizerOutline, QuadraticSplinesSplitAtImplicitMidpoints) {
  BufferWriter w;
  w.Polygon(0, 0);
  // Three quadratic points give control 2,0, then the implied on-curve midpoint 3,1 between 2,0
  // and 4,2, then control 4,2 and the end 4,4, as the expected path lists.
  w.Curve(win::TT_PRIM_QSPLINE, {Fx(2, 0), Fx(4, 2), Fx(4, 4)});  // three points: two segments
  w.Curve(win::TT_PRIM_LINE, {Fx(0, 4)});
  w.Polygon(10, 10);
  w.Curve(win::TT_PRIM_CSPLINE, {Fx(11, 10), Fx(12, 11), Fx(12, 12)});
  TPath path;
  ASSERT_TRUE(OutlineToPath(w.bytes.data(), w.bytes.size(), path));
  const std::vector<TPathPoint> expected = {
      {0, 0, kPathMove},         {2, 0, kPathQuadratic},   {3, 1, kPathQuadratic}, {4, 2, kPathQuadratic},
      {4, 4, kPathQuadratic},    {0, 4, kPathLine},        {10, 10, kPathMove},    {11, 10, kPathCubic},
      {12, 11, kPathCubic},      {12, 12, kPathCubic}};
  ASSERT_EQ(path.Count(), int32_t(expected.size()));
  for (int32_t i = 0; i < path.Count(); ++i) EXPECT_EQ(path[i], expected[size_t(i)]) << i;
}

TEST(WinVectorizerOutline, RefusesUnknownPolygonsAndRecordsPastTheBuffer) {
  BufferWriter bad;
  // Type 7 is not TT_POLYGON_TYPE, so the polygon is refused.
  bad.Polygon(0, 0, 7);
  bad.Curve(win::TT_PRIM_LINE, {Fx(1, 1)});
  TPath path;
  EXPECT_FALSE(OutlineToPath(bad.bytes.data(), bad.bytes.size(), path));
  BufferWriter cut;
  cut.Polygon(0, 0);
  cut.Curve(win::TT_PRIM_LINE, {Fx(1, 1), Fx(2, 2)});
  // Dropping the last four bytes cuts the second point off the buffer.
  EXPECT_FALSE(OutlineToPath(cut.bytes.data(), cut.bytes.size() - 4, path));
  uint16_t lying = 200;  // more points than the record holds
  // The point count sits after the polygon header and the 2-byte type; 200 there claims more
  // points than cb and the buffer hold.
  std::memcpy(cut.bytes.data() + sizeof(win::TTPOLYGONHEADER) + 2, &lying, 2);
  EXPECT_FALSE(OutlineToPath(cut.bytes.data(), cut.bytes.size(), path));
}

TEST(WinVectorizerOutline, GlyphFitShiftsThenScalesIntoTheInkBox) {
  // Last case: 0 and 10 shift right by 1 to 1 and 11, spanning 10, then scale by 5/10 about 1,
  // giving 1 and 6. The third case has no shift and scales 2, 6, 12 by 5/10 to 2, 4, 7.
  struct Case {
    std::vector<float> xs;
    int32_t left, width;
    std::vector<float> expected;
  } cases[] = {
      {{2, 5, 8}, 2, 6, {2, 5, 8}},     // inside: unchanged
      {{0, 3, 6}, 2, 6, {2, 5, 8}},     // shifted right onto the box
      {{2, 6, 12}, 2, 5, {2, 4, 7}},    // scaled about the smallest x
      {{0, 10}, 1, 5, {1, 6}},          // both
  };
  for (const Case& c : cases) {
    TPath path;
    for (float x : c.xs) path.Add(TPathPoint{x, 1, kPathLine});
    FitGlyphToInkBox(path, c.left, c.width);
    for (size_t i = 0; i < c.xs.size(); ++i) EXPECT_FLOAT_EQ(path[int32_t(i)].x, c.expected[i]);
  }
  float up, ut, sp, st;
  FallbackFontMetrics(12, 4, up, ut, sp, st);
  EXPECT_FLOAT_EQ(up, -2);
  EXPECT_FLOAT_EQ(ut, 1);
  EXPECT_FLOAT_EQ(sp, 4);
  EXPECT_FLOAT_EQ(st, 1);
  TFontParams params;
  // Spaces and tabs after the colon and the commas are skipped when style names are read.
  FontKeyToParams(u"DejaVu Sans: Bold,\tItalic,StrikeOut", params);
  EXPECT_EQ(params.Name, u"DejaVu Sans");
  EXPECT_EQ(params.Style, kFontStyleBold | kFontStyleItalic | kFontStyleStrikeOut);
  FontKeyToParams(u"Plain:", params);
  EXPECT_EQ(params.Style, 0);
}

// ---- with the installed fonts -----------------------------------------------------------------

class WinVectorizer : public FontBackEnd {};

TEST_F(WinVectorizer, OutlinesPointDownAndFitTheirInk) {
  TRef<TVectorizer> v = CreateVectorizer();
  ASSERT_TRUE(v);
  // 'H ' yields one inked glyph and one blank glyph.
  TRef<TTextElementEx> e = v->CreateTextElement(Font(u"DejaVu Sans", 72), u"H ");
  ASSERT_EQ(e->GetGlyphCount(), 2);
  TGlyphInfo info;
  e->GetGlyphInfo(0, info);
  TPath path;
  v->GetGlyphPath(info, path);
  ASSERT_GT(path.Count(), 4);
  EXPECT_EQ(path[0].command, kPathMove);
  // top starts at 0, so only points above the baseline lower it. With y growing downward, the H's
  // top must lie beyond half the ascent.
  float top = 0, minX = 1e9f, maxX = -1e9f;
  for (int32_t i = 0; i < path.Count(); ++i) {
    EXPECT_NE(path[i].command, kPathClose);
    top = std::min(top, path[i].y);
    minX = std::min(minX, path[i].x);
    maxX = std::max(maxX, path[i].x);
  }
  EXPECT_LT(top, -info.Ascent / 2.0f);
  EXPECT_GE(minX, float(info.LeftBearing));
  EXPECT_LE(maxX, float(info.LeftBearing + info.InkWidth));
  e->GetGlyphInfo(1, info);
  v->GetGlyphPath(info, path);
  EXPECT_EQ(path.Count(), 0);  // a blank
  int32_t ascent, descent;
  float up, ut, sp, st;
  v->GetFontMetrics(Font(u"DejaVu Sans", 12), ascent, descent, up, ut, sp, st);
  EXPECT_EQ(ascent, 15);
  EXPECT_EQ(descent, 4);
  EXPECT_GT(sp, 0);
  EXPECT_TRUE(v->IsScalable(Font(u"DejaVu Serif", 12)));
}

// The producer's 8-bit alpha of a text rendered black at scale 1.
struct Rendered {
  TRef<TImage> image;
  TVectorTextLayout layout;
  TRef<TVectorText> text;
};

// Builds a one-line vector text, sizes the layout for one box and one origin, lays it out, and
// renders it at scale 1 with the two colours given.
Rendered RenderVector(const TFontParams& params, const std::u16string& line) {
  Rendered r;
  r.text = CreateSimpleVectorText(params, {line});
  r.layout.Boxes.resize(1);
  r.layout.Origins.resize(1);
  LayoutVectorText(r.text.get(), 0, 1, r.layout);
  auto producer = MakeRef<TTextProducer>();
  producer->SetVectorText(r.text.get(), false);
  r.image = producer->Render(0xFF000000u, 0x00FFFFFFu, 1);
  return r;
}

TEST_F(WinVectorizer, SystemFontsRenderAsFreeTypeDrawsThem) {
  const std::u16string text = u"Hamburgefonstiv";
  const TFontParams params = Font(u"DejaVu Sans", 72);  // 96 pixels
  Rendered r = RenderVector(params, text);
  ASSERT_TRUE(r.image);
  TBitmap* bitmap = r.image->GetBitmap();
  ASSERT_EQ(r.text->GetGlyphCount(0), int32_t(text.size()));
  ftref::Face face(testfonts::DejaVuSansFile(), 96);
  // The reference is filled glyph by glyph at each glyph's X plus the layout's left overhang, with
  // the baseline at MaxAscent and a one-pixel offset on both axes.
  ftref::Coverage expected{bitmap->Width, bitmap->Height, std::vector<int>(size_t(bitmap->Width * bitmap->Height))};
  for (int32_t g = 0; g < r.text->GetGlyphCount(0); ++g) {
    TVectorGlyphMetrics m;
    r.text->GetGlyphMetrics(0, g, m);
    face.Draw(face.Glyph(text[size_t(g)]), 1 + m.X + r.layout.LeftOverhang, 1 + r.layout.MaxAscent, expected);
  }
  int64_t total = 0;
  int worst = 0;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      uint32_t pixel = 0;
      bitmap->GetPixels32(&pixel, 0, 1, y, x, 0);
      // The top byte of each 32-bit pixel is the alpha, compared with the reference coverage.
      const int diff = std::abs(int(pixel >> 24) - expected.At(x, y));
      worst = std::max(worst, diff);
      total += diff;
    }
  EXPECT_LE(worst, 32);  // 16 sub-scan-lines against exact area coverage
  // A mean difference below 1 per pixel catches a systematic offset even when the worst pixel
  // stays within 32.
  EXPECT_LT(double(total) / (bitmap->Width * bitmap->Height), 1.0);
}

TEST_F(WinVectorizer, FourThreadsMatchOneThread) {
  const std::vector<std::u16string> lines = {u"Hamburg \u05D0\u05D1\u05D2 e\u0301", u"fonstiv", u"Quick",
                                             u"\u0627\u0644\u0639\u0631\u0628\u064A\u0629"};
  // Each call uses its own vectorizer for three rounds. Every glyph path is followed by a point
  // carrying X, advance and glyph index, so placement differences also count. Odd indices use
  // italic.
  auto work = [&](size_t which) {
    std::vector<std::vector<TPathPoint>> out;
    TRef<TVectorizer> v = CreateVectorizer();
    for (int round = 0; round < 3; ++round) {
      TRef<TTextElementEx> e = v->CreateTextElement(Font(u"DejaVu Sans", 30, which % 2 ? kFontStyleItalic : 0),
                                                    lines[which]);
      for (int32_t g = 0; g < e->GetGlyphCount(); ++g) {
        TGlyphInfo info;
        e->GetGlyphInfo(g, info);
        TPath path;
        v->GetGlyphPath(info, path);
        std::vector<TPathPoint> points;
        for (int32_t i = 0; i < path.Count(); ++i) points.push_back(path[i]);
        points.push_back(TPathPoint{float(info.X), float(info.Advance), info.GlyphIndex});
        out.push_back(points);
      }
    }
    return out;
  };
  std::vector<std::vector<std::vector<TPathPoint>>> alone(lines.size()), together(lines.size());
  // Results computed one after another serve as the reference for the concurrent run.
  for (size_t i = 0; i < lines.size(); ++i) alone[i] = work(i);
  std::vector<std::thread> threads;
  // Each thread writes only together[i], which was sized before the threads start.
  for (size_t i = 0; i < lines.size(); ++i) threads.emplace_back([&, i] { together[i] = work(i); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_FALSE(alone[i].empty());
    EXPECT_EQ(alone[i], together[i]) << "line " << i;
  }
}

}  // namespace
