/*
 * Reads typed configuration values from ini items by splitting the item's text into comma fields
 * and parsing each field with the matching member of the fallback as its default. Each multi-field
 * reader checks the field count first and copies the whole fallback when it differs, so a partial
 * value never mixes with what the output held before. Colours go through StrToColor32 and can be
 * unpacked into byte triples, and the text-with-size descriptor is split on colons by a local
 * field scanner.
 */
#include "RoViz/oxIniUtils.h"

#include "RoViz/oxByteString.h"
#include "RoViz/oxByteStringLists.h"
#include "RoViz/oxIni.h"
#include "RoViz/oxNumbers.h"

namespace {

// Every reader splits on ',' through this one helper.
TCommaList Fields(const TIniItem* item) { return TIniItem::GetList(item, ','); }

// Parses as double with the fallback, then narrows to float.
float SingleField(const TCommaList& fields, int32_t index, float fallback) {
  return static_cast<float>(fields.GetFloat(index, fallback));
}

}  // namespace

bool ConfigIsTrue(std::u16string_view text) { return text == u"1"; }

void ConfigFloatToStr(double value, std::u16string& text) {
  // The float text is ASCII, so widening byte by byte is its conversion.
  std::string bytes = TrimmedFloatText(value, 6);
  text.assign(bytes.begin(), bytes.end());
}

void ConfigReadPoint(const TIniItem* item, const TPoint& fallback, TPoint& point) {
  TCommaList fields = Fields(item);
  // A count other than 2, as in "1,2,3", gives the whole fallback; with fallback (7,9), "x,5"
  // gives (7,5) because only the bad field falls back.
  if (fields.Count() != 2) {
    point = fallback;
    return;
  }
  point.x = fields.GetInt(0, fallback.x);
  point.y = fields.GetInt(1, fallback.y);
}

void ConfigReadRect(const TIniItem* item, const TFloatRect& fallback, TFloatRect& rect) {
  TCommaList fields = Fields(item);
  if (fields.Count() != 4) {
    rect = fallback;
    return;
  }
  rect.left = SingleField(fields, 0, fallback.left);
  rect.top = SingleField(fields, 1, fallback.top);
  rect.right = SingleField(fields, 2, fallback.right);
  rect.bottom = SingleField(fields, 3, fallback.bottom);
}

void ConfigReadVector3(const TIniItem* item, const TVector3& fallback, TVector3& vector) {
  TCommaList fields = Fields(item);
  if (fields.Count() != 3) {
    vector = fallback;
    return;
  }
  vector.x = SingleField(fields, 0, fallback.x);
  vector.y = SingleField(fields, 1, fallback.y);
  vector.z = SingleField(fields, 2, fallback.z);
}

TColor32 ConfigReadColor(const TIniItem* item, TColor32 fallback) {
  return StrToColor32(TIniItem::GetString(item), fallback);
}

void ConfigReadRGB(const TIniItem* item, std::array<uint8_t, 3>& rgb, TColor32 fallback) {
  ColorToRGBBytes(ConfigReadColor(item, fallback), rgb);
}

void ColorToRGBBytes(TColor32 color, std::array<uint8_t, 3>& rgb) {
  // Example: 0x80FF2010 gives {0xFF, 0x20, 0x10}; the uint8_t casts drop every bit above each
  // byte, so the top byte is lost.
  rgb = {static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color)};
}

uint8_t ConfigReadFontStyle(const TIniItem* item) {
  static constexpr struct {
    std::string_view name;
    uint8_t bit;
  } kStyles[] = {{"Bold", kFontStyleBold},
                 {"Italic", kFontStyleItalic},
                 {"Underline", kFontStyleUnderline},
                 {"StrikeOut", kFontStyleStrikeOut}};
  TCommaList fields = Fields(item);
  uint8_t style = 0;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    TByteString field = fields.GetByteString(i);
    for (const auto& s : kStyles)
      if (field.View() == s.name) style |= s.bit;
  }
  return style;
}

namespace {

// The field starting at pos, its leading blanks skipped, up to the next ":" (or the end when
// toEnd); pos moves past the ":".
std::u16string_view NextDescriptorField(std::u16string_view descriptor, size_t& pos, bool toEnd) {
  while (pos < descriptor.size() && descriptor[pos] <= u' ') ++pos;
  size_t start = pos;
  size_t end = toEnd ? descriptor.npos : descriptor.find(u':', pos);
  if (end == descriptor.npos) end = descriptor.size();
  // Steps past the ':' when one was found; at the end pos stays at the size, so any later field
  // comes back empty.
  pos = end < descriptor.size() ? end + 1 : end;
  return descriptor.substr(start, end - start);
}

}  // namespace

void ParseTextWithSize(std::u16string_view descriptor, TSize& size, std::u16string& text) {
  if (descriptor.size() <= kTextWithSizeTag.size()) return;
  // Parsing starts right after the tag, which is never compared; e.g. "TextWithSize:10: 20:a:b"
  // gives width 10, height 20 (its blank skipped) and text "a:b".
  size_t pos = kTextWithSizeTag.size();
  std::u16string_view width = NextDescriptorField(descriptor, pos, false);
  std::u16string_view height = NextDescriptorField(descriptor, pos, false);
  std::u16string_view rest = NextDescriptorField(descriptor, pos, true);
  // An empty field or one that is not a number gives 0 through ParseInt32's fallback.
  size.cx = ParseInt32(width.data(), width.size(), 0);
  size.cy = ParseInt32(height.data(), height.size(), 0);
  text.assign(rest);
}
