#pragma once
// Internal: the Unicode text rules of the store (ICU).
// Thread-safety: pure functions.
#include <cstdint>
#include <string>
#include <string_view>

namespace kavel::detail {

/// Pieces between runs of white space, where the text is read as grapheme clusters and a cluster is
/// white space when its first code point has the White_Space property (so CR LF, tabs, no-break spaces).
std::int64_t countWords(std::string_view utf8);

/// The text without leading and trailing White_Space code points (line breaks included).
std::string trimWhitespaceAndNewlines(std::string_view utf8);

/// Full Unicode lower-casing (root locale).
std::string lowercased(std::string_view utf8);

}  // namespace kavel::detail
