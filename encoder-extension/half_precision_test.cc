/*
 * Checks both conversion directions against hand-written bit patterns and against the compiler's
 * own _Float16. Two tables pin down single cases, such as ties, overflow, subnormals and NaNs;
 * loops then cover the 65536 halves, the rounding midpoints and a sample of the float patterns.
 * Scalar values are mostly compared as bits, because == on floats treats 0 and -0 as equal and NaN
 * as unequal to itself. The array tests check order, and that a count of zero writes nothing.
 */
#include "half_precision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// memcpy reinterprets the bits without breaking the aliasing rules, as a pointer cast would.
float from_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t to_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// The compiler's binary16, as an independent reference.
uint16_t reference_half(float f) {
  // This conversion rounds to nearest, ties to even, in the default rounding mode, so the tests
  // expect that mode to be in force.
  const _Float16 h = static_cast<_Float16>(f);
  uint16_t bits;
  std::memcpy(&bits, &h, sizeof bits);
  return bits;
}

// An all-ones exponent with a zero mantissa is infinity, so 0x7c00 gives false and 0x7e00 gives
// true.
bool is_half_nan(uint16_t h) { return (h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0; }

struct narrow_case {
  const char* name;
  uint32_t input;  // float bits
  uint16_t expected;
};

// Inputs are bit patterns so that signed zeros and NaN payloads arrive exactly. For 0x3f803000,
// rebiasing and shifting gives 0x3c01 with 0x1000 left over: a tie on an odd value, so it goes up
// to 0x3c02.
const narrow_case kNarrowCases[] = {
    {"zero", 0x00000000, 0x0000},
    {"negative zero", 0x80000000, 0x8000},
    {"one", 0x3f800000, 0x3c00},
    {"minus two", 0xc0000000, 0xc000},
    {"one third", 0x3eaaaaab, 0x3555},
    // Ties between two representable halves go to the even one.
    {"1 + 2^-11 ties down to even", 0x3f801000, 0x3c00},
    {"1 + 3*2^-11 ties up to even", 0x3f803000, 0x3c02},
    {"just above the tie rounds up", 0x3f801001, 0x3c01},
    {"just below the tie rounds down", 0x3f800fff, 0x3c00},
    {"-(1 + 3*2^-11) ties to even", 0xbf803000, 0xbc02},
    // Largest finite and overflow.
    {"65504 is the largest finite", 0x477fe000, 0x7bff},
    {"just below 65520 stays finite", 0x477fefff, 0x7bff},
    {"65520 ties up to infinity", 0x477ff000, 0x7c00},
    {"-65520 to minus infinity", 0xc77ff000, 0xfc00},
    {"1e10 overflows", 0x501502f9, 0x7c00},
    {"largest float overflows", 0x7f7fffff, 0x7c00},
    {"infinity", 0x7f800000, 0x7c00},
    {"minus infinity", 0xff800000, 0xfc00},
    // Subnormal halves.
    {"2^-14 is the smallest normal", 0x38800000, 0x0400},
    {"2^-15 is subnormal", 0x38000000, 0x0200},
    {"2^-24 is the smallest subnormal", 0x33800000, 0x0001},
    {"2^-25 ties down to zero", 0x33000000, 0x0000},
    {"just above 2^-25 rounds up", 0x33000001, 0x0001},
    {"-2^-25 ties to negative zero", 0xb3000000, 0x8000},
    {"3*2^-25 ties up to even", 0x33c00000, 0x0002},
    {"5*2^-25 ties down to even", 0x34200000, 0x0002},
    {"2^-14 - 2^-25 ties up to the smallest normal", 0x387fe000, 0x0400},
    {"2^-14 - 3*2^-25 ties down to even", 0x387fa000, 0x03fe},
    {"2^-26 underflows", 0x32800000, 0x0000},
    {"float subnormal underflows", 0x00000001, 0x0000},
    {"negative float subnormal underflows to -0", 0x80000001, 0x8000},
    // NaNs stay NaNs, quiet, with their sign and top payload bits.
    {"quiet NaN", 0x7fc00000, 0x7e00},
    {"negative quiet NaN", 0xffc00000, 0xfe00},
    {"signalling NaN with a low payload", 0x7f800001, 0x7e00},
    {"NaN payload top bits kept", 0x7fe00000, 0x7f00},
};

TEST(HalfFromFloat, Cases) {
  for (const narrow_case& c : kNarrowCases) {
    EXPECT_EQ(half_from_float(from_bits(c.input)), c.expected) << c.name;
  }
}

struct widen_case {
  const char* name;
  uint16_t input;
  uint32_t expected;  // float bits
};

// Subnormals take the normalising loop: 0x0001 is shifted ten times, which lowers the exponent
// from 113 to 103 and gives 0x33800000. The 0x7c01 row shows that widening copies a NaN payload
// without setting the quiet bit.
const widen_case kWidenCases[] = {
    {"zero", 0x0000, 0x00000000},
    {"negative zero", 0x8000, 0x80000000},
    {"one", 0x3c00, 0x3f800000},
    {"smallest subnormal 2^-24", 0x0001, 0x33800000},
    {"negative smallest subnormal", 0x8001, 0xb3800000},
    {"largest subnormal 1023*2^-24", 0x03ff, 0x387fc000},
    {"2^-15", 0x0200, 0x38000000},
    {"smallest normal", 0x0400, 0x38800000},
    {"largest finite", 0x7bff, 0x477fe000},
    {"infinity", 0x7c00, 0x7f800000},
    {"minus infinity", 0xfc00, 0xff800000},
    {"quiet NaN", 0x7e00, 0x7fc00000},
    {"NaN payload", 0x7c01, 0x7f802000},
    {"negative NaN", 0xfe00, 0xffc00000},
};

TEST(FloatFromHalf, Cases) {
  for (const widen_case& c : kWidenCases) {
    EXPECT_EQ(to_bits(float_from_half(c.input)), c.expected) << c.name;
  }
}

TEST(FloatFromHalf, EveryHalfWidensExactlyAndNarrowsBack) {
  // The counter is wider than 16 bits because a uint16_t could not exceed 0xffff and the loop
  // would not end.
  for (uint32_t h = 0; h <= 0xffff; ++h) {
    const uint16_t half = static_cast<uint16_t>(h);
    const float f = float_from_half(half);
    if (is_half_nan(half)) {
      ASSERT_TRUE(std::isnan(f)) << std::hex << h;
      ASSERT_TRUE(is_half_nan(half_from_float(f))) << std::hex << h;
      // NaNs skip the exact round trip, since narrowing sets the quiet bit: 0x7c01 comes back as
      // 0x7e01.
      continue;
    }
    const _Float16 reference = [&] {
      _Float16 r;
      std::memcpy(&r, &half, sizeof r);
      return r;
    }();
    ASSERT_EQ(to_bits(f), to_bits(static_cast<float>(reference))) << std::hex << h;
    ASSERT_EQ(half_from_float(f), half) << std::hex << h;
  }
}

// Every rounding boundary between neighbouring halves (the midpoint and the
// floats either side of it) against the compiler's conversion.
TEST(HalfFromFloat, MatchesTheCompilerAtEveryMidpoint) {
  for (uint32_t h = 0; h < 0x7c00; ++h) {
    for (uint32_t sign : {0u, 0x8000u}) {
      const float lo = float_from_half(static_cast<uint16_t>(h | sign));
      // After the largest finite half, 0x7bff, the next pattern is infinity, which has no
      // midpoint. 65536 takes its place, so the midpoint is 65504 + 32 / 2 = 65520, the point
      // where overflow starts.
      const float hi = h + 1 == 0x7c00 ? (sign ? -65536.0f : 65536.0f)
                                       : float_from_half(static_cast<uint16_t>((h + 1) | sign));
      const float mid = lo + (hi - lo) / 2;  // exact in float
      for (float f : {mid, std::nextafter(mid, lo), std::nextafter(mid, hi)}) {
        ASSERT_EQ(half_from_float(f), reference_half(f)) << "h=" << std::hex << h << " f=" << f;
      }
    }
  }
}

TEST(HalfFromFloat, MatchesTheCompilerAcrossFloatPatterns) {
  // The 64-bit counter can pass 0xffffffff and end the loop. The step is odd, so successive inputs
  // run through the different values of the 13 bits that narrowing drops, in about a million
  // patterns.
  for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 4093) {
    const float f = from_bits(static_cast<uint32_t>(bits));
    const uint16_t ours = half_from_float(f);
    if (std::isnan(f)) {
      ASSERT_TRUE(is_half_nan(ours)) << std::hex << bits;
    } else {
      ASSERT_EQ(ours, reference_half(f)) << std::hex << bits;
    }
  }
}

TEST(HalfArrays, ConvertInOrder) {
  const std::vector<float> floats = {1.0f, -0.5f, 65504.0f, 1e-8f, -3.0f,
                                     std::numeric_limits<float>::infinity()};
  // The filler differs from the expected results, so an element left unwritten would show.
  std::vector<uint16_t> halves(floats.size(), 0xdead);
  halves_from_floats(floats.data(), halves.data(), floats.size());
  EXPECT_EQ(halves, (std::vector<uint16_t>{0x3c00, 0xb800, 0x7bff, 0x0000, 0xc200, 0x7c00}));

  std::vector<float> back(halves.size(), 99.0f);
  floats_from_halves(halves.data(), back.data(), halves.size());
  // 1e-8 lies below 2^-25 and returns as 0; the other values are exact in half precision and
  // return unchanged.
  EXPECT_EQ(back, (std::vector<float>{1.0f, -0.5f, 65504.0f, 0.0f, -3.0f,
                                      std::numeric_limits<float>::infinity()}));
}

TEST(HalfArrays, EmptyArraysTouchNothing) {
  uint16_t half = 0x1234;
  float value = 7.0f;
  halves_from_floats(&value, &half, 0);
  floats_from_halves(&half, &value, 0);
  EXPECT_EQ(half, 0x1234);
  EXPECT_EQ(value, 7.0f);
}

}  // namespace
