/*
 * Builds the four byte tables at compile time from small lambdas. TBitSet keeps every byte past
 * Size at zero, so growing never revives old bits. PopCount sums one table lookup per byte of the
 * word.
 */
#include "RoViz/oxBits.h"

namespace {

constexpr std::array<uint8_t, 16> kNibbleReversed = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                                     0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};

template <class F>
constexpr std::array<uint8_t, 256> ByteTable(F f) {
  std::array<uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) table[b] = f(b);
  return table;
}

}  // namespace

const std::array<uint8_t, 256> kBitReversedByte =
    ByteTable([](unsigned b) { return static_cast<uint8_t>((kNibbleReversed[b & 15] << 4) | kNibbleReversed[b >> 4]); });
const std::array<uint8_t, 256> kByteBitCount = ByteTable([](unsigned b) {
  uint8_t n = 0;
  for (; b; b >>= 1) n += b & 1;
  return n;
});
const std::array<uint8_t, 256> kByteLeadingZeros = ByteTable([](unsigned b) {
  uint8_t n = 0;
  // The mask runs out after 8 steps, which is how the byte 0 counts 8.
  for (unsigned mask = 0x80; mask && !(b & mask); mask >>= 1) ++n;
  return n;
});
const std::array<uint8_t, 256> kByteTrailingZeros = ByteTable([](unsigned b) {
  uint8_t n = 0;
  for (unsigned mask = 1; mask < 256 && !(b & mask); mask <<= 1) ++n;
  return n;
});

void TBitSet::SetSize(int32_t n) {
  if (n < 0 || n == size_) return;
  if (n < size_) {
    int32_t i = n;
    // Clears the leftover bits of the partial byte one at a time, then whole bytes up to the old
    // size; the vector keeps its length. Example: shrinking 20 bits to 3 clears bits 3 to 7 of
    // byte 0, then bytes 1 and 2.
    for (; i < size_ && (i & 7) != 0; ++i) bits_[static_cast<size_t>(i >> 3)] &= static_cast<uint8_t>(~(1u << (i & 7)));
    for (size_t byte = static_cast<size_t>(i >> 3); byte < bits_.size() && static_cast<int64_t>(byte) * 8 < size_; ++byte)
      bits_[byte] = 0;
  } else {
    // Example: 9 bits need (9 - 1) / 8 + 1 = 2 bytes. Bytes kept from an earlier shrink are
    // already zero.
    const size_t bytes = static_cast<size_t>((n - 1) / 8 + 1);
    if (bytes > bits_.size()) bits_.resize(bytes, 0);
  }
  size_ = n;
}

bool TBitSet::GetBit(int32_t i) const {
  if (i < 0 || i >= size_) return false;
  return (bits_[static_cast<size_t>(i >> 3)] >> (i & 7)) & 1;
}

void TBitSet::SetBit(int32_t i, bool value) {
  if (i < 0 || i >= size_) return;
  uint8_t& byte = bits_[static_cast<size_t>(i >> 3)];
  const uint8_t mask = static_cast<uint8_t>(1u << (i & 7));
  byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

void TBitSet::Dispose() {
  bits_.clear();
  size_ = 0;
  Parent::Dispose();
}

uint32_t RoundUpToPowerOfTwo(uint32_t n) {
  // Above 2^31 the doubling loop would overflow, so 0 is returned instead. Example: 5 gives 8 and
  // 8 gives 8.
  if (n == 0 || n > 0x80000000u) return 0;
  uint32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

int32_t PopCount(uint32_t value) {
  return kByteBitCount[value & 255] + kByteBitCount[(value >> 8) & 255] + kByteBitCount[(value >> 16) & 255] +
         kByteBitCount[value >> 24];
}

// The byte tables are built at compile time: start-up only counts.
namespace {
int32_t gBitsInit = 0;
}  // namespace

void InitBits() { ++gBitsInit; }
void DoneBits() {
  // Unbalanced DoneBits calls never take the count below 0.
  if (gBitsInit > 0) --gBitsInit;
}
