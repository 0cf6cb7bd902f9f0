#pragma once
// The error of the whole-recording diarizer: one case per kind of failure, each a fixed prefix
// followed by a detail text ("Invalid configuration: clustering.threshold must be …").
//   throw brenvo::OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
//   catch (const brenvo::OfflineDiarizationError& e) { if (e.errorCase() == Case::noSpeechDetected) … }
// Thread-safety: immutable after construction.
#include <string>

#include "Platform/Core/LocalizedError.h"

namespace brenvo {

class OfflineDiarizationError : public platform::LocalizedError {
public:
    enum class Case {
        modelNotLoaded,
        invalidConfiguration,
        invalidBatchSize,
        processingFailed,
        exportFailed,
        noSpeechDetected
    };

    static OfflineDiarizationError modelNotLoaded(const std::string& detail) {
        return {Case::modelNotLoaded, "Model not loaded: ", detail};
    }
    static OfflineDiarizationError invalidConfiguration(const std::string& detail) {
        return {Case::invalidConfiguration, "Invalid configuration: ", detail};
    }
    static OfflineDiarizationError invalidBatchSize(const std::string& detail) {
        return {Case::invalidBatchSize, "Invalid batch size: ", detail};
    }
    static OfflineDiarizationError processingFailed(const std::string& detail) {
        return {Case::processingFailed, "Processing failed: ", detail};
    }
    static OfflineDiarizationError exportFailed(const std::string& detail) {
        return {Case::exportFailed, "Failed to export data: ", detail};
    }
    static OfflineDiarizationError noSpeechDetected() {
        return {Case::noSpeechDetected, "No speech detected in audio", {}};
    }

    Case errorCase() const { return case_; }
    /// The detail text after the prefix; empty for noSpeechDetected.
    const std::string& detail() const { return detail_; }

private:
    OfflineDiarizationError(Case c, const std::string& prefix, std::string detail)
        : LocalizedError(prefix + detail), case_(c), detail_(std::move(detail)) {}

    Case case_;
    std::string detail_;
};

}  // namespace brenvo
