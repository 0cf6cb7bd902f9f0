#pragma once
// Strict decimal integers from text that arrives from outside (arguments, JSON keys, stored ids):
// an optional sign, then ASCII digits only. No blanks, no octal or hex, no silent clamping:
// a value outside the 64-bit range is no value.
//   platform::parseDecimalInt64("-42") → -42;  "010" → 10;  "0x10", " 1", "" → nothing
// Thread-safety: pure function.
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

std::optional<std::int64_t> parseDecimalInt64(std::string_view text);

}  // namespace platform
