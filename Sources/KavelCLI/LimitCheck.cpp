/*
 * Rejects a limit outside the 32-bit positive range before it reaches a store.
 */
#include "KavelCLI/LimitCheck.h"

#include "KavelCLI/CLIError.h"

#include <limits>

namespace kavel::cli {

void requireLimitInRange(std::int64_t limit) {
    if (limit < 1) throw CLIError::invalidInput(messages::limitTooSmall, messages::limitFix);
    // The 64-bit parameter lets 2147483648 arrive intact and be refused.
    if (limit > std::numeric_limits<std::int32_t>::max()) {
        throw CLIError::invalidInput(messages::limitTooLarge, messages::limitFix);
    }
}

}  // namespace kavel::cli
