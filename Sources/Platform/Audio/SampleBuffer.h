#pragma once
// A media sample buffer holding audio, as capture and decoding pipelines hand it over: an
// optional stream description and the PCM bytes of `sampleCount` frames (interleaved, or one
// channel after another when non-interleaved).
// Usage: SampleBuffer s{description, frames, bytes}; PCMBuffer b(*format, s.sampleCount);
//        int32_t status = s.copyPCMData(0, s.sampleCount, b);
// Thread-safety: a plain value.
#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PCMBuffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

/// The basic description of a linear PCM stream.
struct StreamDescription {
    enum class Encoding { floatingPoint, signedInteger };
    double sampleRate = 0;
    Encoding encoding = Encoding::floatingPoint;
    uint32_t bitsPerChannel = 32;
    uint32_t channelsPerFrame = 1;
    bool nonInterleaved = false;

    /// The matching AudioFormat; nothing for rates, channel counts or sample sizes it cannot express.
    std::optional<AudioFormat> audioFormat() const;
    bool operator==(const StreamDescription&) const = default;
};

struct SampleBuffer {
    /// Status codes of copyPCMData.
    static constexpr int32_t noErr = 0;
    static constexpr int32_t errorArrayTooSmall = -12737;
    static constexpr int32_t errorInvalidRange = -12739;
    static constexpr int32_t errorFormatMismatch = -12743;

    std::optional<StreamDescription> formatDescription;
    int64_t sampleCount = 0;
    std::vector<std::byte> data;

    /// Copies `frameCount` frames from `frameOffset` into the buffer's storage (in the buffer's
    /// own layout, which must be the description's). Returns noErr or a negative status.
    int32_t copyPCMData(int64_t frameOffset, int64_t frameCount, PCMBuffer& into) const;
};

}  // namespace platform
