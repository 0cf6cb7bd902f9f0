#pragma once
// `kavel-cli dictations get <id>`: one dictation with its text.
// Thread-safety: one run on one thread.
#include "KavelCLI/CommandIO.h"
#include "KavelCLI/GlobalOptions.h"

#include <cstdint>

namespace kavel::cli {

struct DictationsGetCommand {
    static constexpr const char* abstract = "Return a full dictation record.";
    GlobalOptions global;
    std::int64_t id = 0;

    void run(CommandIO& io) const;
};

}  // namespace kavel::cli
