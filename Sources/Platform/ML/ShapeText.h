#pragma once
// Internal to the model runtime: shapes in messages, "[1, 80, -1]".
// Thread-safety: pure function.
#include <cstdint>
#include <span>
#include <string>

namespace platform::ml::detail {

inline std::string shapeText(std::span<const int64_t> shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

}  // namespace platform::ml::detail
