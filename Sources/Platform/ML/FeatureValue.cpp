/*
 * Maps feature types to and from their text names, and reads a value's type and scalars out of its
 * variant. The scalar getters do not convert: a value holding int64 3 gives 0.0 from
 * doubleValue(), so a caller has to look at type() to tell a stored zero from a mismatch.
 */
#include "Platform/ML/FeatureValue.h"

namespace platform::ml {

std::string_view name(FeatureType type) {
    switch (type) {
        case FeatureType::invalid:
            return "invalid";
        case FeatureType::int64:
            return "int64";
        case FeatureType::double_:
            return "double";
        case FeatureType::string:
            return "string";
        case FeatureType::multiArray:
            return "multiArray";
    }
    return "invalid";
}

std::optional<FeatureType> featureTypeFromName(std::string_view text) {
    // "invalid" is left out of the list, so it gives nullopt just as an unknown name does.
    for (auto type : {FeatureType::int64, FeatureType::double_, FeatureType::string, FeatureType::multiArray}) {
        if (name(type) == text) return type;
    }
    return std::nullopt;
}

FeatureType FeatureValue::type() const {
    // The indices follow the order of the alternatives in value_'s declaration; reordering those
    // without this switch would mislabel values.
    switch (value_.index()) {
        case 1:
            return FeatureType::multiArray;
        case 2:
            return FeatureType::int64;
        case 3:
            return FeatureType::double_;
        case 4:
            return FeatureType::string;
        default:
            return FeatureType::invalid;
    }
}

int64_t FeatureValue::int64Value() const {
    if (auto* v = std::get_if<int64_t>(&value_)) return *v;
    return 0;
}

double FeatureValue::doubleValue() const {
    if (auto* v = std::get_if<double>(&value_)) return *v;
    return 0.0;
}

std::string FeatureValue::stringValue() const {
    if (auto* v = std::get_if<std::string>(&value_)) return *v;
    return {};
}

}  // namespace platform::ml
