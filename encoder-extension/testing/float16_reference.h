// binary16 conversions by the compiler's own _Float16: independent of the
// extension's conversions, so that tests and the stand-in check them.

#pragma once

#include <cstdint>
#include <cstring>

inline float widen(uint16_t h) {
  _Float16 f;
  std::memcpy(&f, &h, sizeof f);
  return static_cast<float>(f);
}

inline uint16_t narrow(float v) {
  const _Float16 f = static_cast<_Float16>(v);
  uint16_t h;
  std::memcpy(&h, &f, sizeof h);
  return h;
}
