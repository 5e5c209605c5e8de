/*
 * Splits ini text into classified lines. Next reads one line: it counts leading blanks as Indent,
 * takes the bytes up to a CR or LF, keeps them trimmed as Text, consumes one line break, and then
 * sets Kind, Name and Value for section headers, object headers, "end" lines and keys. Comments,
 * blank lines and anything else keep the kind TIniLine{} gives them. CountIniLines pairs line
 * breaks the same way, so the loader can refuse an over-long text before building.
 */
#include "RoViz/oxIniParser2.h"

namespace {

// Control bytes and space count as blanks, so tabs add to Indent; bytes of 128 and above are never
// blank.
bool IsBlank(unsigned char b) { return b <= 32 && b != '\r' && b != '\n'; }
bool IsBreak(unsigned char b) { return b == '\r' || b == '\n'; }
bool IsWordByte(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

std::string_view Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
  return s.substr(a, b - a);
}

// True when line starts with the keyword as a whole word that is not followed by "=".
bool MatchesKeyword(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    // Only ASCII letters are folded, so the keyword must be given in lower case; "Object" and
    // "END" both match.
    if (c >= 'A' && c <= 'Z') c += 32;
    if (c != static_cast<unsigned char>(keyword[i])) return false;
  }
  size_t i = keyword.size();
  // "objects=1" fails here because a word byte follows the keyword; "end = 3" fails below because
  // "=" follows it, and becomes a key.
  if (i < line.size() && IsWordByte(static_cast<unsigned char>(line[i]))) return false;
  while (i < line.size() && IsBlank(static_cast<unsigned char>(line[i]))) ++i;
  return i >= line.size() || line[i] != '=';
}

}  // namespace

void TIniParserParams::ConsumeBreak() {
  if (pos_ >= text_.size()) {
    breakKind_ = 0;
    return;
  }
  char first = text_[pos_++];
  char second = pos_ < text_.size() ? text_[pos_] : 0;
  // Breaks are paired only when the two bytes differ: CR LF gives 1, LF CR 2, a lone CR 3, a lone
  // LF 4; "\n\n" is two breaks.
  if (first == '\r') {
    if (second == '\n') ++pos_, breakKind_ = 1;
    else breakKind_ = 3;
  } else {
    if (second == '\r') ++pos_, breakKind_ = 2;
    else breakKind_ = 4;
  }
}

bool TIniParserParams::Next(TIniLine& line) {
  // Once done, every later call answers false.
  if (done_ || pos_ >= text_.size()) {
    done_ = true;
    breakKind_ = 0;
    return false;
  }
  size_t start = pos_;
  while (pos_ < text_.size() && IsBlank(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  line = TIniLine{};
  line.Indent = static_cast<int32_t>(pos_ - start);
  size_t body = pos_;
  while (pos_ < text_.size() && !IsBreak(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  std::string_view rest = text_.substr(body, pos_ - body);  // from the first non-blank byte
  line.Text = Trim(rest);
  ConsumeBreak();
  // A break at the very end yields no extra empty line: "a\r\n" gives the single line "a".
  if (breakKind_ == 0) done_ = true;

  if (rest.empty()) return true;  // a blank line (or blanks up to the end of the text)
  char first = rest[0];
  // ";" starts a comment; a line starting with "=" has no name and stays plain.
  if (first == ';' || first == '=') return true;
  if (first == '[') {
    // A "[" without a "]" stays plain; anything after the "]" is ignored.
    size_t close = rest.find(']');
    if (close != std::string_view::npos) {
      line.Kind = TIniLineKind::Section;
      line.Name = Trim(rest.substr(1, close - 1));
    }
    return true;
  }
  if (MatchesKeyword(rest, "object")) {
    line.Kind = TIniLineKind::ObjectHeader;
    std::string_view after = rest.substr(6);
    // The last colon splits the header, so "object A:B:C" names "A:B" of type "C"; without a colon
    // the type is empty.
    size_t colon = after.rfind(':');
    if (colon == std::string_view::npos) {
      line.Name = Trim(after);
    } else {
      line.Name = Trim(after.substr(0, colon));
      line.Value = Trim(after.substr(colon + 1));
    }
    return true;
  }
  if (MatchesKeyword(rest, "end")) {
    line.Kind = TIniLineKind::ObjectEnd;
    return true;
  }
  // The first "=" splits, so "a=b=c" has the name "a" and the value "b=c".
  size_t equals = rest.find('=');
  if (equals != std::string_view::npos) {
    // The first byte is neither blank nor "=", so the name has at least one byte.
    line.Kind = TIniLineKind::Key;
    line.Name = Trim(rest.substr(0, equals));
    line.Value = Trim(rest.substr(equals + 1));
  }
  return true;
}

uint64_t CountIniLines(std::string_view text, uint64_t limit) {
  uint64_t lines = 0;
  size_t i = 0, n = text.size();
  while (i < n) {
    // Stops as soon as the count passes the limit and answers limit + 1, so the caller tests for a
    // count above the limit; an empty text has 0 lines.
    if (++lines > limit) return lines;
    while (i < n && !IsBreak(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= n) break;
    char brk = text[i++];
    // A second break byte is taken into the same break only when it differs from the first, as in
    // Next.
    if (i < n && IsBreak(static_cast<unsigned char>(text[i])) && text[i] != brk) ++i;
  }
  return lines;
}
