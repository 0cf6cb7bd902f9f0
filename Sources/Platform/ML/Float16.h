#pragma once
// IEEE 754 half precision <-> single precision, round to nearest even; NaN and infinities kept.
//   uint16_t h = floatToFloat16(0.5f);  float f = float16ToFloat(h);   // 0.5f
// Thread-safety: pure functions.
#include <cstdint>

namespace platform::ml {

/// Storage of one float16 element (the bit pattern).
using Float16Bits = uint16_t;

float float16ToFloat(Float16Bits bits);
Float16Bits floatToFloat16(float value);

}  // namespace platform::ml
