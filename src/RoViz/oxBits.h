// TBitSet and the bit utilities: powers of two, set-bit counts and the 256-entry byte tables.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "RoViz/Win32/SysObj2.h"

// Bit i lives in byte i div 8 under the mask 1 shl (i mod 8).
class TBitSet : public TRefObject {
  using Parent = TRefObject;

 public:
  int32_t Size() const { return size_; }
  const std::vector<uint8_t>& Bits() const { return bits_; }

  // Ignored when n < 0 or unchanged. Shrinking clears the bits from n up to the old size and
  // keeps the array; growing extends the array to (n - 1) div 8 + 1 bytes with zero bytes.
  void SetSize(int32_t n);
  // False outside 0..Size-1.
  bool GetBit(int32_t i) const;
  // Ignored outside 0..Size-1.
  void SetBit(int32_t i, bool value);

 protected:
  void Dispose() override;

 private:
  int32_t size_ = 0;
  std::vector<uint8_t> bits_;
};

// The smallest power of two >= n; 0 for 0 (and for n above 2^31, which has none in 32 bits).
uint32_t RoundUpToPowerOfTwo(uint32_t n);
int32_t PopCount(uint32_t value);

// Byte tables: the byte with its bits reversed, its set bits, its leading and trailing zero
// bits (8 for the byte 0).
extern const std::array<uint8_t, 256> kBitReversedByte;
extern const std::array<uint8_t, 256> kByteBitCount;
extern const std::array<uint8_t, 256> kByteLeadingZeros;
extern const std::array<uint8_t, 256> kByteTrailingZeros;

// Unit start-up and shutdown, counted.
void InitBits();
void DoneBits();
