#pragma once
// JSON read from downloaded files (model descriptions, manifests, tokenizer definitions) is checked
// for nesting before parsing: copying, printing or walking a parsed value recurses once per level,
// so a deeply nested file would overflow the stack.
// Thread-safety: pure functions.
#include <string_view>

namespace platform {

inline constexpr int maxJSONDepth = 64;

/// Whether the text's brackets nest at most maxJSONDepth deep (strings skipped; the text need
/// not be valid JSON). Check before parsing.
bool withinJSONDepth(std::string_view text);

}  // namespace platform
