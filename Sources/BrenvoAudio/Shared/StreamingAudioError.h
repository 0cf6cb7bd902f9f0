#pragma once
// Failures of the streaming file converter. `what()` is "Processing failed: " and the reason.
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <string>

namespace brenvo {

class StreamingAudioError : public platform::LocalizedError {
public:
    enum class Case { processingFailed };

    static StreamingAudioError processingFailed(const std::string& message) { return StreamingAudioError(message); }

    Case errorCase() const { return Case::processingFailed; }
    const std::string& message() const { return message_; }

private:
    explicit StreamingAudioError(std::string message)
        : LocalizedError("Processing failed: " + message), message_(std::move(message)) {}
    std::string message_;
};

}  // namespace brenvo
