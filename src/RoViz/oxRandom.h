// The process-wide random generator.
//
// Every random draw of the player (the transition pool's shuffles and picks, mosaic seeds, the
// random order of the music play list, the calculator's Rnd) comes from this one generator, so
// that a test can seed it, or install a generator of its own, and see the same draws on every
// run. Calls are serialised by one lock: any thread may draw.
//
// The built-in generator is a 32-bit Mersenne twister; Randomize seeds it from the clock.
#pragma once

#include <cstdint>

class TRandomGenerator {
 public:
  virtual ~TRandomGenerator() = default;
  // 32 uniformly distributed bits.
  virtual uint32_t Next() = 0;
  virtual void Seed(uint32_t seed) = 0;
  // Seeds from the clock (what Randomize asks for). A scripted generator may ignore it.
  virtual void SeedFromClock() = 0;
};

// 0 <= result < range; 0 for a range below 1.
int32_t Random(int32_t range);
// Seeds the generator in force from the clock.
void Randomize();
// Seeds the generator in force.
void RandSeed(uint32_t seed);

// Installs a generator (null: the built-in one again) and answers the one in force before
// (null when that was the built-in one). The caller keeps ownership and keeps the generator
// alive while it is installed.
TRandomGenerator* SetRandomGenerator(TRandomGenerator* generator);
