#pragma once
// UTF-8 <-> Unicode scalars. Invalid bytes decode to U+FFFD, one per bad byte, so callers
// never lose their place; `isValidUtf8` tells whether a text had any.
//
//   for (char32_t c : platform::text::codePoints("Café")) { ... }
//   std::string s = platform::text::fromCodePoints({U'a', U'\u00e9'});
//
// Thread-safety: pure functions.
#include "Platform/Core/Utf8Validation.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

std::vector<char32_t> codePoints(std::string_view utf8);
std::string fromCodePoints(const std::vector<char32_t>& scalars);
void appendCodePoint(std::string& utf8, char32_t scalar);
/// The plain validator of Platform/Core, under this layer's name.
using platform::isValidUtf8;
/// The first scalar (0 for an empty text).
char32_t firstCodePoint(std::string_view utf8);
/// The number of UTF-16 code units the text takes.
std::size_t utf16Length(std::string_view utf8);

}  // namespace platform::text
