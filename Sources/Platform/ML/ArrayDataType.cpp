/*
 * Converts element types to raw codes, sizes and names, and codes and names back to types; the
 * reverse lookups try a fixed list through the forward functions, so a new type belongs in both
 * lists as well as in the switches.
 */
#include "Platform/ML/ArrayDataType.h"

namespace platform::ml {

int64_t rawValue(ArrayDataType type) {
    return static_cast<int64_t>(type);
}

std::optional<ArrayDataType> arrayDataTypeFromRawValue(int64_t raw) {
    for (auto type : {ArrayDataType::float16, ArrayDataType::float32, ArrayDataType::float64, ArrayDataType::int8,
                      ArrayDataType::int32}) {
        // Comparing with known types keeps unlisted codes from becoming enum values: 0x20020 gives
        // int32, 0x20021 gives nullopt.
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

std::size_t elementSize(ArrayDataType type) {
    switch (type) {
        case ArrayDataType::float16:
            return 2;
        case ArrayDataType::float64:
            return 8;
        case ArrayDataType::int8:
            return 1;
        case ArrayDataType::float32:
        case ArrayDataType::int32:
            return 4;
    }
    // Reached only with a value that is no named enumerator; it counts as four bytes.
    return 4;
}

std::string_view name(ArrayDataType type) {
    switch (type) {
        case ArrayDataType::float16:
            return "float16";
        case ArrayDataType::float32:
            return "float32";
        case ArrayDataType::float64:
            return "float64";
        case ArrayDataType::int8:
            return "int8";
        case ArrayDataType::int32:
            return "int32";
    }
    return "unknown";
}

std::optional<ArrayDataType> arrayDataTypeFromName(std::string_view text) {
    for (auto type : {ArrayDataType::float16, ArrayDataType::float32, ArrayDataType::float64, ArrayDataType::int8,
                      ArrayDataType::int32}) {
        if (name(type) == text) return type;
    }
    return std::nullopt;
}

}  // namespace platform::ml
