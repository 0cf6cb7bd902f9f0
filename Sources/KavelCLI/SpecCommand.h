#pragma once
// `kavel-cli spec`: prints the fixed command table. Opens no database.
// Thread-safety: one run on one thread.
#include "KavelCLI/CommandIO.h"
#include "KavelCLI/GlobalOptions.h"

namespace kavel::cli {

struct SpecCommand {
    static constexpr const char* abstract = "Dump CLI command metadata as JSON.";
    GlobalOptions global;

    void run(CommandIO& io) const;
};

}  // namespace kavel::cli
