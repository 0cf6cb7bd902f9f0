/*
 * Trims, tests and splits UTF-8 text where transcript pieces meet. The edge tests decode a single
 * code point through two small ICU wrappers, which give a negative value for malformed bytes, and
 * their callers check the sign before asking ICU for a property. Offsets and lengths are counted
 * in bytes. Splitting has a short path for pure ASCII and leaves other text to the engine's
 * grapheme splitter.
 */
#include "KavelNativeApp/Runtime/RuntimeText.h"

#include "BrenvoAudio/Shared/StringUtils.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kavel::app::text {
namespace {

std::string toUTF8(const icu::UnicodeString& value) {
    std::string out;
    value.toUTF8String(out);
    return out;
}

UChar32 firstCodePoint(std::string_view text, int32_t& length) {
    int32_t index = 0;
    UChar32 c = 0;
    // The macro reads the first byte without a bounds check, so callers must rule out empty text
    // first.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), c);
    length = index;
    return c;
}

UChar32 codePointBefore(std::string_view text, std::size_t offset, int32_t& length) {
    auto index = static_cast<int32_t>(offset);
    UChar32 c = 0;
    // The macro steps back before it looks, so offset must be above 0. For "é" with offset 2 the
    // index ends at 0 and the length is 2.
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, index, c);
    length = static_cast<int32_t>(offset) - index;
    return c;
}

bool isWhite(UChar32 c) {
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace

bool isAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

std::string trimSpacesAndTabs(std::string_view text) {
    return platform::text::trimmed(text, platform::text::isSpaceSeparatorOrTab);
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    return platform::text::trimmed(text, platform::text::isWhitespace);
}

std::string capitalizingFirstLetter(std::string value) {
    if (value.empty()) return value;
    int32_t length = 0;
    const UChar32 c = firstCodePoint(value, length);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_LOWERCASE)) return value;
    icu::UnicodeString first(c);
    first.toUpper(icu::Locale::getRoot());
    return toUTF8(first) + value.substr(static_cast<std::size_t>(length));
}

bool startsWithWhitespace(std::string_view value) {
    if (value.empty()) return false;
    int32_t length = 0;
    return isWhite(firstCodePoint(value, length));
}

bool endsWithWhitespace(std::string_view value) {
    if (value.empty()) return false;
    int32_t length = 0;
    return isWhite(codePointBefore(value, value.size(), length));
}

bool needsSeparator(std::string_view before, std::string_view after) {
    if (before.empty() || after.empty()) return false;
    int32_t length = 0;
    const UChar32 last = codePointBefore(before, before.size(), length);
    const UChar32 first = firstCodePoint(after, length);
    // A malformed byte on either side may be half of a character cut between the two texts; a
    // space inside a character (before a combining mark, between the halves of a flag or of a
    // Hangul syllable) would break it in two.
    return last >= 0 && first >= 0 && !isWhite(last) && !isWhite(first) &&
           platform::text::isCharacterBoundaryBetween(before, after);
}

bool isAlphanumericBefore(std::string_view value, std::size_t offset) {
    if (offset == 0) return false;
    int32_t length = 0;
    const UChar32 c = codePointBefore(value, offset, length);
    return c >= 0 && u_isalnum(c);
}

bool isAlphanumericAt(std::string_view value, std::size_t offset) {
    // No code point starts at the end of the text, and substr would throw for an offset beyond it.
    if (offset >= value.size()) return false;
    int32_t length = 0;
    const UChar32 c = firstCodePoint(value.substr(offset), length);
    return c >= 0 && u_isalnum(c);
}

std::vector<std::string> characters(std::string_view value) {
    // ASCII has no combining marks and nothing to decompose, so bytes can be split directly:
    // "a\r\nb" gives three entries, the middle one being the line break.
    if (isAscii(value)) {
        std::vector<std::string> out;
        out.reserve(value.size());
        // CR LF is a single character; every other ASCII byte is one of its own.
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
                out.emplace_back("\r\n");
                ++i;
            } else {
                out.emplace_back(1, value[i]);
            }
        }
        return out;
    }
    return brenvo::StringUtils::graphemeClusters(value);
}

}  // namespace kavel::app::text
