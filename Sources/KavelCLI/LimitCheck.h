#pragma once
// The --limit range of the list commands: 1 to 2147483647 (the store binds it as 32-bit).
// Thread-safety: pure function.
#include <cstdint>

namespace kavel::cli {

/// Throws CLIError::invalidInput when `limit` is outside 1...2147483647.
void requireLimitInRange(std::int64_t limit);

}  // namespace kavel::cli
