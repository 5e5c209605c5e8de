/*
 * Serialises every draw and every seeding through one mutex and routes them to the installed
 * generator, or to a built-in Mersenne twister made on first use when none is installed.
 */
#include "RoViz/oxRandom.h"

#include <chrono>
#include <mutex>
#include <random>

namespace {

class TTwisterGenerator : public TRandomGenerator {
 public:
  uint32_t Next() override { return static_cast<uint32_t>(engine_()); }
  void Seed(uint32_t seed) override { engine_.seed(seed); }
  void SeedFromClock() override {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    // Folding the high half of the tick count into the low 32 bits lets both halves affect the
    // seed.
    engine_.seed(static_cast<uint32_t>(ticks ^ (ticks >> 32)));
  }

 private:
  // Seeded from the system random device when built, so draws differ between runs until Seed or
  // SeedFromClock is called.
  std::mt19937 engine_{std::random_device{}()};
};

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

TTwisterGenerator& BuiltIn() {
  static TTwisterGenerator generator;
  return generator;
}

TRandomGenerator* gInstalled = nullptr;

TRandomGenerator& Current() { return gInstalled ? *gInstalled : BuiltIn(); }

}  // namespace

int32_t Random(int32_t range) {
  // Example: range 6 with Next() = 0x80000000 gives (2^31 * 6) >> 32 = 3.
  if (range < 1) return 0;
  std::lock_guard<std::mutex> guard(Lock());
  // The high bits of a 64-bit product: uniform enough for any range, never out of it.
  return static_cast<int32_t>((static_cast<uint64_t>(Current().Next()) * static_cast<uint64_t>(range)) >> 32);
}

void Randomize() {
  std::lock_guard<std::mutex> guard(Lock());
  Current().SeedFromClock();
}

void RandSeed(uint32_t seed) {
  std::lock_guard<std::mutex> guard(Lock());
  Current().Seed(seed);
}

TRandomGenerator* SetRandomGenerator(TRandomGenerator* generator) {
  std::lock_guard<std::mutex> guard(Lock());
  // A null gInstalled stands for the built-in generator, so null is returned for it.
  TRandomGenerator* previous = gInstalled;
  gInstalled = generator;
  return previous;
}
