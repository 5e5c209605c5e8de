// Random generators for tests: installs a seeded or scripted generator as the process-wide one
// for the life of the object, and puts back the one in force before.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "RoViz/oxRandom.h"

namespace randomtest {

// Answers the values it was given, then repeats the last one (0 when none). Seeding and clock
// seeding are counted and otherwise ignored.
class TScriptedRandom : public TRandomGenerator {
 public:
  explicit TScriptedRandom(std::vector<uint32_t> values = {}) : values_(values.begin(), values.end()) {}

  // The value Next must give so that Random(range) answers result.
  static uint32_t ForResult(int32_t result, int32_t range) {
    return static_cast<uint32_t>(((static_cast<uint64_t>(result) << 32) + static_cast<uint64_t>(range) - 1) /
                                 static_cast<uint64_t>(range));
  }
  void Push(int32_t result, int32_t range) { values_.push_back(ForResult(result, range)); }

  uint32_t Next() override {
    ++Draws;
    if (values_.empty()) return last_;
    last_ = values_.front();
    values_.pop_front();
    return last_;
  }
  void Seed(uint32_t) override { ++Seeds; }
  void SeedFromClock() override { ++ClockSeeds; }

  int32_t Draws = 0;
  int32_t Seeds = 0;
  int32_t ClockSeeds = 0;

 private:
  std::deque<uint32_t> values_;
  uint32_t last_ = 0;
};

// Installs a generator for the scope.
class TInstalledRandom {
 public:
  explicit TInstalledRandom(TRandomGenerator* generator) : previous_(SetRandomGenerator(generator)) {}
  ~TInstalledRandom() { SetRandomGenerator(previous_); }
  TInstalledRandom(const TInstalledRandom&) = delete;
  TInstalledRandom& operator=(const TInstalledRandom&) = delete;

 private:
  TRandomGenerator* previous_;
};

}  // namespace randomtest
