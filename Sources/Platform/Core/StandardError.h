#pragma once
// Writes the system's own diagnostic lines ("[nemotron] models ready (…)\n" and the like) to
// standard error in one write call, so lines from several threads never interleave.
//   platform::writeStandardError("[system-audio] capture stopped, 0 bytes written\n");
// Thread-safety: may be called from any thread. Failures to write are ignored.
#include <string_view>

namespace platform {

/// Writes `text` exactly as given (the caller ends its lines).
void writeStandardError(std::string_view text);

}  // namespace platform
