/*
 * Answers yes-or-no questions about one code point from ICU's Unicode data, with the newline
 * characters listed by hand. Most tests by general category go through one helper that turns the
 * category into a bit mask; the others ask ICU for a property directly. No state is kept between
 * calls.
 */
#include "Platform/Text/CharacterClass.h"

#include <unicode/uchar.h>

namespace platform::text {

namespace {
// The result has a single bit set, the one for the character's category, so one AND with several
// masks joined tests them all at once.
int32_t categoryMask(char32_t c) {
    return U_GET_GC_MASK(static_cast<UChar32>(c));
}
}  // namespace

// Tab and line feed count through Cc, and invisible format characters such as the joiner U+200D
// through Cf.
bool isControl(char32_t c) {
    return (categoryMask(c) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

bool isNewline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespace(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isSpaceSeparatorOrTab(char32_t c) {
    return c == U'\t' || (categoryMask(c) & U_GC_ZS_MASK) != 0;
}

bool isLetterOrMark(char32_t c) {
    return (categoryMask(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool isDecimalDigit(char32_t c) {
    return (categoryMask(c) & U_GC_ND_MASK) != 0;
}

bool isAlphanumeric(char32_t c) {
    return (categoryMask(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isNonspacingMark(char32_t c) {
    return (categoryMask(c) & U_GC_MN_MASK) != 0;
}

// The letter test matters because the Uppercase property reaches beyond letters: the Roman numeral
// U+2160 has it, but its category is Nl, so the answer is false.
bool isUppercaseLetter(char32_t c) {
    return (categoryMask(c) & U_GC_L_MASK) != 0 && u_isUUppercase(static_cast<UChar32>(c));
}

bool isLowercaseLetter(char32_t c) {
    return (categoryMask(c) & U_GC_L_MASK) != 0 && u_isULowercase(static_cast<UChar32>(c));
}

bool isAlphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool hasNumericType(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isEmoji(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI);
}

bool isEmojiPresentation(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION);
}

// U+2028 and U+2029 are covered by the Z mask; the control characters have category Cc and must be
// named one by one.
bool isWhitespaceOrNewline(char32_t c) {
    return (categoryMask(c) & U_GC_Z_MASK) != 0 || (c >= 0x0A && c <= 0x0D) || c == 0x85;
}

}  // namespace platform::text
