/*
 * Shortens JSON values for messages and reads integers without letting large unsigned ones wrap.
 */
#include "Platform/ML/BoundedJSON.h"

#include <limits>

namespace platform::ml::detail {

std::string previewJSON(const nlohmann::json& value) {
    if (value.is_object()) return "(an object of " + std::to_string(value.size()) + " keys)";
    if (value.is_array()) return "(an array of " + std::to_string(value.size()) + " values)";
    constexpr std::size_t limit = 60;
    // The replace handler substitutes U+FFFD for invalid UTF-8, where the default one would throw.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > limit) {
        text.resize(limit);
        // Do not leave half a UTF-8 sequence before the ellipsis.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        // Removes the lead byte whose continuation bytes are gone; a complete character ending
        // exactly at the limit is dropped as well.
        if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
        text += "\u2026";
    }
    return text;
}

std::optional<std::int64_t> signedInteger(const nlohmann::json& value) {
    // is_number_integer is true for unsigned values too, so they have to be tested first.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace platform::ml::detail
