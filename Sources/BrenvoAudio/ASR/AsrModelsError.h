/*
 * Builds the exception that reports a recognition model set which could not be found, fetched,
 * loaded or compiled. Callers go through the static factories, since the constructor is private;
 * each factory fixes the case, composes the full description for the base class and keeps the raw
 * detail beside it, so code can branch on the case without parsing text.
 */
#pragma once
// Errors of finding, fetching and loading recognition model bundles.
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <filesystem>
#include <string>

namespace brenvo {

class AsrModelsError : public platform::LocalizedError {
public:
    enum class Case { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    static AsrModelsError modelNotFound(const std::string& name, const std::filesystem::path& url) {
        return AsrModelsError(Case::modelNotFound, "ASR model '" + name + "' not found at: " + url.string(), name, url);
    }
    static AsrModelsError downloadFailed(const std::string& message) {
        return AsrModelsError(Case::downloadFailed, "Failed to download ASR models: " + message, message);
    }
    static AsrModelsError loadingFailed(const std::string& message) {
        return AsrModelsError(Case::loadingFailed, "Failed to load ASR models: " + message, message);
    }
    // Pass the message without a closing full stop, since the description appends one before its
    // advice.
    static AsrModelsError modelCompilationFailed(const std::string& message) {
        return AsrModelsError(
            Case::modelCompilationFailed,
            "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.", message);
    }

    Case errorCase() const { return case_; }
    /// The file name of modelNotFound, otherwise the message.
    const std::string& message() const { return message_; }
    // Empty except for modelNotFound, because the other factories leave the constructor's default
    // path in place.
    const std::filesystem::path& url() const { return url_; }

private:
    AsrModelsError(Case c, const std::string& description, std::string message, std::filesystem::path url = {})
        : LocalizedError(description), case_(c), message_(std::move(message)), url_(std::move(url)) {}
    Case case_;
    std::string message_;
    std::filesystem::path url_;
};

}  // namespace brenvo
