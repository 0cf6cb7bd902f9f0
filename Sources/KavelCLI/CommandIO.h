#pragma once
// The streams and process facts a command's run uses; the entry point wires the real ones.
// Output goes through plain C stdio writes: a std::ostream on standard output would set up the
// iostream objects and the whole C++ locale at every start, about as long as a short command's
// own work.
// Thread-safety: used by one run on one thread.
#include <cstdio>
#include <string>
#include <string_view>

namespace kavel::cli {

/// Text written to a C stream (standard output or error), remembering whether every write and
/// flush went through.
class TextOutput {
public:
    explicit TextOutput(std::FILE* file) : file_(file) {}

    /// False once a write or flush has failed (later ones are not tried).
    bool write(std::string_view text);
    bool flush();
    bool good() const { return good_; }

private:
    std::FILE* file_;
    bool good_ = true;
};

struct CommandIO {
    TextOutput& out;    // the envelope, or help
    TextOutput& err;    // "Error: ..." reports
    std::FILE* in;      // notes for `meetings update-notes --stdin`
    std::string argv0;  // the first process argument (fallback for the tool's own path)
};

}  // namespace kavel::cli
