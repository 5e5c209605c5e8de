/*
 * Immutable UTF-8 byte strings whose bytes are shared through a pointer to const, plus a growable
 * builder. Byte ranges are 0-based (start, count) and clamped by Range and ClampCount, and wide
 * ranges are 1-based and clamped by WideRange, so out-of-range requests shrink rather than fail.
 * Comparisons decode both sides to code points, leniently on the byte side, and can fold them
 * first. The builder opens a gap at any position, doubles its buffer as needed and finally hands
 * its bytes to a TByteString, leaving itself empty.
 */
#include "RoViz/oxByteString.h"

#include <algorithm>
#include <cstring>

#include "RoViz/Win32/SysAssert.h"
#include "RoViz/oxByteStringUtils.h"
#include "RoViz/oxNumbers.h"
#include "RoViz/oxUTF8.h"

namespace {

// The largest builder; a larger request is a programming error, never data.
constexpr int64_t kMaxBuilderSize = 0x7FFFFFFF;

// 1-based (start, count) of a wide text to a 0-based pointer range.
void WideRange(const std::u16string& text, int32_t start, int32_t count, const char16_t*& data, size_t& size) {
  // A start below 1 counts as 1, and a count below 1 gives an empty range. Example: a 5-unit text
  // with start 4 and count 10 gives from 3 and size 2.
  const size_t from = std::min(static_cast<size_t>(std::max<int32_t>(start, 1) - 1), text.size());
  data = text.data() + from;
  size = count < 1 ? 0 : std::min(static_cast<size_t>(count), text.size() - from);
}

int32_t NextWideCodePoint(const char16_t*& p, const char16_t* end) {
  int32_t c = *p++;
  // A high surrogate followed by a low one joins into a single code point, so D83D DE00 gives
  // 0x1F600. An unpaired surrogate is returned as it stands.
  if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) c = ((c - 0xD800) << 10) + (*p++ - 0xDC00) + 0x10000;
  return c;
}

// Walks two code-point sources in step; 0, the first difference, or +1/-1 for the longer.
template <class NextA, class NextB>
int32_t CompareCodePoints(NextA nextA, NextB nextB, bool fold) {
  for (;;) {
    int32_t a, b;
    const bool hasA = nextA(a);
    const bool hasB = nextB(b);
    // The side that still has code points when the other ends is greater, so "ab" against "a"
    // gives 1.
    if (!hasA || !hasB) return hasA ? 1 : hasB ? -1 : 0;
    if (fold) {
      a = FoldForCompare(a);
      b = FoldForCompare(b);
    }
    if (a != b) return ClampDifference(static_cast<int64_t>(a) - b);
  }
}

struct ByteSource {
  const uint8_t* data;
  size_t size;
  size_t i = 0;
  bool operator()(int32_t& c) {
    if (i >= size) return false;
    // Advances i past one UTF-8 sequence; it is only called while bytes remain.
    c = DecodeUtf8Lenient(data, size, i);
    return true;
  }
};

struct WideSource {
  const char16_t* p;
  const char16_t* end;
  bool operator()(int32_t& c) {
    if (p >= end) return false;
    c = NextWideCodePoint(p, end);
    return true;
  }
};

}  // namespace

// ---- TByteString ---------------------------------------------------------------------------

TByteString::TByteString(std::string bytes) {
  // An empty input leaves data_ null, so empty strings hold no allocation.
  if (!bytes.empty()) data_ = std::make_shared<const std::string>(std::move(bytes));
}

TByteString TByteString::FromWide(const std::u16string& text, int32_t start, int32_t count) {
  return TByteString(WideToUtf8Range(text, start, count));
}

TByteString TByteString::FromBytes(std::shared_ptr<const std::string> bytes) {
  TByteString out;
  if (bytes && !bytes->empty()) out.data_ = std::move(bytes);
  return out;
}

std::u16string TByteString::ToWide(int32_t start, int32_t count) const {
  const uint8_t* data;
  size_t size;
  Range(start, count, data, size);
  return Utf8BytesToWide(reinterpret_cast<const char*>(data), size);
}

int32_t TByteString::ClampCount(int32_t start, int32_t count) const {
  const int32_t from = std::max(start, 0);
  // A negative start counts as 0, and the count is clamped to what is left. Example: length 5,
  // start 3 and count 10 give 2; a start past the end gives 0.
  const int32_t available = std::max(Length() - from, 0);
  return std::clamp(count, 0, available);
}

void TByteString::Range(int32_t start, int32_t count, const uint8_t*& data, size_t& size) const {
  const int32_t from = std::min(std::max(start, 0), Length());
  size = static_cast<size_t>(ClampCount(from, count));
  // Without bytes, data points at a static empty literal, so callers never get a null pointer even
  // when size is 0.
  data = Bytes() ? Bytes() + from : reinterpret_cast<const uint8_t*>("");
}

void TByteString::Copy(int32_t start, int32_t count, TByteString& out, bool forceCopy) const {
  const uint8_t* data;
  size_t size;
  Range(start, count, data, size);
  if (size == 0) {
    out = TByteString();
  } else if (!forceCopy && size == static_cast<size_t>(Length())) {
    out.data_ = data_;
  } else {
    out = TByteString(std::string(reinterpret_cast<const char*>(data), size));
  }
}

int32_t TByteString::CopyTo(int32_t start, int32_t count, uint8_t* buffer, int32_t bufferStart, int32_t bufferHigh) const {
  const uint8_t* data;
  size_t size;
  Range(start, count, data, size);
  bufferStart = std::max(bufferStart, 0);
  // bufferHigh is the last usable index. Example: bufferHigh 9 and bufferStart 4 leave room for 6
  // bytes.
  const int64_t room = static_cast<int64_t>(bufferHigh) + 1 - bufferStart;
  const int64_t n = std::min<int64_t>(room, static_cast<int64_t>(size));
  if (n < 1) return 0;
  std::memcpy(buffer + bufferStart, data, static_cast<size_t>(n));
  return static_cast<int32_t>(n);
}

bool TByteString::EqualsRange(const TByteString& other, int32_t start, int32_t count) const {
  // When both strings hold the same shared bytes, the range matches only if it starts at 0 and
  // covers the whole length.
  if (SharesWith(other)) return start <= 0 && count >= Length();
  return EqualsBytes(other.Bytes(), other.Length() - 1, count, start);
}

bool TByteString::EqualsBytes(const uint8_t* buffer, int32_t bufferHigh, int32_t count, int32_t start) const {
  const int64_t length = static_cast<int64_t>(bufferHigh) + 1;
  // The buffer range is clamped to bufferHigh + 1 bytes. Equality then needs the clamped count to
  // equal this string's length exactly before any bytes are compared.
  const int64_t from = std::clamp<int64_t>(start, 0, std::max<int64_t>(length, 0));
  const int64_t n = std::min<int64_t>(std::max(count, 0), std::max<int64_t>(length - from, 0));
  if (n != Length()) return false;
  return n == 0 || std::memcmp(buffer + from, Bytes(), static_cast<size_t>(n)) == 0;
}

int32_t TByteString::ScanToSet(int32_t start, const TByteSet& set) const {
  int32_t i = std::max(start, 0);
  while (i < Length() && !set.test(GetByte(i))) ++i;
  // Returns Length when no byte of the set occurs from start onward.
  return std::min(i, Length());
}

int32_t TByteString::SkipSet(int32_t start, const TByteSet& set) const {
  int32_t i = std::max(start, 0);
  while (i < Length() && set.test(GetByte(i))) ++i;
  return std::min(i, Length());
}

int32_t TByteString::CompareRange(const TByteString& other, int32_t start, int32_t count) const {
  const uint8_t* data;
  size_t size;
  other.Range(start, count, data, size);
  // Compares all of this string with the clamped range of other, by code point and without
  // folding.
  return CompareCodePoints(ByteSource{Bytes(), static_cast<size_t>(Length())}, ByteSource{data, size}, false);
}

int32_t TByteString::CompareTextRange(const TByteString& other, int32_t start, int32_t count) const {
  const uint8_t* data;
  size_t size;
  other.Range(start, count, data, size);
  return CompareCodePoints(ByteSource{Bytes(), static_cast<size_t>(Length())}, ByteSource{data, size}, true);
}

int32_t TByteString::CompareW(const std::u16string& text, int32_t start, int32_t count) const {
  const char16_t* wide;
  size_t n;
  WideRange(text, start, count, wide, n);
  return CompareCodePoints(ByteSource{Bytes(), static_cast<size_t>(Length())}, WideSource{wide, wide + n}, false);
}

int32_t TByteString::CompareTextW(const std::u16string& text, int32_t start, int32_t count) const {
  return CompareTextRangeW(0, Length(), text, start, count);
}

int32_t TByteString::CompareTextRangeW(int32_t start, int32_t count, const std::u16string& text, int32_t textStart,
                                       int32_t textCount) const {
  const uint8_t* data;
  size_t size;
  Range(start, count, data, size);
  const char16_t* wide;
  size_t n;
  WideRange(text, textStart, textCount, wide, n);
  return CompareCodePoints(ByteSource{data, size}, WideSource{wide, wide + n}, true);
}

uint32_t TByteString::Hash(int32_t start, int32_t count) const {
  const uint8_t* data;
  size_t size;
  Range(start, count, data, size);
  return HashBytes(data, size);
}

uint32_t TByteString::HashNoCase(int32_t start, int32_t count) const {
  const uint8_t* data;
  size_t size;
  Range(start, count, data, size);
  return HashNameBytes(data, size);
}

// The view points into the shared buffer or the static literal, so it stays valid only while that
// data lives.
std::string_view TByteString::Slice(int32_t start, int32_t count) const {
  const uint8_t* data;
  size_t size;
  Range(start, count, data, size);
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

int32_t TByteString::ToIntDef(int32_t def, int32_t start, int32_t count) const {
  const std::string_view range = Slice(start, count);
  return ParseInt32(range.data(), range.size(), def);
}

int64_t TByteString::ToInt64Def(int64_t def, int32_t start, int32_t count) const {
  const std::string_view range = Slice(start, count);
  return ParseInt64(range.data(), range.size(), def);
}

double TByteString::ToFloatDef(double def, int32_t start, int32_t count) const {
  const std::string_view range = Slice(start, count);
  return ParseFloat(range.data(), range.size(), def);
}

uint32_t TByteString::HexToIntDef(uint32_t def, int32_t start, int32_t count) const {
  const std::string_view range = Slice(start, count);
  return ParseHex32(range.data(), range.size(), def);
}

// Only the exact slice "1" is true; "true", "01" and an empty slice are false.
bool TByteString::ToBool(int32_t start, int32_t count) const { return Slice(start, count) == "1"; }

TByteString TByteString::GuidToByteString(const TGUID& guid) { return TByteString(GUIDToAnsi(guid)); }

// ---- TByteStringBuilder ----------------------------------------------------------------------

int32_t TByteStringBuilder::InsertGap(int32_t position, int32_t count, int32_t fill) {
  // The first insertion ignores position and allocates at least 16 bytes. A count below 1 leaves
  // the builder empty.
  if (buffer_.empty()) {
    if (count < 1) return 0;
    buffer_.assign(static_cast<size_t>(std::max(count, 16)), '\0');
    length_ = count;
    // A fill outside 0..255, such as the -1 that AddRaw passes, leaves the gap for the caller to
    // write.
    if (fill >= 0 && fill <= 255) std::memset(buffer_.data(), fill, static_cast<size_t>(count));
    return 0;
  }
  // The unsigned comparison sends a negative position, as well as one past the end, to the end.
  if (static_cast<uint32_t>(position) > static_cast<uint32_t>(length_)) position = length_;
  if (count < 1) return position;
  const int64_t needed = static_cast<int64_t>(length_) + count;
  KAV_ASSERT(needed <= kMaxBuilderSize, "TByteStringBuilder.InsertGap size out of range");
  if (needed > static_cast<int64_t>(buffer_.size())) {
    int64_t size = static_cast<int64_t>(buffer_.size());
    while (size < needed) size *= 2;
    buffer_.resize(static_cast<size_t>(std::min(size, kMaxBuilderSize)), '\0');
  }
  char* at = buffer_.data() + position;
  // Shifts the tail right by count first, so bytes after position survive an insertion in the
  // middle.
  std::memmove(at + count, at, static_cast<size_t>(length_ - position));
  length_ += count;
  if (fill >= 0 && fill <= 255) std::memset(at, fill, static_cast<size_t>(count));
  return position;
}

int32_t TByteStringBuilder::AddRaw(int32_t position, const char* data, size_t count) {
  const int32_t at = InsertGap(position, static_cast<int32_t>(count), -1);
  if (count > 0) std::memcpy(buffer_.data() + at, data, count);
  return at;
}

int32_t TByteStringBuilder::AddBytes(int32_t position, const TByteString& source, int32_t count, int32_t start) {
  const int32_t n = source.ClampCount(start, count);
  // Reads from max(start, 0), matching ClampCount; with nothing to copy, no pointer into source is
  // formed.
  const uint8_t* data = n > 0 ? source.Bytes() + std::max(start, 0) : nullptr;
  return AddRaw(position, reinterpret_cast<const char*>(data), static_cast<size_t>(n));
}

int32_t TByteStringBuilder::AddBuffer(int32_t position, const uint8_t* buffer, int32_t count, int32_t start,
                                      int32_t bufferHigh) {
  start = std::max(start, 0);
  // Takes at most the bytes from start up to bufferHigh. Example: bufferHigh 9, start 7 and count
  // 5 insert 3 bytes.
  const int64_t n = std::clamp<int64_t>(count, 0, std::max<int64_t>(static_cast<int64_t>(bufferHigh) + 1 - start, 0));
  return AddRaw(position, reinterpret_cast<const char*>(buffer + (n > 0 ? start : 0)), static_cast<size_t>(n));
}

int32_t TByteStringBuilder::AddWide(int32_t position, const std::u16string& text, int32_t count, int32_t start) {
  const char16_t* wide;
  size_t n;
  WideRange(text, start, count, wide, n);
  // Measured first so a gap of exactly the UTF-8 size is opened, then encoded straight into it.
  const size_t bytes = Utf8LengthOfWide(wide, n);
  const int32_t at = InsertGap(position, static_cast<int32_t>(bytes), -1);
  if (bytes > 0) {
    const size_t written = EncodeWideToUtf8(wide, n, buffer_.data() + at);
    KAV_ASSERT(written == bytes, "TByteStringBuilder.AddWide length mismatch");
  }
  return at;
}

int32_t TByteStringBuilder::AddInt(int32_t position, int32_t value) {
  char digits[16];
  // The result of WriteDecimal32 is used as the byte count to insert.
  return AddRaw(position, digits, WriteDecimal32(value, digits));
}

int32_t TByteStringBuilder::AddInt64(int32_t position, int64_t value) {
  char digits[24];
  return AddRaw(position, digits, WriteDecimal64(value, digits));
}

int32_t TByteStringBuilder::AddFloat(int32_t position, int32_t decimals, double value) {
  const std::string text = TrimmedFloatText(value, decimals);
  return AddRaw(position, text.data(), text.size());
}

int32_t TByteStringBuilder::AddGuid(int32_t position, const TGUID& guid) {
  const std::u16string text = GUIDToString(guid);
  return AddWide(position, text, static_cast<int32_t>(text.size()), 1);
}

TByteString TByteStringBuilder::ToByteString() {
  // Trims the buffer to the used length and moves it into the result. The builder ends empty and
  // can be reused; an empty builder yields an empty string.
  buffer_.resize(static_cast<size_t>(length_));
  TByteString out(std::move(buffer_));
  buffer_ = std::string();
  length_ = 0;
  return out;
}
