/*
 * Decides where words begin and end, and turns whole numbers into text and back. isWordCharacter
 * carries the word rule: countCompleteWords walks grapheme clusters and asks it about each one,
 * and it turns to isPhoneticApostrophe and isEmoji for what is neither letter nor number. Word
 * indices of overrides rest on this rule, so changing it moves them. parseInteger and spellOut
 * report failure as an empty optional.
 */
#include "BrenvoAudio/TTS/TtsPhoneticOverride.h"

#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"

#include <charconv>

namespace brenvo::TtsText {

namespace pt = platform::text;

const std::array<std::string, 10> digitWords = {"zero", "one", "two",   "three", "four",
                                                "five", "six", "seven", "eight", "nine"};

const pt::SpellOutFormatter& spellOutFormatter() {
    static const pt::SpellOutFormatter formatter("en_US_POSIX");
    return formatter;
}

std::optional<std::string> spellOut(int64_t value) {
    return spellOutFormatter().format(value);
}

bool isPhoneticApostrophe(std::string_view character) {
    return character == "'" || character == "\u02BC" || character == "\u201B" || character == "\u2035" ||
           character == "\u2032";
}

bool isEmoji(std::string_view character) {
    for (char32_t c : pt::codePoints(character))
        if (pt::isEmojiPresentation(c) || pt::isEmoji(c)) return true;
    return false;
}

bool isWordCharacter(std::string_view character) {
    if (character.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(character[0]);
    // Only a lone ASCII byte takes this path; a letter with a combining accent is longer and is
    // judged by its first code point below.
    if (character.size() == 1 && first < 0x80) {
        // ASCII fast path: letters, digits, the apostrophe, and the emoji "#" and "*".
        return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9') ||
               first == '\'' || first == '#' || first == '*';
    }
    const char32_t c = pt::firstCodePoint(character);
    return pt::isAlphabetic(c) || pt::hasNumericType(c) || isPhoneticApostrophe(character) || isEmoji(character);
}

int64_t countCompleteWords(std::string_view text, std::size_t end) {
    int64_t count = 0;
    bool inWord = false;
    for (const std::string& character : pt::graphemeClusters(text.substr(0, std::min(end, text.size())))) {
        if (isWordCharacter(character)) {
            inWord = true;
        } else if (inWord) {
            ++count;
            inWord = false;
        }
    }
    // A run still open at the end is not counted: for "one two", end 7 gives 1, and so does end 4,
    // while end 3 gives 0.
    return count;
}

std::optional<int64_t> parseInteger(std::string_view text, bool allowSign) {
    if (text.empty()) return std::nullopt;
    std::size_t start = 0;
    bool negative = false;
    if (allowSign && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        start = 1;
    }
    if (start >= text.size()) return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // std::from_chars accepts a minus sign but no plus sign, so "+5" is rebuilt as "5".
    std::string digits = negative ? "-" : "";
    digits.append(text.substr(start));
    int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Out-of-range values such as 9223372036854775808 end here as nothing instead of wrapping.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace brenvo::TtsText
