#pragma once
// Classes of single Unicode scalars, as the platform's character sets define them.
//
//   using namespace platform::text;
//   isControl(U'\t');  isNewline(U'\u2028');  isAlphanumeric(U'\u00e9');
//
// Thread-safety: pure functions.

namespace platform::text {

/// General categories Cc and Cf (the platform's control-character set).
bool isControl(char32_t c);
/// Line feed, carriage return, vertical tab, form feed, U+0085, U+2028, U+2029.
bool isNewline(char32_t c);
/// The White_Space property (spaces, tabs, no-break spaces and the newline characters).
bool isWhitespace(char32_t c);
/// White space that is not a newline character (the platform's "whitespaces" set): Zs and tab.
bool isSpaceSeparatorOrTab(char32_t c);
/// General categories L and M.
bool isLetterOrMark(char32_t c);
/// General category Nd.
bool isDecimalDigit(char32_t c);
/// General categories L, M and N.
bool isAlphanumeric(char32_t c);
/// General category Mn (what a diacritic fold removes).
bool isNonspacingMark(char32_t c);
/// Letters with the Uppercase / Lowercase property.
bool isUppercaseLetter(char32_t c);
bool isLowercaseLetter(char32_t c);

/// The Alphabetic property.
bool isAlphabetic(char32_t c);
/// Any Numeric_Type (digits, fractions such as "½", other numerals).
bool hasNumericType(char32_t c);
/// The Emoji property (which "#", "*", the digits, "©" and "®" have too) / Emoji_Presentation.
bool isEmoji(char32_t c);
bool isEmojiPresentation(char32_t c);
/// General category Z, U+000A to U+000D and U+0085 (the platform's whitespace-and-newline set).
bool isWhitespaceOrNewline(char32_t c);

}  // namespace platform::text
