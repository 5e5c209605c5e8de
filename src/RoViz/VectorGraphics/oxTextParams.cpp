/*
 * Builds and reads text descriptors and vector-text record names. TextParamsToString marks each
 * line with MarkUpperCaseRuns, joins the lines with CR LF and writes nine colon-separated fields
 * after the prefix. StringToTextParams splits from the prefix's length with SplitFields and reads
 * each number through ReadNumber, ReadFloat or ReadInteger. A number field that fails falls back
 * to a default-constructed TTextParams value, and SplitQuotedList then cuts the quoted ninth field
 * into lines. MakeVectTextName keeps fields 0, 4 and 8 of a descriptor, and ParseVectTextName
 * reads that three-field form back. The prefix is skipped by length and is never compared.
 */
#include "RoViz/VectorGraphics/oxTextParams.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "RoViz/Win32/winTextElement.h"
#include "RoViz/oxTextUtils.h"

namespace {

// The split stops after eight colons, so the ninth field, the quoted text, keeps any ':' it
// contains.
constexpr int32_t kFieldCount = 9;
constexpr int32_t kScaleDecimals = 6;
constexpr int32_t kSpacingDecimals = 2;
// Longer number fields are malformed (no number we write comes near).
constexpr size_t kMaxNumberLength = 64;

// The descriptor's fields from a 0-based start: at most count, the last one takes the rest.
std::vector<std::u16string> SplitFields(const std::u16string& text, size_t start, int32_t count) {
  std::vector<std::u16string> fields;
  // A start past the end, such as a string shorter than the prefix, gives no fields, so the
  // callers leave every field as it was.
  if (start > text.size()) return fields;
  size_t from = start;
  // Example: "a:b:c" with count 2 gives "a" and "b:c"; with count 9 it gives three fields.
  while (int32_t(fields.size()) < count - 1) {
    const size_t colon = text.find(u':', from);
    if (colon == std::u16string::npos) break;
    fields.push_back(text.substr(from, colon - from));
    from = colon + 1;
  }
  // The remainder is always pushed, so a start inside the string or at its end gives at least one
  // field, possibly empty.
  fields.push_back(text.substr(from));
  return fields;
}

// A finite decimal number written with "." (blanks around it and one "+" allowed).
bool ReadNumber(const std::u16string& field, double& value) {
  std::u16string trimmed = Trim(field);
  // Only one leading '+' is stripped, since from_chars accepts a leading '-' but not '+'.
  if (!trimmed.empty() && trimmed[0] == u'+') trimmed.erase(0, 1);
  if (trimmed.empty() || trimmed.size() > kMaxNumberLength) return false;
  std::string narrow;
  for (char16_t c : trimmed) {
    // Non-ASCII characters fail here instead of being narrowed into a char that could read as a
    // digit.
    if (c > 0x7F) return false;
    narrow += char(c);
  }
  double v;
  auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), v);
  // The whole string must be consumed, so "1.5x" fails instead of reading 1.5. Out-of-range values
  // set an error, and "inf" or "nan" parse but are rejected by isfinite.
  if (error != std::errc() || end != narrow.data() + narrow.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ReadFloat(const std::u16string& field, float& value) {
  double v;
  // Values beyond float's range are rejected, so the narrowing below cannot produce an infinity.
  if (!ReadNumber(field, v) || std::fabs(v) > double(std::numeric_limits<float>::max())) return false;
  value = float(v);
  return true;
}

// A whole decimal number (blanks around it and a sign allowed); fractions and exponents are
// not integers.
bool ReadInteger(const std::u16string& field, double low, double high, int32_t& value) {
  std::u16string trimmed = Trim(field);
  if (!trimmed.empty() && trimmed[0] == u'+') trimmed.erase(0, 1);
  if (trimmed.empty() || trimmed.size() > kMaxNumberLength) return false;
  std::string narrow;
  for (char16_t c : trimmed) {
    // Only digits and a '-' in first place pass, so "1.0", "1e2" and "0x10" all fail.
    if (!(c >= u'0' && c <= u'9') && !(c == u'-' && narrow.empty())) return false;
    narrow += char(c);
  }
  int64_t v = 0;
  auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), v);
  if (error != std::errc() || end != narrow.data() + narrow.size()) return false;
  // Reading into int64 makes values beyond int32 fail here rather than wrap. Alignment passes
  // 0..255, and LineSpacing passes the full int32 range.
  if (double(v) < low || double(v) > high) return false;
  value = int32_t(v);
  return true;
}

}  // namespace

TFontParams DefaultVectorFontParams() {
  return MakeFontParams(u"", 72, 0, MakeRGBTriple(0, 0, 0), MakeRGBTriple(255, 255, 255), false);
}

uint8_t StyleFromWords(const std::u16string& words) {
  uint8_t style = 0;
  size_t from = 0;
  for (;;) {
    const size_t comma = words.find(u',', from);
    // Words are compared exactly, with no trimming and with case significant, so "Bold, Italic"
    // sets only Bold. An empty string gives one empty word and style 0.
    const std::u16string word = words.substr(from, comma == std::u16string::npos ? std::u16string::npos : comma - from);
    if (word == u"Bold") style |= kFontStyleBold;
    else if (word == u"Italic") style |= kFontStyleItalic;
    else if (word == u"Underline") style |= kFontStyleUnderline;
    else if (word == u"StrikeOut") style |= kFontStyleStrikeOut;
    if (comma == std::u16string::npos) break;
    from = comma + 1;
  }
  return style;
}

std::u16string TextParamsToString(const TTextParams& params, const std::vector<std::u16string>& lines) {
  std::u16string text;
  // Marking is done per line before joining, so the CR LF separators never fall inside a run.
  const std::vector<std::u16string> marked = MarkUpperCaseRuns(lines);
  for (size_t i = 0; i < marked.size(); ++i) {
    if (i > 0) text += u"\r\n";
    text += marked[i];
  }
  return std::u16string(kTextDescriptorPrefix) + params.FontName + u":" +
         FloatToStrTrimmed(params.Scale, kScaleDecimals) + u":" + FloatToStrTrimmed(params.OffsetX, kScaleDecimals) +
         u":" + FloatToStrTrimmed(params.OffsetY, kScaleDecimals) + u":" + FontStyleWords(params.Style) + u":" +
         IntToStr(params.Alignment) + u":" + FloatToStrTrimmed(params.SecondFactor, kScaleDecimals) + u":" +
         FloatToStrTrimmed(params.LineSpacing, kSpacingDecimals) + u":\"" + text + u"\"";
}

void StringToTextParams(const std::u16string& descriptor, std::vector<std::u16string>& lines, TTextParams& params) {
  // Fields the descriptor lacks keep the caller's values; only unreadable numbers take these
  // defaults.
  const TTextParams defaults;
  const std::vector<std::u16string> fields = SplitFields(descriptor, kTextDescriptorPrefix.size(), kFieldCount);
  const size_t n = fields.size();
  // The lines are cleared even when the descriptor has no ninth field.
  lines.clear();
  if (n > 0) params.FontName = fields[0];
  // The readers write only on success, so a failed field is reset explicitly. For example, "abc"
  // gives Scale 1.0.
  if (n > 1 && !ReadNumber(fields[1], params.Scale)) params.Scale = defaults.Scale;
  if (n > 2 && !ReadFloat(fields[2], params.OffsetX)) params.OffsetX = defaults.OffsetX;
  if (n > 3 && !ReadFloat(fields[3], params.OffsetY)) params.OffsetY = defaults.OffsetY;
  if (n > 4) params.Style = StyleFromWords(fields[4]);
  int32_t value;
  // For example, "2" gives 2, while "1.0" or "300" fail and give the default 1.
  if (n > 5) params.Alignment = ReadInteger(fields[5], 0, 255, value) ? uint8_t(value) : defaults.Alignment;
  // SecondFactor falls back to a literal 1.0, which equals its member default.
  if (n > 6 && !ReadNumber(fields[6], params.SecondFactor)) params.SecondFactor = 1.0;
  if (n > 7)
    params.LineSpacing = ReadInteger(fields[7], std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max(), value)
                             ? value
                             : defaults.LineSpacing;
  // The lines keep their case marks; SplitQuotedList appends to the list cleared above.
  if (n > 8) SplitQuotedList(fields[8], lines);
}

// A character counts as changed when lower-casing alters it. If LowerCase changes the line's
// length, positions no longer match, so each character is lowered on its own instead. Example:
// "aBCd<" gives "a<BC>d<<".
std::vector<std::u16string> MarkUpperCaseRuns(const std::vector<std::u16string>& lines) {
  std::vector<std::u16string> marked;
  marked.reserve(lines.size());
  for (const std::u16string& line : lines) {
    const std::u16string lower = LowerCase(line);
    const bool sameLength = lower.size() == line.size();
    std::u16string out;
    bool open = false;
    for (size_t i = 0; i < line.size(); ++i) {
      const char16_t c = line[i];
      if (c == u'<' || c == u'>') {
        // An open run is closed before the doubled bracket, so doubled brackets never sit inside a
        // run.
        if (open) out += u'>';
        open = false;
        out += c;
        out += c;
        continue;
      }
      const bool changed = sameLength ? lower[i] != c : LowerCase(std::u16string(1, c)) != std::u16string(1, c);
      if (changed && !open) out += u'<';
      if (!changed && open) out += u'>';
      open = changed;
      out += c;
    }
    // A run that reaches the end of the line is closed, so each line's marks balance.
    if (open) out += u'>';
    marked.push_back(std::move(out));
  }
  return marked;
}

// Example: "a<BC>d<<" gives "aBCd<". A single bracket is dropped, including one that is the last
// character.
std::u16string UnmarkUpperCaseRuns(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'<' && c != u'>') {
      out += c;
    } else if (i + 1 < text.size() && text[i + 1] == c) {
      out += c;
      ++i;
    }
  }
  return out;
}

std::u16string MakeVectTextName(const std::u16string& descriptor) {
  const std::vector<std::u16string> fields = SplitFields(descriptor, kTextDescriptorPrefix.size(), kFieldCount);
  // Missing fields become empty strings, so a short descriptor still yields a name with both
  // colons.
  auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::u16string(); };
  return std::u16string(kVectTextPrefix) + field(0) + u":" + field(4) + u":" + field(8);
}

void ParseVectTextName(const std::u16string& name, std::vector<std::u16string>& lines, TFontParams& params) {
  // The text is the last of three fields, so it keeps its colons.
  const std::vector<std::u16string> fields = SplitFields(name, kVectTextPrefix.size(), 3);
  lines.clear();
  if (fields.size() > 0) params.Name = fields[0];
  if (fields.size() > 1) params.Style = StyleFromWords(fields[1]);
  if (fields.size() > 2) SplitQuotedList(fields[2], lines);
}

void SplitQuotedList(const std::u16string& text, std::vector<std::u16string>& lines) {
  size_t from = 0, to = text.size();
  // Each end is checked on its own, and only for two or more characters, so a lone '"' is kept as
  // a line.
  if (text.size() >= 2) {
    if (text.front() == u'"') ++from;
    if (text.back() == u'"') --to;
  }
  size_t start = from;
  for (size_t i = from; i < to; ++i) {
    const char16_t c = text[i];
    if (c != u'\r' && c != u'\n') continue;
    lines.push_back(text.substr(start, i - start));
    // CR LF counts as one break, so "a\r\n\r\nb" gives "a", "" and "b".
    if (c == u'\r' && i + 1 < to && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // A trailing break adds no empty line, and empty text adds no lines.
  if (start < to) lines.push_back(text.substr(start, to - start));
}
