#pragma once
// The error of the sliding-window recogniser and its session; `what()` is the description.
//   throw brenvo::StreamingAsrError::modelsNotLoaded();
//   catch (const brenvo::StreamingAsrError& e) { if (e.errorCase() == StreamingAsrError::Case::bufferOverflow) … }
// Thread-safety: immutable after construction.
#include "BrenvoAudio/ASR/AudioSource.h"
#include "Platform/Core/LocalizedError.h"

#include <optional>
#include <string>
#include <string_view>

namespace brenvo {

/// "microphone" or "system".
std::string_view audioSourceName(AudioSource source);

class StreamingAsrError : public platform::LocalizedError {
public:
    enum class Case {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };

    static StreamingAsrError streamAlreadyExists(AudioSource source);
    /// The three wrapping cases take the underlying error's description.
    static StreamingAsrError audioBufferProcessingFailed(const std::string& underlying);
    static StreamingAsrError audioConversionFailed(const std::string& underlying);
    static StreamingAsrError modelProcessingFailed(const std::string& underlying);
    static StreamingAsrError invalidConfiguration(const std::string& message);
    static StreamingAsrError modelsNotLoaded();
    static StreamingAsrError bufferOverflow();

    Case errorCase() const { return case_; }
    /// The underlying description or the configuration text; empty otherwise.
    const std::string& detail() const { return detail_; }
    std::optional<AudioSource> source() const { return source_; }

private:
    StreamingAsrError(Case c, const std::string& description, std::string detail = {},
                      std::optional<AudioSource> source = std::nullopt)
        : LocalizedError(description), case_(c), detail_(std::move(detail)), source_(source) {}

    Case case_;
    std::string detail_;
    std::optional<AudioSource> source_;
};

}  // namespace brenvo
