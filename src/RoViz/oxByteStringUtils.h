// Helpers of the byte strings: the lenient UTF-8 decoder used by comparisons and hashes, the
// name hash shared by wide and UTF-8 text, and line scanning.
//
// Name hash: for each code point c (a valid surrogate pair is one code point), below 128 A-Z
// are lowered and h := (h + c) - rotl(h + c, 13) on 32 bits; other code points are simply
// case-folded and their UTF-8 bytes (supplementary ones as two 3-byte surrogate encodings)
// mixed the same way, one byte at a time. Values outside 0..U+10FFFF leave h unchanged. The
// same text gives the same hash from UTF-16 and from UTF-8; the ini document keys its names
// with it, so the value is part of the stored behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes the code point at data[i] (i < size) leniently and advances i. Lead bytes C0-FD
// start sequences of 2 to 6 bytes, so values up to 0x7FFFFFFF appear. A stray continuation
// byte (or FE/FF) gives -1 and is skipped with the continuation bytes after it; a sequence cut
// by the end or by a byte that is no continuation byte gives -1 (the decoding resumes at that
// byte). A high surrogate followed by an encoded low surrogate is joined into one code point.
int32_t DecodeUtf8Lenient(const uint8_t* data, size_t size, size_t& i);

// One step of the name hash.
inline uint32_t HashMix(uint32_t h, uint32_t b) {
  const uint32_t s = h + b;
  return s - ((s << 13) | (s >> 19));
}
// Mixes the UTF-8 bytes of a code point (no folding); -1 and values above U+10FFFF are ignored.
uint32_t HashAddCodePoint(uint32_t h, int32_t codePoint);

// Case-insensitive name hash of text[start, start + count) (1-based, cut to the text).
uint32_t HashNameW(const std::u16string& text, int32_t start, int32_t count);
inline uint32_t HashNameW(const std::u16string& text) { return HashNameW(text, 1, static_cast<int32_t>(text.size())); }
// The same over UTF-8 bytes (lenient decoding).
uint32_t HashNameBytes(const uint8_t* data, size_t size);
// Case-sensitive hash of UTF-8 bytes: the byte mixing of every decoded code point.
uint32_t HashBytes(const uint8_t* data, size_t size);

// Folding used by the case-insensitive byte-string comparisons: ASCII by table, other values
// by simple folding (values outside 0..U+10FFFF unchanged).
int32_t FoldForCompare(int32_t codePoint);

// Clamps a 64-bit difference into 32 bits, keeping its sign.
inline int32_t ClampDifference(int64_t diff) {
  return diff > INT32_MAX ? INT32_MAX : diff < INT32_MIN ? INT32_MIN : static_cast<int32_t>(diff);
}
