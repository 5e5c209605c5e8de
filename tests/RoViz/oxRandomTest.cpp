/*
 * Checks the seeded generator behind Random and how an installed generator replaces it. The same
 * seed must repeat its draws, and every result must stay in [0, range). A range of zero or below
 * gives 0. While a TInstalledRandom lives, Random, the calculator's Rnd, Randomize and RandSeed
 * all reach the scripted generator.
 */
#include "RoViz/oxRandom.h"

#include <gtest/gtest.h>

#include <vector>

#include "RoViz/oxCalc.h"
#include "RoViz/support/TestRandom.h"

using randomtest::TInstalledRandom;
using randomtest::TScriptedRandom;

namespace {

// Collects count successive draws, so the sequences from two seeds can be compared whole.
std::vector<int32_t> Draw(int32_t count, int32_t range) {
  std::vector<int32_t> values;
  for (int32_t i = 0; i < count; ++i) values.push_back(Random(range));
  return values;
}

}  // namespace

TEST(Random, ASeedRepeatsItsDrawsAndEveryDrawStaysInRange) {
  RandSeed(42);
  const std::vector<int32_t> first = Draw(64, 1000);
  RandSeed(42);
  EXPECT_EQ(Draw(64, 1000), first);
  RandSeed(43);
  EXPECT_NE(Draw(64, 1000), first);
  for (int32_t range : {1, 2, 7, 4096, 2147483647}) {
    for (int32_t value : Draw(200, range)) {
      ASSERT_GE(value, 0) << range;
      ASSERT_LT(value, range) << range;
    }
  }
  EXPECT_EQ(Random(0), 0);
  EXPECT_EQ(Random(-5), 0);
}

TEST(Random, AnInstalledGeneratorServesEveryDrawUntilRemoved) {
  TScriptedRandom scripted;
  {
    TInstalledRandom installed(&scripted);
    scripted.Push(3, 10);
    scripted.Push(0, 4096);
    scripted.Push(4095, 4096);
    scripted.Push(1073741823, 2147483647);
    // The queued values come back in push order. The fourth one is consumed by Rnd() below.
    EXPECT_EQ(Random(10), 3);
    EXPECT_EQ(Random(4096), 0);
    EXPECT_EQ(Random(4096), 4095);
    // The calculator's Rnd draws from the same generator.
    TCalcCode code;
    ASSERT_TRUE(code.Compile("Rnd()"));
    TCalcStack stack;
    ASSERT_TRUE(code.Run(stack));
    EXPECT_DOUBLE_EQ(stack.Top, 1073741823 * 4.656612877414201e-10);
    Randomize();
    RandSeed(7);
    EXPECT_EQ(scripted.ClockSeeds, 1);
    EXPECT_EQ(scripted.Seeds, 1);
  }
  // Once the installer's scope has ended, draws no longer reach the scripted generator, so its
  // counter stays where it was.
  const int32_t draws = scripted.Draws;
  Random(100);
  EXPECT_EQ(scripted.Draws, draws);
}
