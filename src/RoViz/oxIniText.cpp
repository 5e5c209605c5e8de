/*
 * Thin adapters that pass string views on to the UTF-8, hashing and number routines as
 * pointer-and-length pairs, so the ini model calls each service in one form.
 */
#include "RoViz/oxIniText.h"

#include "RoViz/oxByteStringUtils.h"
#include "RoViz/oxNumbers.h"
#include "RoViz/oxUTF8.h"

namespace ini_text {

std::string ToUtf8(std::u16string_view text) {
  // Sizes the buffer to the UTF-8 length first, then trims it to the byte count the encoder
  // reports as written.
  std::string out(Utf8LengthOfWide(text.data(), text.size()), '\0');
  out.resize(EncodeWideToUtf8(text.data(), text.size(), out.data()));
  return out;
}

std::u16string ToWide(std::string_view bytes) { return Utf8BytesToWide(bytes.data(), bytes.size()); }

uint32_t HashName(std::string_view bytes) {
  return HashNameBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool SameName(std::string_view a, std::string_view b) {
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
  size_t i = 0;
  size_t j = 0;
  // Walks both names one code point at a time; the loop relies on DecodeUtf8Lenient advancing the
  // index it is given, so i and j move apart when the two encodings use different byte lengths.
  while (i < a.size() && j < b.size())
    if (FoldForCompare(DecodeUtf8Lenient(pa, a.size(), i)) != FoldForCompare(DecodeUtf8Lenient(pb, b.size(), j)))
      return false;
  // Equal only when both names ran out together, so a name that is a prefix of the other compares
  // unequal.
  return i == a.size() && j == b.size();
}

int32_t ToIntDef(std::string_view bytes, int32_t fallback) {
  return ParseInt32(bytes.data(), bytes.size(), fallback);
}

int64_t ToInt64Def(std::string_view bytes, int64_t fallback) {
  return ParseInt64(bytes.data(), bytes.size(), fallback);
}

double ToFloatDef(std::string_view bytes, double fallback) {
  return ParseFloat(bytes.data(), bytes.size(), fallback);
}

}  // namespace ini_text
