/*
 * Turns command line text into a signed 64-bit integer in three steps: strip one sign, check the
 * digits, then range-check the magnitude against the limit for that sign.
 */
#include "KavelCLI/StrictInteger.h"

#include <charconv>

namespace kavel::cli {

std::optional<std::int64_t> parseStrictInt64(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Catches empty text and a lone sign; a second sign, as in "--5", fails the digit check below.
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse the magnitude as unsigned so that the most negative value is reachable.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // Reached with digits alone, so a failure here means the magnitude exceeds 64 unsigned bits.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr std::uint64_t maxPositive = static_cast<std::uint64_t>(INT64_MAX);
    if (!negative) {
        if (magnitude > maxPositive) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive + 1) return std::nullopt;
    // 9223372036854775808 has no positive signed counterpart to negate, so it is returned
    // directly.
    if (magnitude == maxPositive + 1) return INT64_MIN;
    return -static_cast<std::int64_t>(magnitude);
}

}  // namespace kavel::cli
