// half_float.h: IEEE 754 binary32 to binary16 conversion, as stored in ggml
// f16 tensors. Round to nearest, ties to even; overflow gives infinity; NaN
// stays NaN. Pure functions, safe from any thread.
#ifndef ORLENT_TOOLS_HALF_FLOAT_H_
#define ORLENT_TOOLS_HALF_FLOAT_H_

#include <cstdint>

uint16_t FloatToHalf(float value);

#endif  // ORLENT_TOOLS_HALF_FLOAT_H_
