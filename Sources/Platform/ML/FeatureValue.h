#pragma once
// One named value given to or returned by a model: a multi-array, an integer, a double or a string.
//   FeatureValue v(array);   v.multiArrayValue();   FeatureValue(int64_t{3}).int64Value();
// Scalars reach the module as 0-dim tensors (int64 -> long, double -> double); strings cannot be
// passed to a module and are rejected at prediction. Copies of a multi-array value share storage.
// Thread-safety: immutable after construction but for the mutable array access (the array's
// contents are not).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Platform/ML/MultiArray.h"

namespace platform::ml {

enum class FeatureType { invalid, int64, double_, string, multiArray };

/// "invalid", "int64", "double", "string", "multiArray" (the names in model descriptions).
std::string_view name(FeatureType type);
std::optional<FeatureType> featureTypeFromName(std::string_view name);

class FeatureValue {
public:
    FeatureValue() = default;  // invalid
    FeatureValue(MultiArray array) : value_(std::move(array)) {}
    FeatureValue(int64_t value) : value_(value) {}
    FeatureValue(double value) : value_(value) {}
    FeatureValue(std::string value) : value_(std::move(value)) {}

    FeatureType type() const;
    /// Null when the value is not of that type.
    const MultiArray* multiArrayValue() const { return std::get_if<MultiArray>(&value_); }
    /// The same, for pointing the handle at another array in place (a copy-assignment).
    MultiArray* multiArrayValue() { return std::get_if<MultiArray>(&value_); }
    /// 0 / 0.0 / "" when the value is not of that type (as the platform does).
    int64_t int64Value() const;
    double doubleValue() const;
    std::string stringValue() const;

private:
    std::variant<std::monostate, MultiArray, int64_t, double, std::string> value_;
};

}  // namespace platform::ml
