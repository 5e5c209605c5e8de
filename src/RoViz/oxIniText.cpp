#include "RoViz/oxIniText.h"

#include "RoViz/oxNumbers.h"
#include "RoViz/oxUTF8.h"

// The name hash and comparison are interim ASCII-only forms until the byte-string unit lands.
namespace ini_text {

std::string ToUtf8(std::u16string_view text) {
  std::string out(Utf8LengthOfWide(text.data(), text.size()), '\0');
  out.resize(EncodeWideToUtf8(text.data(), text.size(), out.data()));
  return out;
}

std::u16string ToWide(std::string_view bytes) { return Utf8BytesToWide(bytes.data(), bytes.size()); }

namespace {
uint8_t Lower(uint8_t b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; }
}  // namespace

uint32_t HashName(std::string_view bytes) {
  uint32_t h = 0;
  for (unsigned char b : bytes) {
    uint32_t s = h + Lower(b);
    h = s - ((s << 13) | (s >> 19));
  }
  return h;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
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
