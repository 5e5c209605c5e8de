/*
 * Maps case through two pair tables from CharCaseData.inc: Map binary-searches a table for one
 * UTF-16 unit, and the W functions apply it unit by unit. The A functions map ASCII bytes directly
 * and send other bytes through the ANSI code page and back, keeping a byte when it does not
 * convert or its mapped character has no single-byte form.
 */
#include "platform/user/charcase.h"

#include <algorithm>

#include "platform/kernel/codepage.h"

namespace win {
namespace {

struct TCasePair {
  uint32_t from;
  uint32_t to;
};

#include "platform/user/CharCaseData.inc"

// lower_bound needs the table sorted by from; a unit with no entry maps to itself.
template <size_t N>
char16_t Map(const TCasePair (&pairs)[N], char16_t c) {
  const auto* end = pairs + N;
  const auto* it = std::lower_bound(pairs, end, static_cast<uint32_t>(c),
                                    [](const TCasePair& pair, uint32_t value) { return pair.from < value; });
  return it != end && it->from == c ? static_cast<char16_t>(it->to) : c;
}

DWORD MapBytes(char* buffer, DWORD length, char16_t (*map)(char16_t)) {
  for (DWORD i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(buffer[i]);
    // ASCII bytes skip the code page conversion and go straight through the table.
    if (byte < 0x80) {
      buffer[i] = static_cast<char>(map(byte));
      continue;
    }
    char16_t wide;
    // A byte that does not convert alone into one unit, such as a lead byte of a multibyte page,
    // is left unchanged.
    if (MultiByteToWideChar(CP_ACP, 0, buffer + i, 1, &wide, 1) != 1) continue;
    const char16_t mapped = map(wide);
    if (mapped == wide) continue;
    char back;
    BOOL usedDefault = 0;
    // The mapped character is written back only when it gives exactly one byte without the default
    // character; otherwise the original byte stays.
    if (WideCharToMultiByte(CP_ACP, 0, &mapped, 1, &back, 1, nullptr, &usedDefault) == 1 && !usedDefault)
      buffer[i] = back;
  }
  return length;
}

}  // namespace

char16_t UpperOf(char16_t c) { return Map(kUpperPairs, c); }
char16_t LowerOf(char16_t c) { return Map(kLowerPairs, c); }

DWORD CharUpperBuffW(char16_t* buffer, DWORD length) {
  for (DWORD i = 0; i < length; ++i) buffer[i] = UpperOf(buffer[i]);
  return length;
}

DWORD CharLowerBuffW(char16_t* buffer, DWORD length) {
  for (DWORD i = 0; i < length; ++i) buffer[i] = LowerOf(buffer[i]);
  return length;
}

DWORD CharUpperBuffA(char* buffer, DWORD length) { return MapBytes(buffer, length, &UpperOf); }
DWORD CharLowerBuffA(char* buffer, DWORD length) { return MapBytes(buffer, length, &LowerOf); }

}  // namespace win
