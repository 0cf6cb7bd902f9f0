#pragma once
// The root command of kavel-cli and the process entry.
//   int main(int argc, char** argv) { return kavel::cli::KavelCLI::main(argc, argv); }
// Status 0 after a successful run (or help), 64 for usage and validation errors (nothing on
// standard output; "Error: ", the message, the usage and a pointer to --help on standard error),
// 1 for errors of a run ("Error: " and the error's description).
// Thread-safety: one run per process, on one thread.
#include "KavelCLI/CommandIO.h"
#include "KavelCLI/CommandSpecPayload.h"

#include <string>
#include <vector>

namespace kavel::cli {

struct KavelCLI {
    static constexpr const char* abstract = "Agent-friendly CLI for local Kavel meetings and dictations.";

    /// The fixed command table that `spec` and the bare root command print.
    static CommandSpecPayload specPayload();

    /// `kavel-cli` named alone: the command table, located as with no location options.
    void run(CommandIO& io) const;

    /// Parses `arguments` (without the program name), runs the chosen command and returns the status.
    static int main(const std::vector<std::string>& arguments, CommandIO& io);
    static int main(int argc, char** argv);
};

}  // namespace kavel::cli
