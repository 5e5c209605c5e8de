// The rules of a text object that need no slide: the lines of its "Text" key, the raster scale
// it is rendered at, and whether its colours are rendered in or applied when drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The raster of a text stays within this many pixels per side and in all.
constexpr double kMaxTextRasterSide = 30000;
constexpr double kMaxTextRasterPixels = 10000000;

// The lines of a "Text" value (raw UTF-8 bytes): "\\" gives a backslash and "\n" a line break
// (other backslashes stay), one leading and one trailing double quote are stripped, and the
// text is split at CR, LF and CR LF (one break each). A text whose lines are all empty is one
// line " ".
std::vector<std::u16string> TextLinesFromValue(const std::string& value);

// The raster scale of a text measured at scale 1 (width x height): the largest absolute key
// frame scale x the parent's vertical magnification / 100, over the measured height, halved
// while the raster would pass kMaxTextRasterSide on a side or kMaxTextRasterPixels in all.
// None when the measurement is empty or not finite, or the scale is not finite and positive:
// such a text gives no picture.
std::optional<double> TextRasterScale(double maxAbsScale, double parentMagnification, double measuredWidth,
                                      double measuredHeight);

// Three equal colours are rendered in that colour (alpha 255); otherwise the text is rendered
// white and the colour of the current state is applied when drawing. Colours are 0xRRGGBB.
uint32_t TextRenderColor(uint32_t normal, uint32_t hover, uint32_t click);
bool TextColorAppliedWhenDrawn(uint32_t normal, uint32_t hover, uint32_t click);
