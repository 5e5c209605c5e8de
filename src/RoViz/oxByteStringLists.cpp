/*
 * Splits byte strings into ranges without copying them: FirstLine and NextLine walk lines
 * separated by CR and LF, TCommaList records every delimiter position once in Init so that each
 * item's range is found directly, and TPListParser cuts name/value lists into slots. TCommaList
 * keeps its delimiter positions either packed in count_ or in positions_, and DelimiterCount and
 * Position read either form. Every AddName call, with rising slots, must come before Parse.
 */
#include "RoViz/oxByteStringLists.h"

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxUTF8.h"

namespace {

bool IsBreak(uint8_t b) { return b == 13 || b == 10; }

// Trims bytes up to 32 from both ends of [start, start + length).
void TrimRange(const TByteString& text, int32_t& start, int32_t& length) {
  // Both loops stop at length 0, so an all-blank range ends with length 0. For example, "  a "
  // (start 0, length 4) becomes start 2, length 1.
  while (length > 0 && text.GetByte(start) <= 32) {
    ++start;
    --length;
  }
  while (length > 0 && text.GetByte(start + length - 1) <= 32) --length;
}

}  // namespace

bool FirstLine(const TByteString& text, int32_t start, int32_t& length) {
  // A start equal to Length is rejected too, so a line break at the very end of the text gives no
  // empty last line through NextLine.
  if (start < 0 || start >= text.Length()) {
    length = 0;
    return false;
  }
  int32_t end = start;
  while (end < text.Length() && !IsBreak(text.GetByte(end))) ++end;
  length = end - start;
  return true;
}

bool NextLine(const TByteString& text, int32_t& start, int32_t& length) {
  int32_t i = start + length;
  if (i >= text.Length()) {
    start = text.Length();
    length = 0;
    return false;
  }
  const uint8_t first = text.GetByte(i++);
  // A second break byte joins the first only when it differs from it. So "\r\n" is one break,
  // while "\n\n" is two and leaves an empty line between them; "a\r\nb" steps from (0, 1) to (3,
  // 1).
  if (i < text.Length() && IsBreak(text.GetByte(i)) && text.GetByte(i) != first) ++i;
  start = i;
  if (!FirstLine(text, start, length)) return false;
  return true;
}

// ---- TCommaList ----------------------------------------------------------------------------

void TCommaList::Init(const TByteString& text, char delimiter) {
  text_ = text;
  delimiter_ = delimiter;
  count_ = 0;
  positions_.clear();
  for (int32_t i = 0; i < text_.Length(); ++i)
    if (text_.GetByte(i) == static_cast<uint8_t>(delimiter)) AddPosition(i);
}

void TCommaList::InitW(const std::u16string& text, char delimiter) { Init(TByteString(WideToUtf8(text)), delimiter); }

void TCommaList::AddPosition(int32_t position) {
  if (count_ <= 0) {
    const int32_t packed = count_ < 0 ? DelimiterCount() : 0;
    // Each group holds position + 1 in 6 bits, so 0 marks an unused group and positions 0..62 fit.
    // Five groups use bits 0..29, and bit 31 makes count_ negative. For example, delimiters at 3
    // and then 10 give 0x80000000 | 4, then | (11 << 6).
    if (packed < kPackedMax && position < kPackedLimit) {
      const uint32_t field = count_ < 0 ? static_cast<uint32_t>(count_) : 0x80000000u;
      count_ = static_cast<int32_t>(field | (static_cast<uint32_t>(position + 1) << (6 * packed)));
      return;
    }
    // A sixth delimiter, or one at 63 or later, copies the packed positions into the array. From
    // then on count_ is the array size and stays non-negative.
    if (count_ < 0) {
      // Move the packed positions into the array.
      positions_.reserve(8);
      for (int32_t k = 0; k < packed; ++k) positions_.push_back(Position(k));
      count_ = packed;
    }
  }
  if (positions_.size() == positions_.capacity()) positions_.reserve(positions_.empty() ? 8 : positions_.size() * 2);
  positions_.push_back(position);
  ++count_;
}

int32_t TCommaList::DelimiterCount() const {
  if (count_ >= 0) return count_;
  int32_t n = 0;
  while (n < kPackedMax && ((static_cast<uint32_t>(count_) >> (6 * n)) & 63) != 0) ++n;
  return n;
}

int32_t TCommaList::Position(int32_t k) const {
  if (count_ >= 0) return positions_[static_cast<size_t>(k)];
  return static_cast<int32_t>((static_cast<uint32_t>(count_) >> (6 * k)) & 63) - 1;
}

int32_t TCommaList::Count() const { return text_.IsEmpty() ? 0 : DelimiterCount() + 1; }

bool TCommaList::GetRange(int32_t index, int32_t& start, int32_t& length) const {
  const int32_t count = Count();
  if (index < 0 || index >= count) return false;
  // Item k runs from just past delimiter k - 1 up to delimiter k, or to the end of the text for
  // the last item. For example, "ab,c" has its delimiter at 2, giving (0, 2) and (3, 1).
  start = index == 0 ? 0 : Position(index - 1) + 1;
  const int32_t end = index == count - 1 ? text_.Length() : Position(index);
  length = end - start;
  return true;
}

std::u16string TCommaList::GetWide(int32_t index) const {
  int32_t start, length;
  return GetRange(index, start, length) ? text_.ToWide(start, length) : std::u16string();
}

TByteString TCommaList::GetByteString(int32_t index) const {
  int32_t start, length;
  return GetRange(index, start, length) ? text_.Sub(start, length) : TByteString();
}

int32_t TCommaList::GetInt(int32_t index, int32_t def) const {
  int32_t start, length;
  return GetRange(index, start, length) ? text_.ToIntDef(def, start, length) : def;
}

double TCommaList::GetFloat(int32_t index, double def) const {
  int32_t start, length;
  return GetRange(index, start, length) ? text_.ToFloatDef(def, start, length) : def;
}

// ---- TPListParser --------------------------------------------------------------------------

void TPListParser::AddName(const TByteString& name, int32_t slot) {
  KAV_ASSERT(slots_.empty() || slot > slots_.back(), "TPListParser.AddName slots must increase");
  names_.push_back(name);
  slots_.push_back(slot);
}

void TPListParser::Parse(std::vector<TByteString>& values, const TByteString& text, char pairDelimiter,
                         char nameDelimiter) const {
  values.assign(slots_.empty() ? 0 : static_cast<size_t>(slots_.back()) + 1, TByteString());
  size_t next = 0;
  int32_t pairStart = 0;
  while (pairStart <= text.Length() && next < names_.size()) {
    int32_t pairEnd = pairStart;
    while (pairEnd < text.Length() && text.GetByte(pairEnd) != static_cast<uint8_t>(pairDelimiter)) ++pairEnd;
    int32_t split = pairStart;
    while (split < pairEnd && text.GetByte(split) != static_cast<uint8_t>(nameDelimiter)) ++split;
    int32_t nameStart = pairStart, nameLength = split - pairStart;
    int32_t valueStart = split < pairEnd ? split + 1 : pairEnd, valueLength = pairEnd - valueStart;
    TrimRange(text, nameStart, nameLength);
    TrimRange(text, valueStart, valueLength);
    // Only an empty last pair is skipped, as after a trailing delimiter or for an empty text. An
    // empty pair in the middle is matched as an empty name.
    if (nameLength > 0 || pairEnd < text.Length()) {
      while (next < names_.size() && names_[next].CompareTextRange(text, nameStart, nameLength) != 0) ++next;
      // A name not found among the remaining ones ends the parse. Names passed over keep empty
      // values and the search never goes back, so with names a, b, c the text "c=3;a=1" fills c
      // and then stops.
      if (next == names_.size()) return;
      values[static_cast<size_t>(slots_[next])] = text.Sub(valueStart, valueLength);
      ++next;
    }
    pairStart = pairEnd + 1;
  }
}
