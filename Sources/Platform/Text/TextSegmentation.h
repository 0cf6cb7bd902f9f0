#pragma once
// Cutting text: user-perceived characters (grapheme clusters), lines, trimming, word tokens.
//
//   using namespace platform::text;
//   characterCount("e\u0301");                 // 1
//   graphemeClusters("añb");                   // {"a", "ñ", "b"}
//   isCharacterBoundaryBetween("\u1100", "\u1161");  // false: the two halves of one syllable
//   splitLines("a\r\nb\u2028c");              // {"a", "b", "c"} (empty lines dropped)
//   trimmed("  x\n", isWhitespace);            // "x"
//   split("a\tb\u00a0 c", isWhitespace);       // {"a", "b", "c"}
//   wordTokens("Hello, world!");               // {"Hello", "world"}
//
// Thread-safety: pure functions.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

/// Grapheme clusters as they appear in the text.
std::vector<std::string> graphemeClusters(std::string_view utf8);
/// Grapheme clusters, each in canonical decomposed form (NFD), so equal clusters compare equal.
std::vector<std::string> canonicalGraphemeClusters(std::string_view utf8);
/// Number of grapheme clusters.
int64_t characterCount(std::string_view utf8);
/// The first grapheme cluster ("" for an empty text).
std::string firstCharacter(std::string_view utf8);
/// Whether `before` followed by `after` has a character (grapheme cluster) boundary where they
/// meet: false when the end of one and the start of the other form one character, such as the two
/// halves of a flag or a Hangul syllable. True when either side is empty.
bool isCharacterBoundaryBetween(std::string_view before, std::string_view after);

/// Pieces between newline characters (see isNewline; CR LF counts once); empty pieces are dropped.
std::vector<std::string> splitLines(std::string_view utf8);
/// The text without leading and trailing scalars for which `drop` is true; what stays is the
/// input's own bytes (an invalid byte is U+FFFD to `drop`, and kept as it was).
std::string trimmed(std::string_view utf8, bool (*drop)(char32_t));
/// Pieces between occurrences of `separator`; `keepEmpty` keeps empty pieces.
std::vector<std::string> split(std::string_view utf8, char separator, bool keepEmpty = false);
/// Pieces between scalars for which `isSeparator` is true, byte for byte; empty pieces are dropped.
std::vector<std::string> split(std::string_view utf8, bool (*isSeparator)(char32_t));

/// Words by the Unicode word-break rules (root locale): runs of letters, digits and joiners;
/// punctuation and spaces between them are not returned.
std::vector<std::string> wordTokens(std::string_view utf8);

}  // namespace platform::text
