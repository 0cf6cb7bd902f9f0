#pragma once
// The error type of Kokoro synthesis and of the synthesis text front end.
//
//   throw brenvo::TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
//   catch (const brenvo::TTSError& e) { if (e.errorCase() == TTSError::Case::modelNotFound) ... e.what(); }
//
// `what()` is the readable description: "Download failed: <text>", "Model <text> is corrupted",
// "Model <text> not found", "Processing failed: <text>".
// Thread-safety: immutable.
#include "Platform/Core/LocalizedError.h"

#include <string>

namespace brenvo {

class TTSError : public platform::LocalizedError {
public:
    enum class Case { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static TTSError downloadFailed(std::string message) { return {Case::downloadFailed, std::move(message)}; }
    static TTSError corruptedModel(std::string modelName) { return {Case::corruptedModel, std::move(modelName)}; }
    static TTSError modelNotFound(std::string name) { return {Case::modelNotFound, std::move(name)}; }
    static TTSError processingFailed(std::string message) { return {Case::processingFailed, std::move(message)}; }

    Case errorCase() const { return case_; }
    /// The text the case carries.
    const std::string& text() const { return text_; }

private:
    TTSError(Case errorCase, std::string text)
        : LocalizedError(describe(errorCase, text)), case_(errorCase), text_(std::move(text)) {}
    static std::string describe(Case errorCase, const std::string& text);

    Case case_;
    std::string text_;
};

}  // namespace brenvo
