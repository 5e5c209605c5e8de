/*
 * Turns the raw UTF-8 bytes of a "Text" value into display lines, picks the raster scale a
 * measured text renders at within the pixel caps, and decides whether the colours are rendered
 * into the picture or applied when drawing.
 */
#include "KavLib2/KavClasses/oxKavTextRules.h"

#include <algorithm>
#include <cmath>

#include "RoViz/oxUTF8.h"

std::vector<std::u16string> TextLinesFromValue(const std::string& value) {
  std::string text;
  text.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // Only a backslash before another backslash or before 'n' is an escape; a trailing backslash,
    // or one before any other byte, is copied as is.
    if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '\\' || value[i + 1] == 'n')) {
      // Written as CR LF, so the splitter below counts it as one break.
      text += value[i + 1] == 'n' ? "\r\n" : "\\";
      ++i;
    } else {
      text += value[i];
    }
  }
  std::u16string wide = Utf8ToWide(text);
  if (!wide.empty() && wide.front() == u'"') wide.erase(0, 1);
  if (!wide.empty() && wide.back() == u'"') wide.pop_back();
  std::vector<std::u16string> lines;
  size_t start = 0;
  // An empty text yields no lines here, and a trailing break adds no empty last line. For
  // "a\r\nb": line "a", start moves to 3, then line "b".
  while (start < wide.size()) {
    size_t end = wide.find_first_of(u"\r\n", start);
    if (end == std::u16string::npos) end = wide.size();
    lines.push_back(wide.substr(start, end - start));
    // Only CR followed by LF is merged; LF then CR is two breaks with an empty line between them.
    if (end + 1 < wide.size() && wide[end] == u'\r' && wide[end + 1] == u'\n') ++end;
    start = end + 1;
  }
  // This is also true for an empty vector, so every result has at least one line.
  if (std::all_of(lines.begin(), lines.end(), [](const std::u16string& line) { return line.empty(); }))
    lines.assign(1, u" ");
  return lines;
}

std::optional<double> TextRasterScale(double maxAbsScale, double parentMagnification, double measuredWidth,
                                      double measuredHeight) {
  if (!std::isfinite(measuredWidth) || !std::isfinite(measuredHeight) || measuredWidth < 0 || measuredHeight <= 0)
    return std::nullopt;
  // For example, scale 2, magnification 150 and height 40 give 2 x 150 / 100 / 40 = 0.075.
  double scale = maxAbsScale * parentMagnification / 100.0 / measuredHeight;
  // Halving an infinite scale never ends: such a text has no picture.
  if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
  while (scale * measuredHeight > kMaxTextRasterSide || scale * measuredWidth > kMaxTextRasterSide ||
         scale * scale * measuredWidth * measuredHeight > kMaxTextRasterPixels)
    scale /= 2;
  if (scale <= 0) return std::nullopt;
  return scale;
}

bool TextColorAppliedWhenDrawn(uint32_t normal, uint32_t hover, uint32_t click) {
  return !(normal == hover && hover == click);
}

uint32_t TextRenderColor(uint32_t normal, uint32_t hover, uint32_t click) {
  // Opaque white lets the state's colour tint it when drawing. Equal colours, e.g. 0x336699, give
  // 0xFF336699.
  if (TextColorAppliedWhenDrawn(normal, hover, click)) return 0xFFFFFFFFu;
  return 0xFF000000u | (normal & 0xFFFFFFu);
}
