#pragma once
// The error type of PocketTTS synthesis. It has the same cases and descriptions as Kokoro's
// `TTSError` but is a type of its own: PocketTTS code raises only this one.
//
//   throw brenvo::PocketTTSError::modelNotFound("PocketTTS model not initialized");
//   catch (const brenvo::PocketTTSError& e) { if (e.errorCase() == PocketTTSError::Case::processingFailed) ... }
//
// `what()` is the readable description: "Download failed: <text>", "Model <text> is corrupted",
// "Model <text> not found", "Processing failed: <text>".
// Thread-safety: immutable.
#include "Platform/Core/LocalizedError.h"

#include <string>

namespace brenvo {

class PocketTTSError : public platform::LocalizedError {
public:
    enum class Case { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static PocketTTSError downloadFailed(std::string message) { return {Case::downloadFailed, std::move(message)}; }
    static PocketTTSError corruptedModel(std::string name) { return {Case::corruptedModel, std::move(name)}; }
    static PocketTTSError modelNotFound(std::string name) { return {Case::modelNotFound, std::move(name)}; }
    static PocketTTSError processingFailed(std::string message) { return {Case::processingFailed, std::move(message)}; }

    Case errorCase() const { return case_; }
    /// The text the case carries.
    const std::string& text() const { return text_; }

private:
    PocketTTSError(Case errorCase, std::string text)
        : LocalizedError(describe(errorCase, text)), case_(errorCase), text_(std::move(text)) {}
    static std::string describe(Case errorCase, const std::string& text);

    Case case_;
    std::string text_;
};

}  // namespace brenvo
