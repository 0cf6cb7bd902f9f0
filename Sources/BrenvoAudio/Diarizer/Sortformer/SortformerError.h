/*
 * Gives each way the diarizer can fail its own case and a finished message. Callers build an error
 * through a static factory, which passes a case and, where there is one, a detail text to the
 * private constructor. That constructor has describe() compose the message for the base class and
 * keeps case and text separately, so a handler can branch on the case without parsing the message.
 */
#pragma once
// Errors of the streaming Sortformer diarizer, its model and its state update. `what()` is the
// readable description ("Inference failed: Missing model outputs").
//
//   try { diarizer.process(); } catch (const brenvo::SortformerError& e) {
//       if (e.errorCase() == brenvo::SortformerError::Case::notInitialized) ...
//   }
// Thread-safety: immutable after construction.
#include <string>

#include "Platform/Core/LocalizedError.h"

namespace brenvo {

class SortformerError : public platform::LocalizedError {
public:
    // A new case also needs a factory, since the constructor is private, and a branch in
    // describe().
    enum class Case {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData,
    };

    static SortformerError modelLoadFailed(const std::string& text) { return {Case::modelLoadFailed, text}; }
    static SortformerError preprocessorFailed(const std::string& text) { return {Case::preprocessorFailed, text}; }
    static SortformerError inferenceFailed(const std::string& text) { return {Case::inferenceFailed, text}; }
    static SortformerError invalidState(const std::string& text) { return {Case::invalidState, text}; }
    static SortformerError configurationError(const std::string& text) { return {Case::configurationError, text}; }
    static SortformerError insufficientChunkLength(const std::string& text) {
        return {Case::insufficientChunkLength, text};
    }
    static SortformerError insufficientPredsLength(const std::string& text) {
        return {Case::insufficientPredsLength, text};
    }
    static SortformerError notInitialized() { return {Case::notInitialized, {}}; }
    static SortformerError invalidAudioData() { return {Case::invalidAudioData, {}}; }

    Case errorCase() const { return case_; }
    /// The text the case carries; empty for `notInitialized` and `invalidAudioData`.
    const std::string& text() const { return text_; }

private:
    // The base class is initialized before the members, so describe() reads `text` before it is
    // moved into text_. The constructor must stay non-explicit, because the factories return a
    // braced list.
    SortformerError(Case c, std::string text) : LocalizedError(describe(c, text)), case_(c), text_(std::move(text)) {}

    // Static because it runs while the base is being built, before case_ and text_ exist.
    static std::string describe(Case c, const std::string& text) {
        switch (c) {
            case Case::modelLoadFailed:
                return "Failed to load Sortformer model: " + text;
            case Case::preprocessorFailed:
                return "Preprocessor failed: " + text;
            case Case::inferenceFailed:
                return "Inference failed: " + text;
            case Case::invalidState:
                return "Invalid state: " + text;
            case Case::configurationError:
                return "Configuration error: " + text;
            case Case::insufficientChunkLength:
                return "Insufficient chunk length: " + text;
            case Case::insufficientPredsLength:
                return "Insufficient preds length: " + text;
            case Case::notInitialized:
                return "Sortformer diarizer not initialized. Call initialize() first.";
            case Case::invalidAudioData:
                return "Invalid audio data provided.";
        }
        // Reached only by a value outside the listed cases. Without a default label, a compiler
        // that checks switches over enums can report a case that has no message.
        return {};
    }

    Case case_;
    std::string text_;
};

}  // namespace brenvo
