/*
 * Converts between UTF-16 strings and UTF-8 bytes. Encoding runs in two passes: Utf8LengthOfWide
 * sizes the output and EncodeWideToUtf8 fills it, so the two must agree on the byte count of every
 * unit, because the wrappers size a std::string first and then encode into its buffer. Decoding
 * reads each lead byte through LeadLength, builds the code point from the continuation bytes, and
 * splits values above the BMP into surrogate pairs. It reports only the first undecodable
 * position. The range forms clamp their arguments and delegate to the whole-buffer forms.
 */
#include "RoViz/oxUTF8.h"

#include <algorithm>

#include "RoViz/Win32/SysAssert.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Sequence length of a lead byte; 0 for a byte that cannot start a sequence.
int LeadLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 0;
}

}  // namespace

size_t Utf8LengthOfWide(const char16_t* data, size_t count) {
  size_t length = 0;
  // Surrogate units fall in the 3-byte band, like any unit from U+0800 up, which keeps this count
  // equal to what EncodeWideToUtf8 writes.
  for (size_t i = 0; i < count; ++i) length += data[i] < 0x80 ? 1 : data[i] < 0x800 ? 2 : 3;
  return length;
}

size_t EncodeWideToUtf8(const char16_t* data, size_t count, char* out) {
  char* start = out;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t c = data[i];
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return static_cast<size_t>(out - start);
}

std::string WideToUtf8(const std::u16string& text) {
  std::string out(Utf8LengthOfWide(text.data(), text.size()), '\0');
  EncodeWideToUtf8(text.data(), text.size(), out.data());
  return out;
}

std::string WideToUtf8Range(const std::u16string& text, int32_t start, int32_t count) {
  // A start of 0 or less is treated as 1. For example, start 3 and count 2 on "abcde" give from 2
  // and n 2, which yields "cd".
  const size_t from = static_cast<size_t>(std::max<int32_t>(start, 1) - 1);
  if (count < 1 || from >= text.size()) return {};
  // The subtraction cannot wrap because the check above guarantees from < size.
  const size_t n = std::min(static_cast<size_t>(count), text.size() - from);
  std::string out(Utf8LengthOfWide(text.data() + from, n), '\0');
  EncodeWideToUtf8(text.data() + from, n, out.data());
  return out;
}

std::u16string Utf8BytesToWide(const char* data, size_t size) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  std::u16string out;
  out.reserve(size);
  // A value of size means no bad byte has been seen yet, so only the first bad position is kept
  // for the report.
  size_t firstBad = size;
  size_t i = 0;
  while (i < size) {
    const int length = LeadLength(bytes[i]);
    // A sequence that runs past the end takes all the remaining bytes. For that reason, i jumps to
    // size, and the whole tail becomes a single U+FFFD.
    if (length == 0 || size - i < static_cast<size_t>(length)) {
      if (firstBad == size) firstBad = i;
      out.push_back(kReplacement);
      i = length == 0 ? i + 1 : size;
      continue;
    }
    // The lead mask drops the length marker bits. For example, E2 82 AC gives 0x2, then 0x82, then
    // 0x20AC.
    uint32_t c = length == 1 ? bytes[i] : bytes[i] & (0x7F >> length);
    for (int k = 1; k < length; ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
    i += static_cast<size_t>(length);
    // Only leads F5 to F7 can reach this branch; F7 BF BF BF builds 0x1FFFFF. Because i has
    // already advanced, the sequence start is recovered by subtracting the length.
    if (c > 0x10FFFF) {
      if (firstBad == size) firstBad = i - static_cast<size_t>(length);
      out.push_back(kReplacement);
    } else if (c >= 0x10000) {
      // Example: 0x1F600 minus 0x10000 is 0xF600, which gives the high unit 0xD83D and the low
      // unit 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  if (firstBad != size) {
    DebugOutput("Invalid UTF8 Char at byte " + std::to_string(firstBad) + " of " +
                std::to_string(size) + ", replaced by U+FFFD");
  }
  return out;
}

std::u16string Utf8ToWide(const std::string& bytes) { return Utf8BytesToWide(bytes.data(), bytes.size()); }

std::u16string Utf8BytesToWide(const std::string& bytes, int32_t offset, int32_t count) {
  // A negative offset is treated as 0; the range is then clipped to the bytes that follow it.
  const size_t from = static_cast<size_t>(std::max<int32_t>(offset, 0));
  if (count < 1 || from >= bytes.size()) return {};
  return Utf8BytesToWide(bytes.data() + from, std::min(static_cast<size_t>(count), bytes.size() - from));
}

// The return value counts the extra units beyond first, so callers can add 1 to get the number of
// units written.
int32_t CodePointToUtf16(uint32_t codePoint, char16_t& first, char16_t& second) {
  KAV_ASSERT(codePoint <= 0x10FFFF, "Invalud Unicode Range");
  if (codePoint < 0x10000) {
    first = static_cast<char16_t>(codePoint);
    second = 0;
    return 0;
  }
  first = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
  second = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
  return 1;
}
