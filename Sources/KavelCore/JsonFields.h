/*
 * Turns single JSON values into C++ integers, reals and text for the records' decoders, as
 * templates so that the plain and the ordered JSON type share one set of rules. A decoder first
 * calls requireObject, then reads key by key; the integer readers both end in integerValue, which
 * holds the numeric rules. Optional readers treat a missing key and an explicit null alike, while
 * required readers reject null as a wrong type.
 */
#pragma once
// Internal: strict readers for the records' JSON forms. A missing required key or a value of the
// wrong JSON type throws nlohmann's own exceptions (out_of_range 403, type_error 302).
// Thread-safety: pure functions.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kavel::detail {

// Passing the value's address lets the library add its location to the message when its
// diagnostics are enabled.
template <typename Json>
[[noreturn]] void throwWrongType(const Json& value, const char* key, const char* expected) {
    throw Json::type_error::create(
        302, std::string("type must be ") + expected + " for key \"" + key + "\", but is " + value.type_name(), &value);
}

template <typename Json>
std::int64_t integerValue(const Json& value, const char* key) {
    // Tested first because is_number_integer() is also true for unsigned values, and converting
    // those directly would wrap: 9223372036854775808 would turn negative instead of being refused.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.template get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throwWrongType(value, key, "a 64-bit signed integer");
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) return value.template get<std::int64_t>();
    if (value.is_number_float()) {
        // 3.0 is the integer 3; 3.5 is not an integer.
        const double real = value.template get<double>();
        // The bounds stay just inside the 64-bit range (about 9.223e18), so the cast is defined;
        // 1e19 is whole but throws.
        if (std::isfinite(real) && std::trunc(real) == real && real >= -9.2e18 && real <= 9.2e18) {
            return static_cast<std::int64_t>(real);
        }
    }
    throwWrongType(value, key, "an integer");
}

template <typename Json>
std::int64_t requiredInteger(const Json& j, const char* key) {
    return integerValue(j.at(key), key);
}

template <typename Json>
double requiredReal(const Json& j, const char* key) {
    const auto& value = j.at(key);
    // Integers pass too, so 90 is read as 90.0.
    if (!value.is_number()) throwWrongType(value, key, "a number");
    return value.template get<double>();
}

template <typename Json>
std::string requiredText(const Json& j, const char* key) {
    const auto& value = j.at(key);
    if (!value.is_string()) throwWrongType(value, key, "a string");
    return value.template get<std::string>();
}

template <typename Json>
std::optional<std::string> optionalText(const Json& j, const char* key) {
    const auto found = j.find(key);
    // The null test must come before the type test, or null would throw.
    if (found == j.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throwWrongType(*found, key, "a string");
    return found->template get<std::string>();
}

template <typename Json>
std::optional<std::int64_t> optionalInteger(const Json& j, const char* key) {
    const auto found = j.find(key);
    if (found == j.end() || found->is_null()) return std::nullopt;
    return integerValue(*found, key);
}

template <typename Json>
void requireObject(const Json& j, const char* type) {
    // Checked up front so that an array or a string gives an error naming the record type.
    if (!j.is_object()) {
        throw Json::type_error::create(
            302, std::string("type must be an object for ") + type + ", but is " + j.type_name(), &j);
    }
}

}  // namespace kavel::detail
