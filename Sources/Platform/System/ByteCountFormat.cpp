#include "Platform/System/ByteCountFormat.h"

#include <charconv>
#include <cmath>

namespace platform {

std::string formatMemoryByteCount(uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int digits[] = {0, 1, 2, 2, 2, 2};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (unit < 5) {
        // Move up when rounding at this unit's precision would reach 1024.
        const double factor = std::pow(10.0, digits[unit]);
        if (std::round(value * factor) / factor < 1024.0) break;
        value /= 1024.0;
        ++unit;
    }
    char text[64];
    // to_chars, not printf: the locale must never change the decimal point.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits[unit]);
    std::string number(text, result.ptr);
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + units[unit];
}

}  // namespace platform
