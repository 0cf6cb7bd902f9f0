#pragma once
// The error type of the whole Qwen3 path (models, recogniser, streaming): one case per failure,
// `what()` the English description.
// Usage: throw Qwen3AsrError::generationFailed("Models not loaded");
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <string>

namespace brenvo {

class Qwen3AsrError : public platform::LocalizedError {
public:
    enum class Case { modelNotFound, encoderFailed, decoderFailed, generationFailed, invalidVocabulary };

    /// "Qwen3-ASR model not found: " + name
    static Qwen3AsrError modelNotFound(const std::string& name) {
        return {Case::modelNotFound, "Qwen3-ASR model not found: " + name, name};
    }
    /// "Audio encoder failed: " + text
    static Qwen3AsrError encoderFailed(const std::string& text) {
        return {Case::encoderFailed, "Audio encoder failed: " + text, text};
    }
    /// "Decoder failed: " + text
    static Qwen3AsrError decoderFailed(const std::string& text) {
        return {Case::decoderFailed, "Decoder failed: " + text, text};
    }
    /// "Generation failed: " + text
    static Qwen3AsrError generationFailed(const std::string& text) {
        return {Case::generationFailed, "Generation failed: " + text, text};
    }
    /// "Invalid vocabulary file"
    static Qwen3AsrError invalidVocabulary() { return {Case::invalidVocabulary, "Invalid vocabulary file", {}}; }

    Case errorCase() const { return case_; }
    /// The case's payload (the name or text); empty for invalidVocabulary.
    const std::string& payload() const { return payload_; }

private:
    Qwen3AsrError(Case c, const std::string& description, std::string payload)
        : LocalizedError(description), case_(c), payload_(std::move(payload)) {}

    Case case_;
    std::string payload_;
};

}  // namespace brenvo
