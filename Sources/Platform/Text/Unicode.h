#pragma once
// Unicode helpers over UTF-8 text: scalars, character classes, case mapping, normalisation and
// user-perceived characters (extended grapheme clusters).
//
//   for (const std::string& c : platform::text::graphemeClusters("e\u0301a")) ...  // "é", "a"
//   platform::text::isAlphabetic(U'ß');  platform::text::lowercased("ÉTÉ") == "été"
//
// Invalid UTF-8 bytes decode as U+FFFD. Case mapping is the locale-independent default mapping.
// Thread-safety: pure functions.
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

/// The scalars of a UTF-8 text.
std::u32string scalars(std::string_view text);
/// UTF-8 of one scalar / of scalars.
std::string utf8(char32_t scalar);
std::string utf8(std::u32string_view scalars);
/// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);
/// The first scalar of a text (0 for an empty text).
char32_t firstScalar(std::string_view text);
/// Number of UTF-16 code units the text takes.
std::size_t utf16Length(std::string_view text);

/// The extended grapheme clusters of a text, in order, as written (no normalisation).
std::vector<std::string> graphemeClusters(std::string_view text);

bool isAlphabetic(char32_t c);         // Alphabetic property
bool hasNumericType(char32_t c);       // any Numeric_Type
bool isWhiteSpace(char32_t c);         // White_Space property
bool isEmoji(char32_t c);              // Emoji property
bool isEmojiPresentation(char32_t c);  // Emoji_Presentation property
bool isLetterOrMark(char32_t c);       // general categories L and M
bool isDecimalDigit(char32_t c);       // general category Nd
bool isSpaceSeparator(char32_t c);     // general category Zs
bool isSeparator(char32_t c);          // general category Z (Zs, Zl, Zp)
/// U+000A to U+000D, U+0085, U+2028, U+2029.
bool isNewline(char32_t c);
/// General category Z plus U+000A to U+000D and U+0085: what "trim white space and newlines" removes.
bool isWhitespaceOrNewline(char32_t c);

/// Full default lower-case mapping (locale independent).
std::string lowercased(std::string_view text);
/// Canonical composition (NFC).
std::string nfc(std::string_view text);

/// Removes leading and trailing scalars for which `drop` is true.
template <typename Predicate>
std::string trimmed(std::string_view text, Predicate drop);
/// Trims white space and newlines (isWhitespaceOrNewline).
std::string trimmedWhitespaceAndNewlines(std::string_view text);
/// Trims spaces and tabs (general category Zs and U+0009).
std::string trimmedSpacesAndTabs(std::string_view text);

}  // namespace platform::text

#include "Platform/Text/UnicodeTrim.inl"
