/*
 * Checks the text helpers with no slide: how a Text key value becomes lines, how the raster scale
 * is halved to stay within the side and pixel limits, and which colour a text is rendered in. Each
 * test is a table of cases run in one loop.
 */
#include "KavLib2/KavClasses/oxKavTextRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(TextRules, LinesOfTheTextValue) {
  using Lines = std::vector<std::u16string>;
  struct Case {
    std::string value;
    Lines lines;
  } cases[] = {
      {"\"Hello\"", {u"Hello"}},
      {"One\\nTwo", {u"One", u"Two"}},            // one break, not an empty line between
      {"A\r\nB\rC\nD", {u"A", u"B", u"C", u"D"}},
      {"A\\n\\nB", {u"A", u"", u"B"}},
      {"C:\\\\Photos\\x", {u"C:\\Photos\\x"}},  // "\\" undone, other backslashes kept
      {"\"\"quoted\"\"", {u"\"quoted\""}},         // one quote stripped at each end
      {"Z\xC3\xBCrich", {u"Z\u00FCrich"}},
      {"", {u" "}},
      {"\"\"", {u" "}},
      {"\\n\\n", {u" "}},
      {"A\\n", {u"A"}},
  };
  // The raw value is streamed after a failure so the failing row can be found.
  for (const auto& c : cases) EXPECT_EQ(TextLinesFromValue(c.value), c.lines) << c.value;
}

// The expected scale is maxScale × magnification / 100 over the height, halved until it fits. In
// the second row, 100 × 100000 / 100 / 100 gives 1000, which is 100000 pixels high; halving gives
// 500 (50000), then 250 (25000), which fits.
TEST(TextRules, RasterScaleHalvesAtTheLimits) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double maxScale, magnification, width, height;
    std::optional<double> scale;
  } cases[] = {
      {"100 % of a 500-pixel parent, text 20 high", 100, 500, 200, 20, 25.0},
      {"height over 30000: 1000 halved twice", 100, 100000, 1, 100, 250.0},
      {"width over 30000: 1000 halved twice", 100, 1000, 100, 1, 250.0},
      {"pixels over 10,000,000: 8 halved twice", 100, 8000, 1000, 1000, 2.0},
      {"width, then pixels: 50 halved three times", 100, 5000, 1000, 100, 6.25},
      {"infinite scale key", inf, 100, 10, 10, std::nullopt},
      {"NaN scale key", nan, 100, 10, 10, std::nullopt},
      {"zero scale", 0, 100, 10, 10, std::nullopt},
      {"empty measurement", 100, 100, 10, 0, std::nullopt},
      {"NaN measurement", 100, 100, nan, 10, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto scale = TextRasterScale(c.maxScale, c.magnification, c.width, c.height);
    // A missing scale must match a missing expectation before any value is compared.
    ASSERT_EQ(scale.has_value(), c.scale.has_value());
    if (!scale) continue;
    EXPECT_DOUBLE_EQ(*scale, *c.scale);
    // Each returned scale must keep both sides and the pixel count within the limits.
    EXPECT_LE(*scale * c.height, kMaxTextRasterSide);
    EXPECT_LE(*scale * c.width, kMaxTextRasterSide);
    EXPECT_LE(*scale * *scale * c.width * c.height, kMaxTextRasterPixels);
  }
}

// When all three state colours are equal, the text is rendered opaque in that colour. Otherwise it
// is rendered white, and the state's colour is applied when it is drawn.
TEST(TextRules, EqualColoursRenderColouredOtherwiseWhite) {
  EXPECT_EQ(TextRenderColor(0x123456, 0x123456, 0x123456), 0xFF123456u);
  EXPECT_FALSE(TextColorAppliedWhenDrawn(0x123456, 0x123456, 0x123456));
  for (auto [hover, click] : {std::pair{0x123457u, 0x123456u}, std::pair{0x123456u, 0x000000u}}) {
    EXPECT_EQ(TextRenderColor(0x123456, hover, click), 0xFFFFFFFFu);
    EXPECT_TRUE(TextColorAppliedWhenDrawn(0x123456, hover, click));
  }
}
