#pragma once
// The streams and process facts a command's run uses; the entry point wires the real ones.
// Thread-safety: used by one run on one thread.
#include <iostream>
#include <string>

namespace kavel::cli {

struct CommandIO {
    std::ostream& out;  // the envelope, or help
    std::ostream& err;  // "Error: ..." reports
    std::istream& in;   // notes for `meetings update-notes --stdin`
    std::string argv0;  // the first process argument (fallback for the tool's own path)
};

}  // namespace kavel::cli
