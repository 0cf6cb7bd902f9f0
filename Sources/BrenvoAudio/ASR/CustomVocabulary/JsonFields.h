/*
 * Each optional reader looks its key up, returns nullopt when there is nothing to read, and
 * otherwise checks the type before converting, since the checks decide the error text. Integers,
 * alone or in arrays, all go through integerValue, so they share one range rule. The `where`
 * prefix grows on the way down, as in "term.tokenIds[]".
 */
#pragma once
// Internal: reading the optional fields of vocabulary documents, as a strict decoder does. A key
// present with null counts as absent; a value of the wrong type is a VocabularyDecodingError.
// Thread-safety: pure functions.
#include "BrenvoAudio/ASR/CustomVocabulary/VocabularyDecodingError.h"
#include "Platform/Core/FloatRange.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace brenvo::vocabularyjson {

// Accepts floats without a fraction, so 3.0 passes and 3.5 does not. The 9.2e18 bound lies just
// below 2^63 (about 9.223e18), which keeps the later cast to int64_t defined.
inline bool isWholeNumber(const nlohmann::json& value) {
    if (value.is_number_integer()) return true;
    if (!value.is_number_float()) return false;
    const double d = value.get<double>();
    return std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18;
}

// The unsigned check must come first: is_number_integer() is also true for unsigned values, and
// 9223372036854775808 would otherwise be converted to a negative number.
inline int64_t integerValue(const nlohmann::json& value, const std::string& where) {
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        throw VocabularyDecodingError(where + " is out of range");
    if (!isWholeNumber(value)) throw VocabularyDecodingError(where + " must be an integer");
    return value.is_number_integer() ? value.get<int64_t>() : static_cast<int64_t>(value.get<double>());
}

inline std::optional<float> optionalFloat(const nlohmann::json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) throw VocabularyDecodingError(where + "." + key + " must be a number");
    // The value is read as a double first, so that one a float cannot take is reported instead of
    // being narrowed unnoticed.
    const auto value = platform::floatInRange(it->get<double>());
    if (!value) throw VocabularyDecodingError(where + "." + key + " is out of range");
    return value;
}

inline std::optional<int64_t> optionalInteger(const nlohmann::json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return integerValue(*it, where + "." + key);
}

// An empty array gives an empty list, which is distinct from nullopt. Null counts as absent only
// for the key itself: ["a", null] throws, and one bad element rejects the whole list.
inline std::optional<std::vector<std::string>> optionalStrings(const nlohmann::json& object, const char* key,
                                                               const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) throw VocabularyDecodingError(where + "." + key + " must be an array of strings");
    std::vector<std::string> values;
    for (const auto& value : *it) {
        if (!value.is_string()) throw VocabularyDecodingError(where + "." + key + " must be an array of strings");
        values.push_back(value.get<std::string>());
    }
    return values;
}

// Elements follow integerValue, so [1, 2.0] gives {1, 2}. An error names the field with "[]" but
// not the position of the element.
inline std::optional<std::vector<int64_t>> optionalIntegers(const nlohmann::json& object, const char* key,
                                                            const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) throw VocabularyDecodingError(where + "." + key + " must be an array of integers");
    std::vector<int64_t> values;
    for (const auto& value : *it) values.push_back(integerValue(value, where + "." + key + "[]"));
    return values;
}

}  // namespace brenvo::vocabularyjson
