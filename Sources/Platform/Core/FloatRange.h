#pragma once
// Narrowing a double that came from outside (JSON, files) to a 32-bit float: converting a finite
// value beyond the float range is undefined, so such a value is reported (or clamped) instead.
// Thread-safety: pure function.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace platform {

/// The value as a float when its magnitude is at most the largest float; nothing for a finite
/// value beyond it. Infinities and NaN convert to themselves.
inline std::optional<float> floatInRange(double value) {
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        return std::nullopt;
    }
    return static_cast<float>(value);
}

/// The value as a float, a finite value beyond the float range clamped to the largest float of
/// its sign. Infinities and NaN convert to themselves.
inline float clampedToFloat(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(std::isfinite(value) ? std::clamp(value, -largest, largest) : value);
}

}  // namespace platform
