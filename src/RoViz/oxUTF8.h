// UTF-8 <-> UTF-16 conversions of the system's own encoding.
//
// Encoding: every UTF-16 unit is encoded on its own, in 1, 2 or 3 bytes; a surrogate pair
// therefore becomes two 3-byte sequences (6 bytes), and the encoder never writes a 4-byte
// sequence. Documents written by the system depend on this form.
//
// Decoding accepts 1- to 4-byte sequences; a 4-byte sequence gives a surrogate pair, and
// 3-byte encoded surrogates decode as they are (the encoder's own form). Continuation bytes
// are taken by their low six bits without further checks. Input that cannot be decoded (a
// lead byte outside 00-7F, C0-F7, a sequence cut by the end of the range, a value above
// U+10FFFF) comes from show files, so it is not fatal: each such sequence becomes U+FFFD and
// the conversion reports it once on the debug output ("Invalid UTF8 Char ...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string WideToUtf8(const std::u16string& text);
// Range form: start is 1-based (below 1 counts as 1), the count is cut to the text.
std::string WideToUtf8Range(const std::u16string& text, int32_t start, int32_t count);
// Number of bytes the encoder writes for count units from data.
size_t Utf8LengthOfWide(const char16_t* data, size_t count);
// Encodes count units into out, which holds at least Utf8LengthOfWide bytes; returns the
// bytes written.
size_t EncodeWideToUtf8(const char16_t* data, size_t count, char* out);

std::u16string Utf8ToWide(const std::string& bytes);
// Range form: offset is 0-based (a negative offset counts as 0), the count is cut to the bytes.
std::u16string Utf8BytesToWide(const std::string& bytes, int32_t offset, int32_t count);
std::u16string Utf8BytesToWide(const char* data, size_t size);

// Splits a code point into UTF-16: returns 0 with first set for a BMP code point, 1 with
// first/second set to a surrogate pair. Above U+10FFFF: assertion "Invalud Unicode Range".
int32_t CodePointToUtf16(uint32_t codePoint, char16_t& first, char16_t& second);
