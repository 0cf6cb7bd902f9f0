#pragma once
// `kavel-cli dictations list [--limit <n>]`: newest dictations first, without their text. A
// missing database file is a warning with an empty list, not an error.
// Thread-safety: one run on one thread.
#include "KavelCLI/CommandIO.h"
#include "KavelCLI/GlobalOptions.h"

#include <cstdint>

namespace kavel::cli {

struct DictationsListCommand {
    static constexpr const char* abstract = "List recent dictations.";
    GlobalOptions global;
    std::int64_t limit = 10;

    void run(CommandIO& io) const;
};

}  // namespace kavel::cli
