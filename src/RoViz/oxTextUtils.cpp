#include "RoViz/oxTextUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "RoViz/oxNumbers.h"
#include "RoViz/oxUTF8.h"

namespace {

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The 0-based bounds of a 1-based (start, count) range of a text of the given length.
void RangeBounds(size_t length, int32_t start, int32_t count, size_t& from, size_t& n) {
  from = static_cast<size_t>(std::max<int32_t>(start, 1) - 1);
  if (count < 1 || from >= length) {
    from = std::min(from, length);
    n = 0;
    return;
  }
  n = std::min(static_cast<size_t>(count), length - from);
}

}  // namespace

std::u16string IntToStr(int32_t value) {
  char buffer[16];
  return Widen(std::string(buffer, WriteDecimal32(value, buffer)));
}

std::u16string IntToHex(int64_t value, int32_t digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*llX", std::clamp(digits, 0, 16),
                static_cast<unsigned long long>(value));
  return Widen(buffer);
}

std::u16string IntToStrPadded(int32_t value, int32_t width, char16_t pad) {
  std::u16string text = IntToStr(value);
  if (width > 0 && text.size() < static_cast<size_t>(width)) text.insert(0, static_cast<size_t>(width) - text.size(), pad);
  return text;
}

std::u16string FloatToStrTrimmed(double value, int32_t decimals) {
  if (std::isfinite(value) && std::fabs(value) >= 1e15) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.14E", value);
    // Three exponent digits, as the system writes them.
    std::string text = buffer;
    const size_t e = text.find('E');
    std::string exponent = text.substr(e + 2);
    while (exponent.size() < 3) exponent.insert(0, "0");
    return Widen(text.substr(0, e + 2) + exponent);
  }
  std::string text = FixedFloatText(value, std::max(decimals, 0));
  if (decimals > 0 && text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return Widen(text);
}

int32_t StrToInt(const std::u16string& text) {
  int32_t value;
  if (!TryParseInt32(text.data(), text.size(), value)) {
    std::string message = "\"%1\" is not a valid integer value";
    message.replace(message.find("%1"), 2, WideToUtf8(text));
    throw EConvertError(message);
  }
  return value;
}

int32_t StrToIntDef(const std::u16string& text, int32_t def) { return ParseInt32(text.data(), text.size(), def); }

bool HexToIntRange(const std::u16string& text, int32_t start, int32_t count, uint32_t& value) {
  value = 0;
  size_t from, n;
  RangeBounds(text.size(), start, count, from, n);
  for (size_t i = from; i < from + n; ++i) {
    const char16_t c = text[i];
    uint32_t digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else return false;
    value = (value << 4) | digit;
  }
  return true;
}

bool HexToIntRange(const std::u16string& text, int32_t start, int32_t count, uint16_t& value) {
  uint32_t full;
  const bool ok = HexToIntRange(text, start, count, full);
  value = static_cast<uint16_t>(full);
  return ok;
}

bool HexToIntRange(const std::u16string& text, int32_t start, int32_t count, uint8_t& value) {
  uint32_t full;
  const bool ok = HexToIntRange(text, start, count, full);
  value = static_cast<uint8_t>(full);
  return ok;
}
