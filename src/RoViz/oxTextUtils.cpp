/*
 * Converts numbers, GUIDs and code-page bytes to and from wide-string text, and also trims, fills
 * placeholders and maps case, all as free functions. Range operations share RangeBounds, which
 * turns a 1-based (start, count) into clamped 0-based bounds, so arguments out of range give short
 * or empty results instead of indexing past the text. Case mapping runs ASCII through two lookup
 * tables built at static initialisation. From the first other character on, it hands the rest to
 * the window layer, either directly in UTF-16 or by a round trip through the ANSI code page while
 * the flag set by SetUseAnsiCaseFunctions is on. Code-page conversions call each converter twice:
 * once to measure, then once to write.
 */
#include "RoViz/oxTextUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <random>

#include "RoViz/oxNumbers.h"
#include "RoViz/oxUTF8.h"
#include "platform/kernel/codepage.h"
#include "platform/user/charcase.h"

namespace {

// Each byte becomes the char16_t of the same value, which matches only for ASCII; the callers here
// pass number and GUID text.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The 0-based bounds of a 1-based (start, count) range of a text of the given length.
void RangeBounds(size_t length, int32_t start, int32_t count, size_t& from, size_t& n) {
  from = static_cast<size_t>(std::max<int32_t>(start, 1) - 1);
  // Example: length 5, start 7, count 3 gives from 6, clamped to 5, and n 0, so from stays a valid
  // substring position; a start of 0 counts as 1.
  if (count < 1 || from >= length) {
    from = std::min(from, length);
    n = 0;
    return;
  }
  n = std::min(static_cast<size_t>(count), length - from);
}

}  // namespace

std::u16string IntToStr(int32_t value) {
  // Sixteen chars hold the longest 32-bit decimal, "-2147483648" (eleven); WriteDecimal32 answers
  // the length written.
  char buffer[16];
  return Widen(std::string(buffer, WriteDecimal32(value, buffer)));
}

std::u16string IntToHex(int64_t value, int32_t digits) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string text;
  // Digits are prepended from the lowest nibble up over the unsigned 64-bit pattern, so -1 gives
  // sixteen F; zero leaves text empty and the padding below turns it into "0".
  for (uint64_t rest = static_cast<uint64_t>(value); rest != 0; rest >>= 4) text.insert(text.begin(), kHex[rest & 15]);
  // Example: IntToHex(255, 4) builds "FF", then pads two zeros to "00FF"; digits below 1 count as
  // 1.
  if (text.size() < static_cast<size_t>(std::max(digits, 1))) text.insert(0, static_cast<size_t>(std::max(digits, 1)) - text.size(), u'0');
  return text;
}

std::u16string IntToStrPadded(int32_t value, int32_t width, char16_t pad) {
  std::u16string text = IntToStr(value);
  // Texts already at width or longer stay as they are; the pad goes before any minus sign, so (-5,
  // 4, '0') gives "00-5".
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
    // Example: 1e15 prints as "1.00000000000000E+15"; the digits after "E+" are "15", padded to
    // "015". The sign is always '+' because the magnitude is at least 1e15.
    std::string exponent = text.substr(e + 2);
    if (exponent.size() < 3) exponent = std::string(3 - exponent.size(), '0') + exponent;
    return Widen(text.substr(0, e + 2) + exponent);
  }
  std::string text = FixedFloatText(value, std::max(decimals, 0));
  // Example with decimals 2: "1.50" becomes "1.5" and "2.00" becomes "2"; with decimals 0 nothing
  // is trimmed, so "100" keeps its zeros.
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
    // The message carries the text converted to UTF-8 in place of the single "%1".
    message.replace(message.find("%1"), 2, WideToUtf8(text));
    throw EConvertError(message);
  }
  return value;
}

int32_t StrToIntDef(const std::u16string& text, int32_t def) { return ParseInt32(text.data(), text.size(), def); }

bool HexToIntRange(const std::u16string& text, int32_t start, int32_t count, uint32_t& value) {
  // Reset first, so a false return still leaves the digits read before the bad character.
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
    // Each digit shifts the earlier ones four bits up; past eight digits the top ones fall off, so
    // "1ABCDEF01" leaves 0xABCDEF01.
    value = (value << 4) | digit;
  }
  return true;
}

bool HexToIntRange(const std::u16string& text, int32_t start, int32_t count, uint16_t& value) {
  uint32_t full;
  const bool ok = HexToIntRange(text, start, count, full);
  // The full 32-bit parse runs first and only the low bits are kept, e.g. "12345" gives 0x2345
  // with true.
  value = static_cast<uint16_t>(full);
  return ok;
}

bool HexToIntRange(const std::u16string& text, int32_t start, int32_t count, uint8_t& value) {
  uint32_t full;
  const bool ok = HexToIntRange(text, start, count, full);
  value = static_cast<uint8_t>(full);
  return ok;
}

std::string GUIDToAnsi(const TGUID& guid) {
  char buffer[40];
  // Data1 to Data3 are printed as whole numbers and Data4 byte by byte, which puts two Data4 bytes
  // before the last dash and six after it; forty chars hold the 38 plus the terminator.
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return buffer;
}

std::u16string GUIDToString(const TGUID& guid) { return Widen(GUIDToAnsi(guid)); }

bool TryStringToGUID(const std::u16string& text, TGUID& guid) {
  // The dash checks use 0-based indexes 9, 14, 19 and 24, the header's 1-based positions 10, 15,
  // 20 and 25.
  if (text.size() != 38 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' ||
      text[19] != u'-' || text[24] != u'-')
    return false;
  uint32_t data1;
  uint16_t data2, data3, data4a;
  uint32_t rest1;
  uint16_t rest2;
  // Starts are 1-based: start 2 with 8 digits reads text[1..8], right after the brace. The last
  // twelve digits are read as an 8-digit and a 4-digit group because one call yields at most 32
  // bits.
  if (!HexToIntRange(text, 2, 8, data1) || !HexToIntRange(text, 11, 4, data2) || !HexToIntRange(text, 16, 4, data3) ||
      !HexToIntRange(text, 21, 4, data4a) || !HexToIntRange(text, 26, 8, rest1) || !HexToIntRange(text, 34, 4, rest2))
    return false;
  guid.Data1 = data1;
  guid.Data2 = data2;
  guid.Data3 = data3;
  // The parsed groups go into Data4 high byte first, the same order in which GUIDToAnsi prints
  // them.
  guid.Data4[0] = static_cast<uint8_t>(data4a >> 8);
  guid.Data4[1] = static_cast<uint8_t>(data4a);
  // k from 0 to 3 takes bits 31-24, 23-16, 15-8 and 7-0 of rest1 into Data4[2..5].
  for (int k = 0; k < 4; ++k) guid.Data4[2 + k] = static_cast<uint8_t>(rest1 >> (24 - 8 * k));
  guid.Data4[6] = static_cast<uint8_t>(rest2 >> 8);
  guid.Data4[7] = static_cast<uint8_t>(rest2);
  return true;
}

void CreateGUID(TGUID& guid) {
  if (win::CoCreateGuid(&guid) == win::S_OK) return;
  // Used only when CoCreateGuid does not answer S_OK; one generator per thread, seeded once from
  // random_device.
  static thread_local std::mt19937 random(std::random_device{}());
  uint8_t bytes[16];
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 256);
  std::memcpy(&guid, bytes, sizeof bytes);
}

bool CompareMem(const void* a, const void* b, int32_t n) {
  // A count of zero or below answers true without touching either pointer.
  return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

int32_t MulDiv64(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return 0;
  // The product is formed in 64 bits, so 100000 * 100000 / 1000 gives 10000000; the cast back
  // keeps the low 32 bits when the quotient does not fit.
  return static_cast<int32_t>(static_cast<int64_t>(a) * b / c);
}

// ---- trimming and substitution -------------------------------------------------------------

std::u16string Trim(const std::u16string& text) {
  // Only code 32 counts here, unlike TrimRight; tabs and other controls stay. Empty or all-blank
  // text gives empty.
  const size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

std::u16string TrimRight(const std::u16string& text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] <= 32) --end;
  return text.substr(0, end);
}

std::u16string FormatPlaceholders(const std::u16string& pattern, const std::vector<std::u16string>& arguments) {
  std::u16string out;
  out.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] != u'%') {
      out.push_back(pattern[i++]);
      continue;
    }
    // Steps past the '%'; when no digit follows, n stays 0 and the '%' is simply dropped.
    ++i;
    uint64_t n = 0;
    while (i < pattern.size() && pattern[i] >= u'0' && pattern[i] <= u'9') {
      n = std::min<uint64_t>(n * 10 + (pattern[i] - u'0'), UINT32_MAX);  // saturates: any huge n is absent
      ++i;
    }
    // Example with two arguments: "%2-%3" gives the second argument followed by "-"; "%%1" drops
    // the first '%' and inserts the first argument.
    if (n >= 1 && n <= arguments.size()) out += arguments[n - 1];
  }
  return out;
}

// ---- case mapping --------------------------------------------------------------------------

namespace {

// Read by every case-mapping call and written only by SetUseAnsiCaseFunctions.
std::atomic<bool> gUseAnsiCase{false};

}  // namespace

const std::array<char16_t, 128> kUpperTable = [] {
  std::array<char16_t, 128> table{};
  // Only a-z moves, down by 32 ('q' 113 to 'Q' 81); every other code below 128 maps to itself.
  for (char16_t c = 0; c < 128; ++c) table[c] = c >= u'a' && c <= u'z' ? c - 32 : c;
  return table;
}();
const std::array<char16_t, 128> kLowerTable = [] {
  std::array<char16_t, 128> table{};
  for (char16_t c = 0; c < 128; ++c) table[c] = c >= u'A' && c <= u'Z' ? c + 32 : c;
  return table;
}();

namespace {

// Maps a non-ASCII rest through the ANSI code page, as 9x class systems must.
std::u16string MapThroughAnsi(const std::u16string& rest, bool upper) {
  // The rest becomes ANSI bytes, which CharUpperBuffA/CharLowerBuffA map in place; they answer the
  // count processed, and only that many bytes are kept.
  std::string bytes = AnsiSubString(rest, 1, static_cast<int32_t>(rest.size()));
  const win::DWORD done = upper ? win::CharUpperBuffA(bytes.data(), static_cast<win::DWORD>(bytes.size()))
                                : win::CharLowerBuffA(bytes.data(), static_cast<win::DWORD>(bytes.size()));
  bytes.resize(done);
  // highIndex size - 1 with start 0 and count size converts every kept byte back.
  return AnsiToWide(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()) - 1, 0,
                    static_cast<int32_t>(bytes.size()), win::CP_ACP);
}

std::u16string MapCase(const std::u16string& text, int32_t start, int32_t count, bool upper) {
  size_t from, n;
  RangeBounds(text.size(), start, count, from, n);
  // The tables cover only codes below 128, so the loop below stops at the first other character
  // and everything from there to the range end is mapped as one piece.
  const auto& table = upper ? kUpperTable : kLowerTable;
  std::u16string out;
  out.reserve(n);
  size_t i = from;
  for (; i < from + n && text[i] < 128; ++i) out.push_back(table[text[i]]);
  // A range that is all ASCII returns here without calling the window layer.
  if (i == from + n) return out;
  std::u16string rest = text.substr(i, from + n - i);
  if (UseAnsiCaseFunctions()) {
    out += MapThroughAnsi(rest, upper);
    return out;
  }
  const win::DWORD done = upper ? win::CharUpperBuffW(rest.data(), static_cast<win::DWORD>(rest.size()))
                                : win::CharLowerBuffW(rest.data(), static_cast<win::DWORD>(rest.size()));
  // The W functions map in place and answer the count processed; the rest is cut to that count.
  rest.resize(done);
  return out + rest;
}

}  // namespace

void SetUseAnsiCaseFunctions(bool use) { gUseAnsiCase = use; }
bool UseAnsiCaseFunctions() { return gUseAnsiCase.load(); }

std::u16string UpperCase(const std::u16string& text) { return MapCase(text, 1, static_cast<int32_t>(text.size()), true); }
std::u16string LowerCase(const std::u16string& text) { return MapCase(text, 1, static_cast<int32_t>(text.size()), false); }
// Returns only the first n characters, mapped; n beyond the text is cut to it.
std::u16string UpperCaseLeft(const std::u16string& text, int32_t n) { return MapCase(text, 1, n, true); }
std::u16string UpperCaseRange(const std::u16string& text, int32_t start, int32_t count) {
  return MapCase(text, start, count, true);
}
std::u16string LowerCaseRange(const std::u16string& text, int32_t start, int32_t count) {
  return MapCase(text, start, count, false);
}

// ---- ANSI text -----------------------------------------------------------------------------

std::u16string AnsiToWide(const uint8_t* bytes, int32_t highIndex, int32_t start, int32_t count, uint32_t codePage) {
  start = std::max(start, 0);
  // Computed in 64 bits so highIndex + 1 cannot overflow. Example: highIndex 9, start 4, count 100
  // gives n = min(100, 6) = 6, so nothing past bytes[highIndex] is read.
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(highIndex) + 1 - start);
  if (n < 1 || !bytes) return {};
  const char* source = reinterpret_cast<const char*>(bytes) + start;
  // The first call only measures and the second writes into a string of that size; a failed
  // measure gives empty, a short write trims the result.
  const int needed = win::MultiByteToWideChar(codePage, 0, source, static_cast<int>(n), nullptr, 0);
  if (needed <= 0) return {};
  std::u16string out(static_cast<size_t>(needed), u'\0');
  const int written = win::MultiByteToWideChar(codePage, 0, source, static_cast<int>(n), out.data(), needed);
  out.resize(static_cast<size_t>(std::max(written, 0)));
  return out;
}

std::string AnsiSubString(const std::u16string& text, int32_t start, int32_t count) {
  std::string bytes;
  if (!text.empty()) {
    // The whole text is converted before the substring is taken, so start and count count ANSI
    // bytes, not characters: a double-byte character takes two.
    const int needed = win::WideCharToMultiByte(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                                nullptr, nullptr);
    bytes.resize(static_cast<size_t>(std::max(needed, 0)));
    if (needed > 0)
      win::WideCharToMultiByte(win::CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), needed,
                               nullptr, nullptr);
  }
  // from is clamped to the byte count so substr cannot throw; a start below 1 counts as 1.
  const size_t from = std::min(static_cast<size_t>(std::max(start, 1) - 1), bytes.size());
  if (count < 1) return {};
  return bytes.substr(from, static_cast<size_t>(count));
}
