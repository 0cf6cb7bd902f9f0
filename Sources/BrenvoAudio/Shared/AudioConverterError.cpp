/*
 * Builds conversion errors through named factories, each pairing a case with its finished message.
 * Two take a detail, a reason or a status code, and pass it on beside the text; the other four
 * have fixed wording.
 */
#include "BrenvoAudio/Shared/AudioConverterError.h"

namespace brenvo {

AudioConverterError AudioConverterError::conversionFailed(std::optional<std::string> underlying) {
    // Copies the reason before the next statement moves it away. Only an absent reason reads
    // "Unknown error"; an empty string leaves nothing after the colon.
    const std::string text = "Audio conversion failed: " + (underlying ? *underlying : std::string("Unknown error"));
    return AudioConverterError(Case::conversionFailed, text, std::move(underlying));
}

AudioConverterError AudioConverterError::sampleBufferCopyFailed(int32_t status) {
    // A status of -50 ends the text with "(status: -50)" and is also passed as a number; nullopt
    // fills the reason's place.
    return AudioConverterError(Case::sampleBufferCopyFailed,
                               "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")",
                               std::nullopt, status);
}

AudioConverterError AudioConverterError::failedToCreateConverter() {
    return AudioConverterError(Case::failedToCreateConverter, "Failed to create audio converter");
}

AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return AudioConverterError(Case::failedToCreateBuffer, "Failed to create conversion buffer");
}

AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
    return AudioConverterError(Case::sampleBufferFormatMissing,
                               "Sample buffer is missing a valid audio format description.");
}

AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return AudioConverterError(Case::failedToCreateSourceFormat,
                               "Failed to create a source audio format description for CMSampleBuffer.");
}

}  // namespace brenvo
