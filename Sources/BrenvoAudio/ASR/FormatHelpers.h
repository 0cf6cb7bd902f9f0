#pragma once
// Small text and range helpers shared by the recogniser's sources (not part of the public surface).
// Usage: shapeText({1, 640, 1}) == "[1, 640, 1]"; fixed(0.1234, 3) == "0.123".
// Thread-safety: pure functions.
#include "Platform/Core/NumberFormat.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace brenvo::detail {

/// Dimensions as a bracketed, comma-separated list.
inline std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

/// printf's fixed-point form ("%.*f"): rounded, never the process locale, no grouping.
inline std::string fixed(double value, int decimals) {
    return platform::formatFixed(value, decimals);
}

/// Whether a stride or size can be handed to a 32-bit vector routine.
inline bool fits32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace brenvo::detail
