/*
 * Splits off the sign, checks that the rest is digits only, reads the magnitude, and then applies
 * the sign with a separate limit for each side of zero.
 */
#include "Platform/Core/DecimalInteger.h"

#include <charconv>
#include <limits>

namespace platform {

std::optional<std::int64_t> parseDecimalInt64(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Covers both empty text and a lone sign.
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // The magnitude is read unsigned so that the most negative value is reachable.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // A magnitude beyond 64 unsigned bits ends here as an error from from_chars.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > maxPositive) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive + 1) return std::nullopt;
    // 9223372036854775808 has no positive int64_t counterpart to negate, so the minimum is
    // returned directly.
    if (magnitude == maxPositive + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

}  // namespace platform
