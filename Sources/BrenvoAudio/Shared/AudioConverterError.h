/*
 * Gives each kind of conversion failure a named factory, the way for outside code to make one
 * since the main constructor is private. The description goes to the base class, while the case
 * and any details are kept here for callers that branch on them.
 */
#pragma once
// Failures of AudioConverter. `what()` is the user-facing description.
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <cstdint>
#include <optional>
#include <string>

namespace brenvo {

class AudioConverterError : public platform::LocalizedError {
public:
    enum class Case {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };

    /// `underlying` is the converter's own description of the failure, when it gave one.
    static AudioConverterError conversionFailed(std::optional<std::string> underlying);
    // `status` is the code copyPCMData returned when it was not noErr.
    static AudioConverterError sampleBufferCopyFailed(int32_t status);
    static AudioConverterError failedToCreateConverter();
    // Used for frame counts beyond 32 bits, and by linearResample when a buffer has no float data.
    static AudioConverterError failedToCreateBuffer();
    static AudioConverterError sampleBufferFormatMissing();
    static AudioConverterError failedToCreateSourceFormat();

    Case errorCase() const { return case_; }
    const std::optional<std::string>& underlyingDescription() const { return underlying_; }
    // Zero unless the constructor was given a code.
    int32_t status() const { return status_; }

private:
    AudioConverterError(Case c, const std::string& description, std::optional<std::string> underlying = {},
                        int32_t status = 0)
        : LocalizedError(description), case_(c), underlying_(std::move(underlying)), status_(status) {}

    Case case_;
    std::optional<std::string> underlying_;
    int32_t status_;
};

}  // namespace brenvo
