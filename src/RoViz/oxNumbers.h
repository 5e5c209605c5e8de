// Number texts: the parsers and writers shared by the byte strings and the wide text
// utilities. The parsers take a range of bytes or UTF-16 units and never throw: malformed text
// answers the caller's default.
//
// Integer syntax (ParseInt32, ParseInt64): leading bytes 32 (blank) and 8 (backspace, not the
// tab) are skipped, then at most one "+" or "-", then one or more decimal digits and nothing
// else. ParseInt32 covers -2147483648..2147483647, ParseInt64 -(2^63 - 1)..2^63 - 1.
//
// Float syntax (ParseFloat): the integer prefix, then digits with at most one "." among them,
// then optionally "E" or "e" and an integer in the syntax above. The value is gathered in
// extended precision and rounded to a double once.
//
// Hex syntax (ParseHex32): digits 0-9, A-F, a-f only; only the last eight count; an empty
// range is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

bool TryParseInt32(const char* data, size_t count, int32_t& value);
bool TryParseInt32(const char16_t* data, size_t count, int32_t& value);
int32_t ParseInt32(const char* data, size_t count, int32_t def);
int32_t ParseInt32(const char16_t* data, size_t count, int32_t def);
int64_t ParseInt64(const char* data, size_t count, int64_t def);
int64_t ParseInt64(const char16_t* data, size_t count, int64_t def);
double ParseFloat(const char* data, size_t count, double def);
uint32_t ParseHex32(const char* data, size_t count, uint32_t def);

// Fixed notation with exactly `decimals` decimals ("-" before negatives, "." as the point, no
// grouping). Digits past the 17th significant one are written as zeros. A magnitude of 1e36
// or more is written " d.dE+dddd" (or with "-" in front); NaN and the infinities as "Nan",
// "+Inf" and "-Inf".
std::string FixedFloatText(double value, int32_t decimals);

// The byte-string float text: FixedFloatText trimmed. Leading bytes up to 32 go; in a text
// with a ".", a trailing run of "0", "+", "-", "E", "e" after the point goes, together with
// the point when the run reaches it, unless an exponent stands between the point and the run.
std::string TrimmedFloatText(double value, int32_t decimals);

// Decimal text of a 32-bit value ("-" and up to 10 digits) into out; returns the length.
// out holds at least 11 bytes.
size_t WriteDecimal32(int32_t value, char* out);
// Decimal text of a 64-bit value ("-" and up to 20 digits); out holds at least 21 bytes.
size_t WriteDecimal64(int64_t value, char* out);
