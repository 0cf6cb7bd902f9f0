#pragma once
// A failure of the capture layer: no sound server, no such source, or a stream the server refused.
// `what()` is the description, naming the source and the server's own reason.
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <string>

namespace platform {

class AudioCaptureError : public LocalizedError {
public:
    enum class Case { noServer, noSource, streamFailed };

    AudioCaptureError(Case errorCase, const std::string& description) : LocalizedError(description), case_(errorCase) {}

    Case errorCase() const { return case_; }

private:
    Case case_;
};

}  // namespace platform
