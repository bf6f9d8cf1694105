// seeded_random.h: a small deterministic random stream for forged weights.
//
// The same seed and label give the same numbers on every platform and with
// every standard library: the generator is splitmix64 and the float
// conversion uses exact arithmetic only (no <random> distributions, whose
// output is implementation-defined). Not for cryptography. Not thread-safe;
// each tensor makes its own stream.
#pragma once

#include <cstdint>
#include <string_view>

class SeededRandom {
 public:
  // A stream for one named use of a seed: different labels give unrelated
  // streams, so adding or reordering tensors does not shift the others.
  SeededRandom(uint64_t seed, std::string_view label);

  uint64_t NextU64();

  // Uniform in [0, 1), a multiple of 2^-24 (exactly representable).
  float NextUnit();

  // Uniform in [-limit, limit).
  float NextSymmetric(float limit) { return (2.0f * NextUnit() - 1.0f) * limit; }

 private:
  uint64_t state_;
};
