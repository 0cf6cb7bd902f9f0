#pragma once
// `kavel-cli meetings update-notes <id> (--stdin | --file <path>)`: replaces one meeting's
// formatted notes (the tool's only write), tells a running app to reload, and prints the
// reloaded meeting. Nothing is read from the notes source until the meeting is known to exist.
// Thread-safety: one run on one thread.
#include "KavelCLI/CommandIO.h"
#include "KavelCLI/GlobalOptions.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace kavel::cli {

/// A failed validation step; the parser reports it as a usage error.
class ValidationFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MeetingsUpdateNotesCommand {
    static constexpr const char* abstract = "Replace stored meeting notes only.";
    GlobalOptions global;
    std::int64_t id = 0;
    bool stdin = false;
    std::optional<std::string> file;

    /// Exactly one of --stdin and --file; otherwise ValidationFailure("Use exactly one of --stdin or --file.").
    void validate() const;
    void run(CommandIO& io) const;
};

}  // namespace kavel::cli
