#pragma once
// The Parakeet recogniser's error type: one case per failure, `what()` the English description.
// Usage: throw brenvo::ASRError::invalidAudioData();
//        catch (const brenvo::ASRError& e) { if (e.errorCase() == brenvo::ASRError::Case::notInitialized) … }
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <filesystem>
#include <string>

namespace brenvo {

class ASRError : public platform::LocalizedError {
public:
    enum class Case {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    static ASRError processingFailed(const std::string& message);
    static ASRError unsupportedPlatform(const std::string& message);
    /// `underlying` is the localized description of the conversion error.
    static ASRError streamingConversionFailed(const std::string& underlying);
    static ASRError fileAccessFailed(const std::filesystem::path& url, const std::string& underlying);
    static ASRError notInitialized();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Case errorCase() const { return case_; }
    /// The message of processingFailed / unsupportedPlatform, or the underlying description.
    const std::string& message() const { return message_; }
    /// The file of fileAccessFailed; empty otherwise.
    const std::filesystem::path& url() const { return url_; }

private:
    ASRError(Case c, const std::string& description, std::string message = {}, std::filesystem::path url = {})
        : LocalizedError(description), case_(c), message_(std::move(message)), url_(std::move(url)) {}

    Case case_;
    std::string message_;
    std::filesystem::path url_;
};

}  // namespace brenvo
