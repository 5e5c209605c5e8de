/*
 * Decodes UTF-8 leniently and computes a case-insensitive name hash and a case-sensitive hash over
 * both UTF-16 and UTF-8 input. Both hashes turn each code point into the UTF-8 bytes of its UTF-16
 * units. A supplementary character therefore mixes the same six bytes whether it comes from a
 * 4-byte sequence, from an encoded surrogate pair, or from a UTF-16 pair. The name hash lowers
 * ASCII itself and passes other code points through FoldCodePoint.
 */
#include "RoViz/oxByteStringUtils.h"

#include <algorithm>

#include "RoViz/oxCaseFolding.h"

namespace {

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

int SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  // Continuation bytes 80-BF get length 0, as do FE and FF, since none of them can start a
  // sequence.
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  if (lead < 0xFE) return 6;
  return 0;
}

// One sequence without surrogate joining.
int32_t DecodeOne(const uint8_t* data, size_t size, size_t& i) {
  const uint8_t lead = data[i++];
  const int length = SequenceLength(lead);
  if (length == 1) return lead;
  if (length == 0) {
    while (i < size && IsContinuation(data[i])) ++i;
    return -1;
  }
  // The mask 0x7F >> length keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3,
  // down to 0x01 for 6. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  uint32_t c = lead & (0x7Fu >> length);
  for (int k = 1; k < length; ++k) {
    if (i >= size || !IsContinuation(data[i])) return -1;
    c = (c << 6) | (data[i++] & 0x3F);
  }
  return static_cast<int32_t>(c);
}

int32_t FoldAscii(int32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

uint32_t AddUnit(uint32_t h, uint32_t unit) {
  if (unit < 0x80) return HashMix(h, unit);
  // Units up to FFFF become 1 to 3 bytes. Surrogate units take the 3-byte form, which makes
  // supplementary code points hash the same as their UTF-16 pairs.
  if (unit < 0x800) return HashMix(HashMix(h, 0xC0 | (unit >> 6)), 0x80 | (unit & 0x3F));
  h = HashMix(h, 0xE0 | (unit >> 12));
  h = HashMix(h, 0x80 | ((unit >> 6) & 0x3F));
  return HashMix(h, 0x80 | (unit & 0x3F));
}

uint32_t AddNameCodePoint(uint32_t h, int32_t c) {
  if (c >= 0 && c < 128) return HashMix(h, static_cast<uint32_t>(FoldAscii(c)));
  return HashAddCodePoint(h, FoldCodePoint(c));
}

}  // namespace

int32_t DecodeUtf8Lenient(const uint8_t* data, size_t size, size_t& i) {
  const int32_t c = DecodeOne(data, size, i);
  // next is a copy, so a high surrogate without an encoded low one after it is returned alone, and
  // the following bytes are decoded on the next call. For example, D83D with DE00 gives (0x3D <<
  // 10) + 0x200 + 0x10000 = 0x1F600.
  if (c >= 0xD800 && c <= 0xDBFF && i < size) {
    size_t next = i;
    const int32_t low = DecodeOne(data, size, next);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      i = next;
      return ((c - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
    }
  }
  return c;
}

uint32_t HashAddCodePoint(uint32_t h, int32_t codePoint) {
  if (codePoint < 0 || codePoint > 0x10FFFF) return h;
  const uint32_t c = static_cast<uint32_t>(codePoint);
  if (c < 0x10000) return AddUnit(h, c);
  h = AddUnit(h, 0xD800 + ((c - 0x10000) >> 10));
  return AddUnit(h, 0xDC00 + ((c - 0x10000) & 0x3FF));
}

uint32_t HashNameW(const std::u16string& text, int32_t start, int32_t count) {
  // For example, text "abc" with start 2 and count 10 gives from = 1 and end = 3. A start past the
  // end, or a count below 1, gives an empty range and hash 0.
  const size_t from = std::min(static_cast<size_t>(std::max<int32_t>(start, 1) - 1), text.size());
  const size_t end = count < 1 ? from : from + std::min(static_cast<size_t>(count), text.size() - from);
  uint32_t h = 0;
  for (size_t i = from; i < end;) {
    int32_t c = text[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < end && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
      c = ((c - 0xD800) << 10) + (text[i++] - 0xDC00) + 0x10000;
    h = AddNameCodePoint(h, c);
  }
  return h;
}

uint32_t HashNameBytes(const uint8_t* data, size_t size) {
  uint32_t h = 0;
  for (size_t i = 0; i < size;) {
    const uint8_t b = data[i];
    if (b < 0x80) {
      // The ASCII fast path of the hash of every ini name.
      h = HashMix(h, static_cast<uint32_t>(FoldAscii(b)));
      ++i;
      continue;
    }
    h = AddNameCodePoint(h, DecodeUtf8Lenient(data, size, i));
  }
  return h;
}

uint32_t HashBytes(const uint8_t* data, size_t size) {
  uint32_t h = 0;
  for (size_t i = 0; i < size;) h = HashAddCodePoint(h, DecodeUtf8Lenient(data, size, i));
  return h;
}

int32_t FoldForCompare(int32_t codePoint) {
  return codePoint >= 0 && codePoint < 128 ? FoldAscii(codePoint) : FoldCodePoint(codePoint);
}
