/*
 * Turns a stream description into an AudioFormat and copies a range of frames out of one flat byte
 * block into a PCMBuffer. The copy needs the same format on both sides, so no sample is converted;
 * the target's frame length is left for the caller to set.
 */
#include "Platform/Audio/SampleBuffer.h"

#include <cstring>

namespace platform {

std::optional<AudioFormat> StreamDescription::audioFormat() const {
    CommonFormat format;
    if (encoding == Encoding::floatingPoint && bitsPerChannel == 32) {
        format = CommonFormat::float32;
    } else if (encoding == Encoding::floatingPoint && bitsPerChannel == 64) {
        format = CommonFormat::float64;
    } else if (encoding == Encoding::signedInteger && bitsPerChannel == 16) {
        format = CommonFormat::int16;
    } else if (encoding == Encoding::signedInteger && bitsPerChannel == 32) {
        format = CommonFormat::int32;
    } else {
        return std::nullopt;
    }
    // Mono is passed as not interleaved whatever the flag says, since one channel has nothing to
    // interleave.
    return AudioFormat::make(format, sampleRate, channelsPerFrame, channelsPerFrame > 1 && !nonInterleaved);
}

int32_t SampleBuffer::copyPCMData(int64_t frameOffset, int64_t frameCount, PCMBuffer& into) const {
    if (!formatDescription) return errorFormatMismatch;
    const auto format = formatDescription->audioFormat();
    if (!format || into.format() != *format) return errorFormatMismatch;
    if (frameOffset < 0 || frameCount < 0 || frameOffset + frameCount > sampleCount) return errorInvalidRange;
    if (frameCount > into.frameCapacity()) return errorArrayTooSmall;
    const std::size_t frameBytes =
        static_cast<std::size_t>(format->bytesPerSample()) * (format->interleaved ? format->channelCount : 1);
    // Distance between channels in data: 1000 non-interleaved float32 frames put channel 1 at byte
    // 4000, and its frame 10 at 4040.
    const std::size_t bufferBytes = frameBytes * static_cast<std::size_t>(sampleCount);
    if (data.size() < bufferBytes * format->bufferCount()) return errorArrayTooSmall;
    for (uint32_t b = 0; b < format->bufferCount(); ++b) {
        // With nothing to copy, memcpy is skipped, as empty vectors may give it null pointers.
        if (frameCount == 0) break;
        std::memcpy(into.bufferData(b),
                    data.data() + b * bufferBytes + static_cast<std::size_t>(frameOffset) * frameBytes,
                    static_cast<std::size_t>(frameCount) * frameBytes);
    }
    return noErr;
}

}  // namespace platform
