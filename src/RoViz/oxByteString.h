// TByteString: shared, immutable UTF-8 bytes looked at in place (compared, hashed, converted
// and parsed by range without building wide strings); TByteStringBuilder: a growable buffer
// that inserts anywhere and hands its bytes over to a byte string.
//
// Ranges are (start, count) with 0-based starts; a count is cut to the bytes available and
// never negative. Assignment shares the storage; nothing mutates stored bytes.
//
// Malformed UTF-8 inside comparisons and hashes is decoded leniently (see oxByteStringUtils);
// ToWide replaces it with U+FFFD and reports it on the debug output.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "RoViz/oxTextUtils.h"

using TByteSet = std::bitset<256>;

class TByteString {
 public:
  TByteString() = default;
  explicit TByteString(std::string bytes);
  TByteString(const char* text) : TByteString(std::string(text)) {}

  // UTF-8 of text[start, start + count) (1-based start, below 1 counts as 1).
  static TByteString FromWide(const std::u16string& text, int32_t start = 1, int32_t count = INT32_MAX);
  // Shares an existing byte array; nothing is copied.
  static TByteString FromBytes(std::shared_ptr<const std::string> bytes);
  std::u16string ToWide(int32_t start = 0, int32_t count = INT32_MAX) const;

  void Assign(const TByteString& other) { data_ = other.data_; }
  int32_t Length() const { return data_ ? static_cast<int32_t>(data_->size()) : 0; }
  bool IsEmpty() const { return Length() == 0; }
  // Unchecked: 0 <= i < Length.
  uint8_t GetByte(int32_t i) const { return static_cast<uint8_t>((*data_)[static_cast<size_t>(i)]); }
  const uint8_t* Bytes() const { return data_ ? reinterpret_cast<const uint8_t*>(data_->data()) : nullptr; }
  std::string_view View() const { return data_ ? std::string_view(*data_) : std::string_view(); }
  // The clamped range (start, count).
  std::string_view Slice(int32_t start, int32_t count) const;
  std::string Str() const { return std::string(View()); }
  // Whether both share one storage.
  bool SharesWith(const TByteString& other) const { return data_ && data_ == other.data_; }

  // The count cut to the bytes available from start (a negative start counts as 0), >= 0.
  int32_t ClampCount(int32_t start, int32_t count) const;
  // out := the range; shared when the whole string is taken and no copy is forced.
  void Copy(int32_t start, int32_t count, TByteString& out, bool forceCopy = false) const;
  TByteString Sub(int32_t start, int32_t count) const {
    TByteString out;
    Copy(start, count, out);
    return out;
  }
  // Copies min(count, bufferHigh + 1 - bufferStart, bytes from start) bytes into
  // buffer[bufferStart..]; the bytes copied, 0 when that is below 1.
  int32_t CopyTo(int32_t start, int32_t count, uint8_t* buffer, int32_t bufferStart, int32_t bufferHigh) const;

  // Byte-exact equality of this string with other[start, start + count).
  bool EqualsRange(const TByteString& other, int32_t start, int32_t count) const;
  // Byte-exact equality with buffer[start, start + count) of a buffer whose last index is
  // bufferHigh (a negative start counts as 0, past the end as the end; a negative count as 0).
  bool EqualsBytes(const uint8_t* buffer, int32_t bufferHigh, int32_t count, int32_t start) const;

  // The first index from start (>= 0) whose byte is in / not in the set; Length when none.
  int32_t ScanToSet(int32_t start, const TByteSet& set) const;
  int32_t SkipSet(int32_t start, const TByteSet& set) const;

  // Code-point comparisons: this string against other[start, start + count), against the wide
  // text[start, start + count) (1-based), or this string's range against a wide range. The
  // Text forms fold case. 0 when equal; otherwise the difference of the first differing code
  // points (kept in 32 bits with its sign), or +1/-1 for the longer side when one runs out.
  int32_t CompareRange(const TByteString& other, int32_t start, int32_t count) const;
  int32_t CompareTextRange(const TByteString& other, int32_t start, int32_t count) const;
  int32_t CompareW(const std::u16string& text, int32_t start, int32_t count) const;
  int32_t CompareTextW(const std::u16string& text, int32_t start, int32_t count) const;
  int32_t CompareTextRangeW(int32_t start, int32_t count, const std::u16string& text, int32_t textStart,
                            int32_t textCount) const;

  // Case-sensitive hash of the range's code points; HashNoCase equals HashNameW of the text.
  uint32_t Hash(int32_t start = 0, int32_t count = INT32_MAX) const;
  uint32_t HashNoCase(int32_t start = 0, int32_t count = INT32_MAX) const;

  // Number parsers over a range (oxNumbers): the default on malformed text.
  int32_t ToInt(int32_t start = 0, int32_t count = INT32_MAX) const { return ToIntDef(0, start, count); }
  int32_t ToIntDef(int32_t def, int32_t start = 0, int32_t count = INT32_MAX) const;
  int64_t ToInt64Def(int64_t def, int32_t start = 0, int32_t count = INT32_MAX) const;
  double ToFloatDef(double def, int32_t start = 0, int32_t count = INT32_MAX) const;
  uint32_t HexToIntDef(uint32_t def, int32_t start = 0, int32_t count = INT32_MAX) const;
  // True only for the single character "1".
  bool ToBool(int32_t start = 0, int32_t count = INT32_MAX) const;

  static TByteString GuidToByteString(const TGUID& guid);

  bool operator==(const TByteString& other) const { return View() == other.View(); }

 private:
  // The clamped range as a pointer and size.
  void Range(int32_t start, int32_t count, const uint8_t*& data, size_t& size) const;

  std::shared_ptr<const std::string> data_;
};

class TByteStringBuilder {
 public:
  // The written length; 0 for a builder without a buffer.
  int32_t Length() const { return length_; }
  // The allocated size.
  int32_t Capacity() const { return static_cast<int32_t>(buffer_.size()); }
  const char* Data() const { return buffer_.data(); }

  // Opens a gap of count bytes at position (compared unsigned with the length, so negative
  // and past-the-end positions mean the end) and returns where it starts. The fill byte
  // (0..255) fills the gap; any other fill leaves it for the caller. The first allocation is
  // max(count, 16) bytes; later growth doubles.
  int32_t InsertGap(int32_t position, int32_t count, int32_t fill);

  // Each inserts at a position (bytes from there move up; past the end appends) and returns
  // where it wrote.
  int32_t AddBytes(int32_t position, const TByteString& source, int32_t count, int32_t start);
  int32_t AddBuffer(int32_t position, const uint8_t* buffer, int32_t count, int32_t start, int32_t bufferHigh);
  // text[start, start + count) with a 1-based start.
  int32_t AddWide(int32_t position, const std::u16string& text, int32_t count, int32_t start);
  int32_t AddInt(int32_t position, int32_t value);
  int32_t AddInt64(int32_t position, int64_t value);
  // The trimmed fixed-notation text of oxNumbers' TrimmedFloatText.
  int32_t AddFloat(int32_t position, int32_t decimals, double value);
  int32_t AddGuid(int32_t position, const TGUID& guid);

  // Hands the written bytes over and leaves the builder empty, without a buffer.
  TByteString ToByteString();

 private:
  int32_t AddRaw(int32_t position, const char* data, size_t count);

  std::string buffer_;
  int32_t length_ = 0;
};
