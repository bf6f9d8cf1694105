// half_precision.h: IEEE 754 binary16 <-> binary32 conversions for the
// external encoder's staging buffers. Pure functions, any thread.
//
// Narrowing rounds to nearest, ties to even; values at or beyond 65520 in
// magnitude become infinities, values at or below 2^-25 become zeros of the
// same sign, NaNs stay NaNs (quiet, sign and top payload bits kept).
// Widening is exact.

#pragma once

#include <cstddef>
#include <cstdint>

uint16_t half_from_float(float value);
float float_from_half(uint16_t half);

// Whole arrays, in order; `out` holds `count` elements.
void halves_from_floats(const float* in, uint16_t* out, size_t count);
void floats_from_halves(const uint16_t* in, float* out, size_t count);
