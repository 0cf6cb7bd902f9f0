#pragma once
// The voice-activity detector's errors; what() is the description shown to the user.
// Usage: throw brenvo::VadError::modelProcessingFailed("No VAD output");
// Thread-safety: immutable after construction.
#include <string>

#include "Platform/Core/LocalizedError.h"

namespace brenvo {

class VadError : public platform::LocalizedError {
public:
    enum class Case { modelProcessingFailed, notInitialized, modelLoadingFailed };

    static VadError modelProcessingFailed(const std::string& message) {
        return VadError(Case::modelProcessingFailed, "Model processing failed: " + message, message);
    }
    static VadError notInitialized() { return VadError(Case::notInitialized, "VAD system not initialized"); }
    static VadError modelLoadingFailed() { return VadError(Case::modelLoadingFailed, "Failed to load VAD model"); }

    Case errorCase() const { return case_; }
    /// The text carried by `modelProcessingFailed`; empty otherwise.
    const std::string& message() const { return message_; }

private:
    VadError(Case c, const std::string& description, std::string message = {})
        : LocalizedError(description), case_(c), message_(std::move(message)) {}
    Case case_;
    std::string message_;
};

}  // namespace brenvo
