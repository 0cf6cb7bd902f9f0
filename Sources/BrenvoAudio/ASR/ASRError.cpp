/*
 * Builds each error through a named factory that fixes the case, the text shown by what() and the
 * raw detail kept for message(). Factories without arguments leave message() and url() empty.
 */
#include "BrenvoAudio/ASR/ASRError.h"

namespace brenvo {

ASRError ASRError::processingFailed(const std::string& message) {
    return ASRError(Case::processingFailed, "ASR processing failed: " + message, message);
}

// No prefix is added, so what() and message() carry the same text here.
ASRError ASRError::unsupportedPlatform(const std::string& message) {
    return ASRError(Case::unsupportedPlatform, message, message);
}

ASRError ASRError::streamingConversionFailed(const std::string& underlying) {
    return ASRError(Case::streamingConversionFailed, "Streaming audio conversion failed: " + underlying, underlying);
}

// The path is written into the description and also stored whole, so a handler can reach the file
// without parsing what().
ASRError ASRError::fileAccessFailed(const std::filesystem::path& url, const std::string& underlying) {
    return ASRError(Case::fileAccessFailed, "Failed to access audio file at " + url.string() + ": " + underlying,
                    underlying, url);
}

ASRError ASRError::notInitialized() {
    return ASRError(Case::notInitialized, "AsrManager not initialized. Call initialize() first.");
}

ASRError ASRError::invalidAudioData() {
    return ASRError(Case::invalidAudioData, "Invalid audio data provided. Must be at least 1 second of 16kHz audio.");
}

ASRError ASRError::modelLoadFailed() {
    return ASRError(Case::modelLoadFailed, "Failed to load Parakeet CoreML models.");
}

ASRError ASRError::modelCompilationFailed() {
    return ASRError(Case::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.");
}

}  // namespace brenvo
