#pragma once
// Unicode helpers of the transcript text processing (ICU), with fast paths for ASCII text.
// Thread-safety: pure functions.
#include <string>
#include <string_view>
#include <vector>

namespace kavel::app::text {

bool isAscii(std::string_view text);
/// Without leading and trailing space separators (general category Zs) and tabs; line breaks stay.
std::string trimSpacesAndTabs(std::string_view text);
/// Without leading and trailing white space, line breaks included.
std::string trimWhitespaceAndNewlines(std::string_view text);
/// The first character upper-cased (possibly into several) when it is a lower-case letter.
std::string capitalizingFirstLetter(std::string text);
/// Whether the first / last code point is white space (a line break counts).
bool startsWithWhitespace(std::string_view text);
bool endsWithWhitespace(std::string_view text);
/// Whether two texts put together would run together: both sides are whole characters there and
/// neither is white space. A side that ends or begins with malformed bytes never asks for one,
/// nor do two texts whose meeting point lies inside one character (a combining mark, a joiner or
/// a spacing mark after its base, the second half of a flag or of a Hangul syllable).
bool needsSeparator(std::string_view before, std::string_view after);
/// Whether the code point that ends just before `offset` / starts at `offset` is a letter or digit.
bool isAlphanumericBefore(std::string_view text, std::size_t offset);
bool isAlphanumericAt(std::string_view text, std::size_t offset);
/// User-perceived characters (grapheme clusters, canonically decomposed so that equal-looking
/// characters compare equal).
std::vector<std::string> characters(std::string_view text);

}  // namespace kavel::app::text
