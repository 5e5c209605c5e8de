/*
 * Tests `TBitSet` sizing and bit access, and the bit helper functions and byte lookup tables.
 */
#include "RoViz/oxBits.h"

#include <gtest/gtest.h>

TEST(BitSet, ShrinkingClearsAndGrowingKeepsZeros) {
  TRef<TBitSet> set = MakeRef<TBitSet>();
  set->SetSize(20);
  for (int i = 0; i < 20; ++i) set->SetBit(i, true);
  // Bit 20 of a 20-bit set is out of range, so setting it changes nothing and it reads false.
  set->SetBit(20, true);
  EXPECT_FALSE(set->GetBit(20));
  // The 20 bits round up to 3 storage elements.
  EXPECT_EQ(set->Bits().size(), 3u);
  set->SetSize(3);
  // A negative size is ignored, leaving the size at 3.
  set->SetSize(-1);
  EXPECT_EQ(set->Size(), 3);
  EXPECT_EQ(set->Bits().size(), 3u);
  set->SetSize(20);
  // Growing again keeps the 3 surviving bits set, and every new bit starts at zero.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(set->GetBit(i), i < 3) << i;
  set->SetBit(1, false);
  EXPECT_FALSE(set->GetBit(1));
  EXPECT_FALSE(set->GetBit(-1));
}

TEST(BitUtils, PowersCountsAndTables) {
  // 0 stays 0; values above 0x80000000 give 0 because no larger power of two fits in 32 bits.
  const std::pair<uint32_t, uint32_t> powers[] = {{0, 0}, {1, 1}, {5, 8}, {8, 8}, {0x80000000u, 0x80000000u}, {0x80000001u, 0}};
  for (auto [n, p] : powers) EXPECT_EQ(RoundUpToPowerOfTwo(n), p) << n;
  EXPECT_EQ(PopCount(0), 0);
  EXPECT_EQ(PopCount(0xF0F00001u), 9);
  EXPECT_EQ(kBitReversedByte[0x01], 0x80);
  EXPECT_EQ(kBitReversedByte[0x35], 0xAC);
  EXPECT_EQ(kByteBitCount[0xFF], 8);
  EXPECT_EQ(kByteLeadingZeros[0], 8);
  EXPECT_EQ(kByteLeadingZeros[0x10], 3);
  EXPECT_EQ(kByteTrailingZeros[0], 8);
  EXPECT_EQ(kByteTrailingZeros[0x28], 3);
}
