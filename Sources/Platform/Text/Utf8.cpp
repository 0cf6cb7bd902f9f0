/*
 * Converts between UTF-8 bytes and scalars with ICU's macros, putting U+FFFD in place of what
 * cannot be decoded or encoded. Encoding goes through appendCodePoint, and utf16Length counts over
 * the output of codePoints, so each replacement adds one unit.
 */
#include "Platform/Text/Utf8.h"

#include <unicode/utf8.h>

#include <algorithm>

namespace platform::text {

std::vector<char32_t> codePoints(std::string_view utf8) {
    std::vector<char32_t> scalars;
    // Each scalar uses at least one byte, so this capacity is enough.
    scalars.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t length = static_cast<int32_t>(utf8.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        scalars.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return scalars;
}

void appendCodePoint(std::string& utf8, char32_t scalar) {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t written = 0;
    UBool error = false;
    // Surrogates and values above 0x10FFFF are replaced before encoding, so 0xD800 is appended as
    // EF BF BD, not dropped.
    const UChar32 c =
        scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF) ? 0xFFFD : static_cast<UChar32>(scalar);
    U8_APPEND(buffer, written, U8_MAX_LENGTH, c, error);
    if (!error) utf8.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
}

std::string fromCodePoints(const std::vector<char32_t>& scalars) {
    std::string utf8;
    utf8.reserve(scalars.size());
    for (char32_t c : scalars) appendCodePoint(utf8, c);
    return utf8;
}

char32_t firstCodePoint(std::string_view utf8) {
    if (utf8.empty()) return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    // One sequence fits in U8_MAX_LENGTH bytes, so the rest of a long text is not looked at.
    const int32_t length = static_cast<int32_t>(std::min<std::size_t>(utf8.size(), U8_MAX_LENGTH));
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (char32_t c : codePoints(utf8)) units += c > 0xFFFF ? 2 : 1;
    return units;
}

}  // namespace platform::text
