#pragma once
// Integer values on the command line: an optional sign and decimal digits, nothing else.
// No blanks, no octal or hex prefixes, no exponent, and no clamping of values out of range.
//   auto value = kavel::cli::parseStrictInt64("-42");   // -42;  "010" is 10;  "0x10" is nothing
// Thread-safety: pure function.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavel::cli {

std::optional<std::int64_t> parseStrictInt64(std::string_view text);

}  // namespace kavel::cli
