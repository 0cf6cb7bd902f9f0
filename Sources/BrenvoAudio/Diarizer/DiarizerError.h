/*
 * Gives diarizer failures one exception type that carries both a case to branch on and a readable
 * text. Callers go through the static factories, because the constructor is private. Each factory
 * picks a case, describe turns it into the text handed to LocalizedError, and the object keeps the
 * case and the message for later inspection.
 */
#pragma once
// The diarizer's error type. Also reported by the engine's aligned-memory helpers, which is why it
// is header-only: the foundation library includes it without linking the diarizer.
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <string>

namespace brenvo {

class DiarizerError : public platform::LocalizedError {
public:
    // A new case needs a factory here and a branch in describe, or its text comes out empty.
    enum class Case {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    static DiarizerError processingFailed(const std::string& message) {
        return DiarizerError(Case::processingFailed, message);
    }
    static DiarizerError notInitialized() { return DiarizerError(Case::notInitialized); }
    static DiarizerError modelDownloadFailed() { return DiarizerError(Case::modelDownloadFailed); }
    static DiarizerError modelCompilationFailed() { return DiarizerError(Case::modelCompilationFailed); }
    static DiarizerError embeddingExtractionFailed() { return DiarizerError(Case::embeddingExtractionFailed); }
    static DiarizerError invalidAudioData() { return DiarizerError(Case::invalidAudioData); }
    static DiarizerError memoryAllocationFailed() { return DiarizerError(Case::memoryAllocationFailed); }
    static DiarizerError invalidArrayBounds() { return DiarizerError(Case::invalidArrayBounds); }

    Case errorCase() const { return case_; }
    /// The text carried by `processingFailed`; empty for the other cases.
    const std::string& message() const { return message_; }

private:
    // The base class is initialized before the members, so describe reads message while it is
    // still intact; the move into message_ comes afterwards.
    explicit DiarizerError(Case c, std::string message = {})
        : LocalizedError(describe(c, message)), case_(c), message_(std::move(message)) {}

    // Static because it runs before the object's own members exist. Only processingFailed uses
    // message: "bad shape" becomes "Processing failed: bad shape".
    static std::string describe(Case c, const std::string& message) {
        switch (c) {
            case Case::processingFailed:
                return "Processing failed: " + message;
            case Case::notInitialized:
                return "Diarization system not initialized. Call initialize() first.";
            case Case::modelDownloadFailed:
                return "Failed to download required models.";
            case Case::modelCompilationFailed:
                return "Failed to compile CoreML models.";
            case Case::embeddingExtractionFailed:
                return "Failed to extract speaker embedding from audio.";
            case Case::invalidAudioData:
                return "Invalid audio data provided.";
            case Case::memoryAllocationFailed:
                return "Failed to allocate ANE-aligned memory.";
            case Case::invalidArrayBounds:
                return "Array bounds exceeded for zero-copy view.";
        }
        // Reached only for a value outside the enumerators. With no default branch, compilers can
        // warn when a case is left out of the switch.
        return {};
    }

    Case case_;
    std::string message_;
};

}  // namespace brenvo
