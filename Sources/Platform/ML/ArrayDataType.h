#pragma once
// Element types of a MultiArray, with the platform's raw type codes (the codes are part of the
// engine's pool keys and log lines, so they are kept exactly).
//   elementSize(ArrayDataType::float16) == 2;  rawValue(ArrayDataType::int32) == 0x20020
// Thread-safety: pure functions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::ml {

enum class ArrayDataType : int32_t {
    float16 = 0x10010,
    float32 = 0x10020,
    float64 = 0x10040,
    int8 = 0x20008,
    int32 = 0x20020,
};

int64_t rawValue(ArrayDataType type);
std::optional<ArrayDataType> arrayDataTypeFromRawValue(int64_t raw);
/// Bytes per element: float16 2, float32 4, float64 8, int8 1, int32 4.
std::size_t elementSize(ArrayDataType type);
/// "float16", "float32", "float64", "int8", "int32" (the names used in model descriptions).
std::string_view name(ArrayDataType type);
std::optional<ArrayDataType> arrayDataTypeFromName(std::string_view name);

}  // namespace platform::ml
