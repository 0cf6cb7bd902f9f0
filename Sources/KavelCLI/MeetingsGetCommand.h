#pragma once
// `kavel-cli meetings get <id>`: one whole meeting.
// Thread-safety: one run on one thread.
#include "KavelCLI/CommandIO.h"
#include "KavelCLI/GlobalOptions.h"

#include <cstdint>

namespace kavel::cli {

struct MeetingsGetCommand {
    static constexpr const char* abstract = "Return a full meeting record.";
    GlobalOptions global;
    std::int64_t id = 0;

    void run(CommandIO& io) const;
};

}  // namespace kavel::cli
