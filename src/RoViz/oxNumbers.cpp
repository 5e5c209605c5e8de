/*
 * Parses and writes number texts for byte ranges and UTF-16 ranges. SkipPrefix takes the blanks
 * and the sign for every parser. The integer templates gather an unsigned magnitude and apply the
 * sign only at the end, so the 32-bit negative limit can be one larger in magnitude than the
 * positive one. ParseFloat uses ParseInt32 for its exponent and PowerOfTen for the scaling.
 * FixedFloatText reads the decimal exponent from a 17-digit scientific form and from it chooses
 * short scientific text, zeros past the significant digits, or plain fixed text; TrimmedFloatText
 * then trims that result.
 */
#include "RoViz/oxNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "RoViz/Win32/SysAssert.h"

namespace {

// Above this value a further digit may overflow 32 bits (214748363 * 10 + 9 < 2^31).
constexpr uint32_t kSafe32 = 214748363;

template <class Char>
unsigned Unit(Char c) {
  // Going through the unsigned type keeps a byte of 128 or more from turning negative, so it can
  // only match an ASCII value it equals.
  return static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(c));
}

template <class Char>
bool IsDigit(Char c) {
  return Unit(c) >= '0' && Unit(c) <= '9';
}

// Skips the blanks and the sign; false when no byte is left after them.
template <class Char>
bool SkipPrefix(const Char* data, size_t count, size_t& i, bool& negative) {
  i = 0;
  negative = false;
  while (i < count && (Unit(data[i]) == 32 || Unit(data[i]) == 8)) ++i;
  if (i < count && (Unit(data[i]) == '+' || Unit(data[i]) == '-')) {
    negative = Unit(data[i]) == '-';
    ++i;
  }
  // False on an empty range or on one holding only blanks and a sign, such as " -", so every
  // parser rejects those.
  return i < count;
}

template <class Char>
bool TryParseInt32T(const Char* data, size_t count, int32_t& result) {
  size_t i;
  bool negative;
  if (!SkipPrefix(data, count, i, negative)) return false;
  uint32_t value = 0;
  for (; i < count; ++i) {
    if (!IsDigit(data[i])) return false;
    const uint32_t digit = Unit(data[i]) - '0';
    // Example "2147483647": after nine digits value is 214748364, above kSafe32, and the tenth
    // digit 7 is the last one, so the 64-bit check below gives 2147483647.
    if (value <= kSafe32) {
      value = value * 10 + digit;
      continue;
    }
    // Only a last digit may take the value past the 32-bit gathering.
    if (i + 1 != count) return false;
    const uint64_t wide = uint64_t{value} * 10 + digit;
    // "-2147483648" passes here with 2147483648, which becomes the int32 minimum through the
    // 64-bit negation.
    if (wide > (negative ? 2147483648u : 2147483647u)) return false;
    result = negative ? static_cast<int32_t>(-static_cast<int64_t>(wide)) : static_cast<int32_t>(wide);
    return true;
  }
  result = negative ? -static_cast<int32_t>(value) : static_cast<int32_t>(value);
  return true;
}

template <class Char>
int64_t ParseInt64T(const Char* data, size_t count, int64_t def) {
  size_t i;
  bool negative;
  if (!SkipPrefix(data, count, i, negative)) return def;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (; i < count; ++i) {
    if (!IsDigit(data[i])) return def;
    const uint64_t digit = Unit(data[i]) - '0';
    // Checked before multiplying, so the magnitude never exceeds 2^63 - 1: with value
    // 922337203685477580, digit 7 passes and digit 8 answers def.
    if (value > (kMax - digit) / 10) return def;
    value = value * 10 + digit;
  }
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

// 10^k in extended precision by repeated squaring.
long double PowerOfTen(uint64_t k) {
  long double result = 1.0L;
  long double square = 10.0L;
  while (k != 0) {
    if (k & 1) result *= square;
    k >>= 1;
    // The last squaring is skipped, so square never grows past the factor that is used. Example k
    // = 5 (binary 101): result takes 10, then 10^4, giving 10^5.
    if (k != 0) square *= square;
  }
  return result;
}

}  // namespace

bool TryParseInt32(const char* data, size_t count, int32_t& value) { return TryParseInt32T(data, count, value); }
bool TryParseInt32(const char16_t* data, size_t count, int32_t& value) { return TryParseInt32T(data, count, value); }
int32_t ParseInt32(const char* data, size_t count, int32_t def) {
  int32_t value;
  return TryParseInt32T(data, count, value) ? value : def;
}
int32_t ParseInt32(const char16_t* data, size_t count, int32_t def) {
  int32_t value;
  return TryParseInt32T(data, count, value) ? value : def;
}
int64_t ParseInt64(const char* data, size_t count, int64_t def) { return ParseInt64T(data, count, def); }
int64_t ParseInt64(const char16_t* data, size_t count, int64_t def) { return ParseInt64T(data, count, def); }

double ParseFloat(const char* data, size_t count, double def) {
  size_t i;
  bool negative;
  if (!SkipPrefix(data, count, i, negative)) return def;
  long double mantissa = 0.0L;
  int64_t fractionDigits = 0;
  bool seenPoint = false;
  // Digits before and after one point feed a single mantissa, and fractionDigits counts those
  // after it to become a negative exponent. The loop stops at the first other byte, which must
  // then be "E" or "e" with text after it.
  for (; i < count; ++i) {
    const char c = data[i];
    if (c == '.') {
      if (seenPoint) return def;
      seenPoint = true;
    } else if (IsDigit(c)) {
      mantissa = mantissa * 10.0L + static_cast<long double>(c - '0');
      if (seenPoint) ++fractionDigits;
    } else {
      break;
    }
  }
  int64_t exponent = -fractionDigits;
  if (i < count) {
    if ((data[i] != 'E' && data[i] != 'e') || i + 1 == count) return def;
    // The default 2147483647 marks failure, so a written exponent of exactly that value is
    // rejected too. Example "1.25e2": mantissa 125, fractionDigits 2, exponent -2 + 2 = 0, result
    // 125.
    const int32_t written = ParseInt32(data + i + 1, count - i - 1, 2147483647);
    if (written == 2147483647) return def;
    // On 64 bits: a written exponent near -2^31 minus the fraction digits must not wrap.
    exponent += written;
  }
  long double result = mantissa;
  if (mantissa != 0.0L && exponent != 0) {
    const uint64_t magnitude = exponent < 0 ? static_cast<uint64_t>(-exponent) : static_cast<uint64_t>(exponent);
    const long double power = PowerOfTen(magnitude);
    result = exponent > 0 ? mantissa * power : mantissa * (1.0L / power);
  }
  const double rounded = static_cast<double>(result);
  // The sign is applied after rounding, so a value and its negation round to the same magnitude.
  return negative ? -rounded : rounded;
}

uint32_t ParseHex32(const char* data, size_t count, uint32_t def) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    const unsigned c = Unit(data[i]);
    unsigned digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return def;
    // Each shift drops the top nibble, so only the last eight digits survive; any other byte
    // answers def.
    value = (value << 4) | digit;
  }
  return value;
}

std::string FixedFloatText(double value, int32_t decimals) {
  if (std::isnan(value)) return "Nan";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (decimals < 0) decimals = 0;
  char buffer[64];
  if (value != 0.0) {
    std::snprintf(buffer, sizeof buffer, "%.16e", value);
    // "%.16e" writes 17 significant digits, and the number after "e" is the decimal exponent of
    // the leading one.
    const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
    if (exponent > 35) {
      std::snprintf(buffer, sizeof buffer, "%.1e", std::fabs(value));
      // "d.de+XX" -> " d.dE+dddd": the exponent may have moved up by the rounding.
      const int shown = std::atoi(std::strchr(buffer, 'e') + 1);
      char text[32];
      std::snprintf(text, sizeof text, "%c%c.%cE+%04d", value < 0 ? '-' : ' ', buffer[0], buffer[2], shown);
      return text;
    }
    // Digits past the 17th significant one carry no information; write them as zeros.
    const int significant = std::max(0, 16 - exponent);
    if (decimals > significant) {
      std::snprintf(buffer, sizeof buffer, "%.*f", significant, value);
      std::string text = buffer;
      if (significant == 0) text += '.';
      text.append(static_cast<size_t>(decimals - significant), '0');
      return text;
    }
  }
  if (decimals > 300) decimals = 300;  // beyond any double's digits; keeps the buffer bounded
  // The 48 spare bytes hold the sign, the point and up to 36 integer digits, the most a magnitude
  // below 1e36 has; zero takes this path too.
  std::string text(static_cast<size_t>(decimals) + 48, '\0');
  const int n = std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string TrimmedFloatText(double value, int32_t decimals) {
  std::string text = FixedFloatText(value, decimals);
  size_t begin = 0;
  while (begin < text.size() && static_cast<uint8_t>(text[begin]) <= 32) ++begin;
  text.erase(0, begin);
  const size_t point = text.find('.');
  if (point == std::string::npos) return text;
  size_t runStart = text.size();
  // The check against zero excludes the terminator that strchr would match for a zero byte.
  // Example "1.500" trims to "1.5", and "2.000" to "2".
  while (runStart > point + 1 && std::strchr("0+-Ee", text[runStart - 1]) != nullptr && text[runStart - 1] != '\0')
    --runStart;
  if (runStart == point + 1) {
    text.erase(point);
  } else if (runStart < text.size() && text.find_first_of("Ee", point + 1) >= runStart) {
    text.erase(runStart);
  }
  return text;
}

size_t WriteDecimal64(int64_t value, char* out) {
  char digits[20];
  // Negating in unsigned arithmetic gives 2^63 for the int64 minimum without signed overflow.
  // Digits are gathered least significant first and copied back reversed: -120 yields "-120" and
  // length 4.
  uint64_t magnitude = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  size_t n = 0;
  do {
    KAV_ASSERT(n < sizeof digits, "Decimal digits overflow");
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t length = 0;
  if (value < 0) out[length++] = '-';
  while (n != 0) out[length++] = digits[--n];
  return length;
}

// Widens to 64 bits; an int32 needs at most 11 bytes.
size_t WriteDecimal32(int32_t value, char* out) { return WriteDecimal64(value, out); }
