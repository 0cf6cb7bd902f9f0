#pragma once
// Fixed-decimal numbers for the Sortformer log lines ("%.2f" style), in the C locale whatever the
// process locale says.
// Thread-safety: a pure function.
#include <charconv>
#include <string>

namespace brenvo::sortformer {

inline std::string fixedDecimals(double value, int decimals) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(text, end) : std::string("nan");
}

}  // namespace brenvo::sortformer
