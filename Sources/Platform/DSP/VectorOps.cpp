/*
 * Works on float arrays the caller owns, allocating nothing and keeping no state; n is the only
 * bound, so both pointers must cover n values.
 */
#include "Platform/DSP/VectorOps.h"

#include <cmath>
#include <cstring>

namespace platform::dsp {

void clear(float* destination, std::size_t n) {
    // The guard lets an empty array come with a null pointer, which memset does not allow even for
    // zero bytes.
    if (n > 0) std::memset(destination, 0, n * sizeof(float));
}

void copy(const float* source, float* destination, std::size_t n) {
    if (n > 0) std::memcpy(destination, source, n * sizeof(float));
}

float maximumMagnitude(const float* values, std::size_t n) {
    float peak = 0;
    bool sawNumber = false;
    for (std::size_t i = 0; i < n; ++i) {
        const float magnitude = std::fabs(values[i]);
        if (std::isnan(magnitude)) continue;
        sawNumber = true;
        if (magnitude > peak) peak = magnitude;
    }
    // Tells all-NaN input from silence: {NaN, -3} gives 3, {NaN, NaN} gives NaN, {0, 0} gives 0.
    if (n > 0 && !sawNumber) return NAN;
    return peak;
}

void divide(const float* source, float divisor, float* destination, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) destination[i] = source[i] / divisor;
}

void add(const float* source, float* destination, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) destination[i] += source[i];
}

void scale(const float* source, float factor, float* destination, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) destination[i] = source[i] * factor;
}

}  // namespace platform::dsp
