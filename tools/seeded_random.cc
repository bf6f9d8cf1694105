#include "seeded_random.h"

namespace {

uint64_t Fnv1a64(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

SeededRandom::SeededRandom(uint64_t seed, std::string_view label)
    : state_(seed ^ Fnv1a64(label)) {
  // Stir once so that seeds differing in one bit start far apart.
  NextU64();
}

uint64_t SeededRandom::NextU64() {
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

float SeededRandom::NextUnit() {
  return static_cast<float>(NextU64() >> 40) * (1.0f / 16777216.0f);
}
