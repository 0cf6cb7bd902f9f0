#pragma once
// `kavel-cli meetings list [--limit <n>] [--folder-id <id>]`: newest meetings first. A missing
// database file is a warning with an empty list, not an error.
// Thread-safety: one run on one thread.
#include "KavelCLI/CommandIO.h"
#include "KavelCLI/GlobalOptions.h"

#include <cstdint>
#include <optional>

namespace kavel::cli {

struct MeetingsListCommand {
    static constexpr const char* abstract = "List recent meetings.";
    GlobalOptions global;
    std::int64_t limit = 10;
    std::optional<std::int64_t> folderID;

    void run(CommandIO& io) const;
};

}  // namespace kavel::cli
