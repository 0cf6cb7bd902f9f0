/*
 * Converts between float16 and float32 by splitting the bit pattern into sign, exponent and
 * mantissa and rebuilding it with integer arithmetic. Widening is exact, so rounding happens only
 * on the way down.
 */
#include "Platform/ML/Float16.h"

#include <cstring>

namespace platform::ml {

float float16ToFloat(Float16Bits h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t mantissa = h & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN
    } else if (exponent != 0) {
        // The exponent biases differ by 127 - 15 = 112: 0x3C00 has exponent 15, which becomes 127,
        // giving 1.0f.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: shift until the leading bit reaches the implicit position.
        exponent = 113;
        // 0x0001 takes ten shifts, so the exponent ends at 113 - 10 = 103, which is 2^-24.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

Float16Bits floatToFloat16(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t exponent = (bits >> 23) & 0xFFu;
    uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFF) {  // infinity or NaN (keep NaN quiet and non-zero)
        return static_cast<Float16Bits>(sign | 0x7C00u | (mantissa != 0 ? 0x200u | (mantissa >> 13) : 0u));
    }
    const int32_t e = static_cast<int32_t>(exponent) - 127 + 15;
    if (e >= 0x1F) return static_cast<Float16Bits>(sign | 0x7C00u);  // overflow to infinity
    if (e <= 0) {
        // Below 2^-25, half the smallest subnormal, the nearest value is zero.
        if (e < -10) return static_cast<Float16Bits>(sign);  // underflow to signed zero
        mantissa |= 0x800000u;
        // The shift runs from 14 at e = 0 to 24 at e = -10, turning the full 24-bit mantissa into
        // units of 2^-24.
        const uint32_t shift = static_cast<uint32_t>(14 - e);
        uint32_t half = mantissa >> shift;
        const uint32_t remainder = mantissa & ((1u << shift) - 1u);
        const uint32_t halfway = 1u << (shift - 1);
        if (remainder > halfway || (remainder == halfway && (half & 1u))) ++half;
        return static_cast<Float16Bits>(sign | half);
    }
    uint32_t half = (static_cast<uint32_t>(e) << 10) | (mantissa >> 13);
    const uint32_t remainder = mantissa & 0x1FFFu;
    // 65520.0f lies halfway above 0x7BFF, which is odd, so it rounds up to 0x7C00, infinity.
    if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u))) ++half;  // may carry into the exponent
    return static_cast<Float16Bits>(sign | half);
}

}  // namespace platform::ml
