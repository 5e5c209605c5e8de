/*
 * Tests TTextProducer rendering a TVectorText into an image. SquareText supplies fixed metrics and
 * a 6 x 6 square for every glyph, so each expected pixel and line rectangle can be worked out by
 * hand. A render lays the lines out inside a one-pixel margin, applies alignment, spacing,
 * decorations and background, and records each line's rectangle. Further tests cover the progress
 * callback, oversized output and CreateSimpleVectorText, which needs a vectorizer factory
 * installed through SetVectorizerFactory.
 */
#include "RoViz/VectorGraphics/oxTextProducer2.h"

#include <gtest/gtest.h>

#include "RoViz/Graphics/SysBitmap.h"
#include "RoViz/Graphics/SysImage.h"
#include "support/SvgGlyphVectorizer.h"

namespace {

// Lines of square glyphs: each 6 x 6 on the baseline, 8 apart; ascent 8, descent 2.
class SquareText : public TVectorText {
 public:
  // The vector gives the glyph count of each line, and the font metrics are fixed.
  explicit SquareText(std::vector<int32_t> glyphsPerLine) : glyphs_(std::move(glyphsPerLine)) {
    LineCount = int32_t(glyphs_.size());
    Ascent = 8;
    Descent = 2;
    UnderlinePosition = -1;
    UnderlineThickness = 1;
    StrikeOutPosition = 4;
    StrikeOutThickness = 1;
  }
  void GetLineMetrics(int32_t line, TVectorLineMetrics& metrics) override {
    std::vector<TVectorGlyphMetrics> glyphs(size_t(GetGlyphCount(line)));
    for (size_t i = 0; i < glyphs.size(); ++i) GetGlyphMetrics(line, int32_t(i), glyphs[i]);
    metrics = LineMetricsOfGlyphs(glyphs, Ascent, Descent);
  }
  int32_t GetGlyphCount(int32_t line) override { return glyphs_[size_t(line)]; }
  // Negative y is above the baseline, so the square stands on it from y -6 to 0; the figure is
  // left open.
  void GetGlyphPath(int32_t, int32_t, TPath& path) override {
    path.Clear();
    path.Add({0, -6, kPathMove});
    path.Add({6, -6, kPathLine});
    path.Add({6, 0, kPathLine});
    path.Add({0, 0, kPathLine});
  }
  void GetGlyphMetrics(int32_t, int32_t glyph, TVectorGlyphMetrics& m) override {
    m = {};
    m.InkWidth = 6;
    m.RightBearing = 2;
    m.Advance = 8;
    m.Ascent = 8;
    m.Descent = 2;
    m.Height = 10;
    // Glyph origins lie 8 apart along the line.
    m.X = glyph * 8;
  }

 private:
  std::vector<int32_t> glyphs_;
};

constexpr TColor32 kInk = 0xFF102030u;

class TextProducerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitBitmaps();
    InitSysBitmap();
    InitSysImage();
    producer->SetVectorText(new SquareText({2, 1}), true);
  }
  static TColor32 Pixel(TImage* image, int32_t x, int32_t y) {
    uint32_t pixel = 0;
    image->GetBitmap()->GetPixels32(&pixel, 0, 1, y, x, 0);
    return pixel;
  }
  static std::vector<TRect> Rects(TTextProducer* producer) { return producer->LineRects(); }

  TRef<TTextProducer> producer = MakeRef<TTextProducer>();
};

bool SameRect(const TRect& a, const TRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

// Each line is 10 high (ascent 8 plus descent 2), and the one-pixel margin makes the image 18 x
// 22. The 8-wide second line starts at 1, at 1 + (16 - 8) / 2 = 5 or at 1 + 16 - 8 = 9. A spacing
// of 100 adds 5 pixels between the lines.
TEST_F(TextProducerTest, LayoutSpacingAndAlignment) {
  struct Case {
    const char* name;
    float spacing;
    uint8_t alignment;
    TRect second;  // where the second (shorter) line lands
    int32_t height;
  } cases[] = {
      {"left", 0, kAlignLeft, {1, 11, 9, 21}, 22},
      {"centre", 0, kAlignCenter, {5, 11, 13, 21}, 22},
      {"right", 0, kAlignRight, {9, 11, 17, 21}, 22},
      {"half a line between", 100, kAlignLeft, {1, 16, 9, 26}, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    producer->Spacing = c.spacing;
    producer->Alignment = c.alignment;
    TRef<TImage> image = producer->Render(kInk, 0, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetBitmap()->Width, 18);
    EXPECT_EQ(image->GetBitmap()->Height, c.height);
    ASSERT_EQ(Rects(producer.get()).size(), 2u);
    EXPECT_TRUE(SameRect(Rects(producer.get())[0], {1, 1, 17, 11}));
    EXPECT_TRUE(SameRect(Rects(producer.get())[1], c.second));
  }
  // 32 x 40 is twice the 16 x 20 of the two lines without margin.
  TFloatSize size = GetVectorTextSize(producer->VectorText(), 0, 2);
  EXPECT_FLOAT_EQ(size.width, 32);
  EXPECT_FLOAT_EQ(size.height, 40);
  TFloatRect bounds = GetVectorTextBounds(producer->VectorText(), 0, 2);
  EXPECT_FLOAT_EQ(bounds.right, 32);
  EXPECT_FLOAT_EQ(bounds.bottom, 40);
}

TEST_F(TextProducerTest, GlyphsUnderlineAndStrikeOutLandWhereLaidOut) {
  TRef<TImage> plain = producer->Render(kInk, 0, 1);
  EXPECT_EQ(Pixel(plain.get(), 3, 5), kInk);         // first glyph of line 1: x 1..6, y 3..8
  EXPECT_EQ(Pixel(plain.get(), 7, 5) >> 24, 0u);     // the gap before the second glyph
  EXPECT_EQ(Pixel(plain.get(), 3, 15), kInk);        // line 2: y 13..18
  EXPECT_EQ(Pixel(plain.get(), 7, 10) >> 24, 0u);

  // With the baseline at row 9, the underline at position -1 lands on row 10 and the strike-out at
  // 4 on row 5, each one pixel thick. Column 7 lies in the gap between glyphs, so only the
  // decorations can paint it there.
  TRef<TImage> decorated = producer->RenderEx(kInk, 0, u"x", {0, 0}, true, true, 1);
  EXPECT_EQ(Pixel(decorated.get(), 7, 10), kInk);  // underline: one row below the baseline
  EXPECT_EQ(Pixel(decorated.get(), 7, 5), kInk);   // strike-out: 4 above the baseline
  EXPECT_EQ(Pixel(decorated.get(), 7, 6) >> 24, 0u);
  EXPECT_EQ(Pixel(decorated.get(), 17, 10) >> 24, 0u);  // the line ends at its ink's right
}

TEST_F(TextProducerTest, BackgroundAndAbort) {
  // A fully transparent background leaves the margin transparent.
  TRef<TImage> transparent = producer->Render(kInk, 0x00FFFFFFu, 1);
  EXPECT_EQ(Pixel(transparent.get(), 0, 0) >> 24, 0u);

  // Half-transparent ink over an opaque background leaves every pixel opaque, with the glyphs
  // blended over green.
  TRef<TImage> opaque = producer->Render(0x80FF0000u, 0xFF00FF00u, 1);
  TBitmap* bitmap = opaque->GetBitmap();
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) ASSERT_EQ(Pixel(opaque.get(), x, y) >> 24, 255u) << x << "," << y;
  EXPECT_EQ(Pixel(opaque.get(), 0, 0), 0xFF00FF00u);
  TColor32 mixed = 0xFF00FF00u;
  BlendColor32Over(mixed, 0x80FF0000u);
  EXPECT_EQ(Pixel(opaque.get(), 3, 5), mixed);

  // Aborting at the first progress call stops after the first line, yet an image is still
  // returned.
  producer->OnProgress = [](TTextProducer*, bool& abort) { abort = true; };
  TRef<TImage> first = producer->Render(kInk, 0, 1);
  EXPECT_EQ(Pixel(first.get(), 3, 5), kInk);
  EXPECT_EQ(Pixel(first.get(), 3, 15) >> 24, 0u);  // the second line was never drawn
}

TEST_F(TextProducerTest, OversizedTextsRenderToNothing) {
  // With 1e9 in place of 1, Render returns no image, and the next render at 1 still succeeds.
  EXPECT_FALSE(producer->Render(kInk, 0, 1e9f));
  EXPECT_TRUE(producer->Render(kInk, 0, 1));  // the producer is still usable
  // No vectorizer factory is installed here, so CreateSimpleVectorText returns nothing.
  EXPECT_FALSE(CreateSimpleVectorText({}, {u"no vectorizer installed"}));
}

TEST_F(TextProducerTest, SimpleVectorTextFromAVectorizer) {
  SetVectorizerFactory(&svgglyphs::Create);
  TFontParams params = MakeFontParams(u"Sans", 20, 0, {}, {}, true);
  TRef<TVectorText> text = CreateSimpleVectorText(params, {u"ab", u"", u"a-b"});
  // Removed at once, before any assertion can end the test and leave the factory set for other
  // tests.
  SetVectorizerFactory(nullptr);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->LineCount, 3);
  // At size 20 the font's ascent and descent come out as 16 and 4.
  EXPECT_EQ(text->Ascent, 16);
  EXPECT_EQ(text->Descent, 4);
  TVectorLineMetrics line;
  text->GetLineMetrics(2, line);
  // "a-b" has three glyphs, each advancing 14.
  EXPECT_EQ(line.Advance, 3 * 14);
  EXPECT_EQ(line.Height, 20);
  text->GetLineMetrics(1, line);  // no glyphs: the font's ascent and descent
  EXPECT_EQ(line.Advance, 0);
  EXPECT_EQ(line.Ascent, 16);
  TPath path;
  text->GetGlyphPath(0, 1, path);
  ASSERT_GT(path.Count(), 0);
  EXPECT_FLOAT_EQ(path[0].x, 6);   // 30 at size 100
  EXPECT_FLOAT_EQ(path[0].y, -14);

  // Handed over through detach, so the local text no longer refers to it.
  producer->SetVectorText(text.detach(), true);
  TRef<TImage> image = producer->Render(kInk, 0, 1);
  ASSERT_TRUE(image);
  // The first "a": a ring around (1 + 7, 1 + 16 - 7); its hole stays empty.
  EXPECT_EQ(Pixel(image.get(), 2 + 5, 1 + 16 - 2) >> 24, 255u);
  // Image coordinates add the one-pixel margin and the ascent of 16 to glyph coordinates measured
  // from the baseline.
  EXPECT_EQ(Pixel(image.get(), 1 + 7, 1 + 16 - 7) >> 24, 0u);
}
