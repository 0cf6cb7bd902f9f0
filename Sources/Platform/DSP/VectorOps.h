#pragma once
// Small vector routines over float arrays (clear, block copy, peak magnitude, scalar divide,
// per-element add and scale), in place of the platform's vector library.
// Usage: float peak = platform::dsp::maximumMagnitude(x.data(), x.size());
// Thread-safety: pure functions of their arguments.
#include <cstddef>

namespace platform::dsp {

/// Sets n values to 0.
void clear(float* destination, std::size_t n);
/// Copies n values (the ranges must not overlap).
void copy(const float* source, float* destination, std::size_t n);
/// The largest absolute value; 0 for n = 0. A NaN is ignored unless every value is NaN.
float maximumMagnitude(const float* values, std::size_t n);
/// destination[i] = source[i] / divisor.
void divide(const float* source, float divisor, float* destination, std::size_t n);
/// destination[i] += source[i].
void add(const float* source, float* destination, std::size_t n);
/// destination[i] = source[i] * factor.
void scale(const float* source, float factor, float* destination, std::size_t n);

}  // namespace platform::dsp
