#pragma once
// The error of model-hub transfers. `what()` is the user-facing description:
//   rateLimited(status, message)   "Hugging Face rate limit encountered: " + message
//   downloadFailed(path, error)    "Failed to download " + path + ": " + the error's description
//   modelNotFound(path)            "Model file not found: " + path
//   invalidResponse                "Received an invalid response from Hugging Face."
// Also reachable as DownloadUtils::HuggingFaceDownloadError.
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <exception>
#include <string>

namespace brenvo {

class HuggingFaceDownloadError : public platform::LocalizedError {
public:
    enum class Case { rateLimited, downloadFailed, modelNotFound, invalidResponse };

    static HuggingFaceDownloadError rateLimited(int statusCode, const std::string& message) {
        HuggingFaceDownloadError error(Case::rateLimited, "Hugging Face rate limit encountered: " + message);
        error.statusCode_ = statusCode;
        error.message_ = message;
        return error;
    }
    /// `underlying` is kept (rethrow it to inspect it); its description is part of the text.
    static HuggingFaceDownloadError downloadFailed(const std::string& path, std::exception_ptr underlying,
                                                   const std::string& underlyingDescription) {
        HuggingFaceDownloadError error(Case::downloadFailed,
                                       "Failed to download " + path + ": " + underlyingDescription);
        error.path_ = path;
        error.underlying_ = std::move(underlying);
        error.underlyingDescription_ = underlyingDescription;
        return error;
    }
    static HuggingFaceDownloadError modelNotFound(const std::string& path) {
        HuggingFaceDownloadError error(Case::modelNotFound, "Model file not found: " + path);
        error.path_ = path;
        return error;
    }
    static HuggingFaceDownloadError invalidResponse() {
        return HuggingFaceDownloadError(Case::invalidResponse, "Received an invalid response from Hugging Face.");
    }

    Case errorCase() const { return case_; }
    int statusCode() const { return statusCode_; }                        // rateLimited
    const std::string& message() const { return message_; }               // rateLimited
    const std::string& path() const { return path_; }                     // downloadFailed, modelNotFound
    const std::exception_ptr& underlying() const { return underlying_; }  // downloadFailed
    const std::string& underlyingDescription() const { return underlyingDescription_; }

private:
    HuggingFaceDownloadError(Case errorCase, const std::string& description)
        : LocalizedError(description), case_(errorCase) {}

    Case case_;
    int statusCode_ = 0;
    std::string message_;
    std::string path_;
    std::exception_ptr underlying_;
    std::string underlyingDescription_;
};

}  // namespace brenvo
