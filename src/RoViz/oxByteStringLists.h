// Line scanning, delimiter lists and the name/value list parser over byte strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/oxByteString.h"

// The length of the line that starts at start (up to CR or LF); false when start is past the
// end.
bool FirstLine(const TByteString& text, int32_t start, int32_t& length);
// Steps over the line break after the line (start, length) - CR, LF, CR LF and LF CR each
// count as one - and measures the next line; false at the end.
bool NextLine(const TByteString& text, int32_t& start, int32_t& length);

// A byte string cut at a delimiter byte. The positions of the delimiters are found once; up to
// five positions below 63 are kept packed in the count field, more go to an array.
class TCommaList {
 public:
  void Init(const TByteString& text, char delimiter);
  // The text is UTF-8 encoded first.
  void InitW(const std::u16string& text, char delimiter);

  // Delimiters + 1; 0 for an empty text.
  int32_t Count() const;
  // The range of item index; false when out of range or the text is empty.
  bool GetRange(int32_t index, int32_t& start, int32_t& length) const;
  std::u16string GetWide(int32_t index) const;
  TByteString GetByteString(int32_t index) const;
  int32_t GetInt(int32_t index, int32_t def) const;
  double GetFloat(int32_t index, double def) const;

  const TByteString& Text() const { return text_; }

 private:
  static constexpr int32_t kPackedMax = 5;
  static constexpr int32_t kPackedLimit = 63;

  void AddPosition(int32_t position);
  int32_t DelimiterCount() const;
  int32_t Position(int32_t k) const;

  TByteString text_;
  char delimiter_ = ',';
  // Negative: bit 31 set and up to five positions + 1 in 6-bit groups (group k at bits 6k).
  // Otherwise the number of positions in positions_.
  int32_t count_ = 0;
  std::vector<int32_t> positions_;
};

// Parses "name=value;name=value" lists into slots by registered names.
class TPListParser {
 public:
  // Registers a name for an output slot; slots must increase (assertion).
  void AddName(const TByteString& name, int32_t slot);
  // values gets one empty entry per slot; each pair of the text (cut at pairDelimiter) is split
  // at nameDelimiter, name and value trimmed of bytes up to 32, and the name matched without
  // case against the registered names, moving only forward; an unknown name ends the parse.
  void Parse(std::vector<TByteString>& values, const TByteString& text, char pairDelimiter, char nameDelimiter) const;

 private:
  std::vector<TByteString> names_;
  std::vector<int32_t> slots_;
};
