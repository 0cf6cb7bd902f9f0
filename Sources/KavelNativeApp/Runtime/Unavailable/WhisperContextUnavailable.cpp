// Built in place of WhisperContext.cpp when the program is configured without whisper.cpp.
#include "KavelNativeApp/Runtime/WhisperContext.h"

#include <stdexcept>

namespace kavel::app {

// Empty but complete: the defaulted destructor below deletes impl_ through its unique_ptr, which
// does not compile for an incomplete type.
struct WhisperContext::Impl {};

std::unique_ptr<WhisperContext> WhisperContext::fromFile(const std::filesystem::path&, std::stop_token) {
    throw std::runtime_error("whisper.cpp support is not built (configure with -DKAVEL_WITH_WHISPER=ON)");
}

WhisperContext::WhisperContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WhisperContext::~WhisperContext() = default;

std::vector<WhisperContext::Segment> WhisperContext::full(std::span<const float>) {
    throw std::runtime_error("whisper.cpp support is not built (configure with -DKAVEL_WITH_WHISPER=ON)");
}

// fromFile throws before an object exists, so abort and threadCount are here only to give the
// shared header's declarations a definition.
void WhisperContext::abort() {}

int WhisperContext::threadCount() const {
    return 0;
}

}  // namespace kavel::app
