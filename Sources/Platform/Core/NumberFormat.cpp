#include "Platform/Core/NumberFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace platform {
namespace {

template <typename T>
std::string shortest(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;  // 64 characters always hold a shortest round-trip form
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string formatDecimal(double value) {
    return shortest(value);
}
std::string formatDecimal(float value) {
    return shortest(value);
}

std::string formatFixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    decimals = std::clamp(decimals, 0, 17);
    // The largest double has 309 integral digits; the buffer holds those plus the decimals.
    char buffer[340];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    (void)error;
    return std::string(buffer, end);
}

}  // namespace platform
