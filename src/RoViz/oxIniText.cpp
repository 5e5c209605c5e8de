#include "RoViz/oxIniText.h"

#include <charconv>
#include <cstdlib>

#include "platform/kernel/textconv.h"

// Interim forms until the byte-string unit lands: ASCII-only case folding, plain number
// parsing. Replaced by forwarding calls.
namespace ini_text {

std::string ToUtf8(std::u16string_view text) { return win::Utf16ToUtf8(std::u16string(text)); }
std::u16string ToWide(std::string_view bytes) { return win::Utf8ToUtf16(std::string(bytes)); }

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
  int32_t v = 0;
  if (!bytes.empty() && bytes[0] == '+') bytes.remove_prefix(1);
  auto r = std::from_chars(bytes.data(), bytes.data() + bytes.size(), v);
  return bytes.empty() || r.ec != std::errc() || r.ptr != bytes.data() + bytes.size() ? fallback : v;
}

int64_t ToInt64Def(std::string_view bytes, int64_t fallback) {
  int64_t v = 0;
  if (!bytes.empty() && bytes[0] == '+') bytes.remove_prefix(1);
  auto r = std::from_chars(bytes.data(), bytes.data() + bytes.size(), v);
  return bytes.empty() || r.ec != std::errc() || r.ptr != bytes.data() + bytes.size() ? fallback : v;
}

double ToFloatDef(std::string_view bytes, double fallback) {
  double v = 0;
  auto r = std::from_chars(bytes.data(), bytes.data() + bytes.size(), v);
  return bytes.empty() || r.ec != std::errc() || r.ptr != bytes.data() + bytes.size() ? fallback : v;
}

}  // namespace ini_text
