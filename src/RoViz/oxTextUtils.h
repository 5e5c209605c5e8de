// Text utilities over wide strings (UTF-16): number and GUID texts, trimming, placeholder
// substitution, case folding, case-insensitive comparison and case mapping.
//
// Positions in (start, count) operations are 1-based; a start below 1 counts as 1 and a count
// is cut to the text. All functions are free and keep no state beyond the case tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Win32/SysExceptions.h"
#include "platform/kernel/combase.h"

KAV_DECLARE_COMMON_EXCEPTION(EConvertError, TCommonException);

// ---- numbers -------------------------------------------------------------------------------

std::u16string IntToStr(int32_t value);
// Upper-case hexadecimal of the 64-bit pattern, at least `digits` digits.
std::u16string IntToHex(int64_t value, int32_t digits);
// Decimal text left-padded with pad to width.
std::u16string IntToStrPadded(int32_t value, int32_t width, char16_t pad);
// Fixed notation with the given decimals; with decimals > 0 trailing zeros go, then a
// trailing "."; magnitudes of 1e15 and more are written with an exponent ("1.00000000000000E+015")
// whose mantissa zeros stay.
std::u16string FloatToStrTrimmed(double value, int32_t decimals);

// Decimal integer in the syntax of the byte-string parsers (blanks, one sign, digits). Raises
// EConvertError "\"<text>\" is not a valid integer value" when the text is not one.
int32_t StrToInt(const std::u16string& text);
int32_t StrToIntDef(const std::u16string& text, int32_t def);

// Hexadecimal digits of text[start, start + count): false on the first other character (value
// then holds the digits before it); a count below 1 gives true and 0. The narrower forms keep
// the low bits.
bool HexToIntRange(const std::u16string& text, int32_t start, int32_t count, uint32_t& value);
bool HexToIntRange(const std::u16string& text, int32_t start, int32_t count, uint16_t& value);
bool HexToIntRange(const std::u16string& text, int32_t start, int32_t count, uint8_t& value);

// ---- GUIDs and memory ---------------------------------------------------------------------------

using TGUID = win::GUID;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case (38 characters).
std::u16string GUIDToString(const TGUID& guid);
std::string GUIDToAnsi(const TGUID& guid);
// Exactly 38 characters with "{" first, "}" last and "-" at positions 10, 15, 20 and 25
// (1-based); every group hexadecimal.
bool TryStringToGUID(const std::u16string& text, TGUID& guid);
// CoCreateGuid, or 16 random bytes when it fails.
void CreateGUID(TGUID& guid);

// True when the n bytes are equal; a negative n counts as equal.
bool CompareMem(const void* a, const void* b, int32_t n);
// a * b / c with a 64-bit intermediate, truncating toward zero. c = 0 gives 0 (the original
// divided by zero; callers pass data-derived divisors).
int32_t MulDiv64(int32_t a, int32_t b, int32_t c);

// ---- trimming and substitution -----------------------------------------------------------------

// Removes leading and trailing blanks (code 32 only).
std::u16string Trim(const std::u16string& text);
// Removes every trailing character up to code 32 (controls and blanks).
std::u16string TrimRight(const std::u16string& text);
// Replaces each "%" followed by decimal digits n by the n-th argument (1-based) when there is
// one, and removes it otherwise; a "%" without digits is removed. Inserted arguments are not
// scanned again.
std::u16string FormatPlaceholders(const std::u16string& pattern, const std::vector<std::u16string>& arguments);

// ---- case mapping ------------------------------------------------------------------------------

// Whether the case functions go through the ANSI code page (Windows 9x class systems; set by
// the system information at start-up, never on this platform's reported version).
void SetUseAnsiCaseFunctions(bool use);
bool UseAnsiCaseFunctions();

// The result holds only the asked substring (1-based start, at least 1; count cut to the
// text). ASCII goes through the 128-entry tables; from the first other character on, the rest
// is mapped by the window layer's CharUpperBuffW/CharLowerBuffW (or, with the ANSI case
// functions, converted to the ANSI code page, mapped there and converted back).
std::u16string UpperCase(const std::u16string& text);
std::u16string LowerCase(const std::u16string& text);
std::u16string UpperCaseLeft(const std::u16string& text, int32_t n);
std::u16string UpperCaseRange(const std::u16string& text, int32_t start, int32_t count);
std::u16string LowerCaseRange(const std::u16string& text, int32_t start, int32_t count);

// The 128-entry ASCII tables: a-z to A-Z and A-Z to a-z; other entries map to themselves.
extern const std::array<char16_t, 128> kUpperTable;
extern const std::array<char16_t, 128> kLowerTable;

// ---- ANSI text ---------------------------------------------------------------------------------

// bytes[start .. start + count) (start 0-based, negative counts as 0; count cut to
// highIndex + 1 - start) converted from a code page; empty when nothing converts.
std::u16string AnsiToWide(const uint8_t* bytes, int32_t highIndex, int32_t start, int32_t count, uint32_t codePage);
// The text converted to the ANSI code page, then the substring (1-based start, count) of the
// converted bytes.
std::string AnsiSubString(const std::u16string& text, int32_t start, int32_t count);
