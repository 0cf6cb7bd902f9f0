#pragma once
// Constants of the Parakeet TDT models: sample rate, window size, frame geometry, widths.
// Usage: auto frames = brenvo::ASRConstants::calculateEncoderFrames(samples.size());
// Thread-safety: compile-time constants and a pure function.
#include <cstdint>

namespace brenvo {

struct ASRConstants {
    ASRConstants() = delete;

    static constexpr std::int64_t sampleRate = 16000;
    static constexpr double maxDurationSeconds = 15.0;
    static constexpr std::int64_t maxModelSamples = 240000;
    static constexpr std::int64_t melHopSize = 160;
    static constexpr std::int64_t encoderSubsampling = 8;
    static constexpr std::int64_t samplesPerEncoderFrame = 1280;
    static constexpr std::int64_t encoderHiddenSize = 1024;
    static constexpr std::int64_t decoderHiddenSize = 640;
    static constexpr double highWERThreshold = 0.15;

    /// Encoder frames covering `sampleCount` samples: ceil(count / 1280).
    static std::int64_t calculateEncoderFrames(std::int64_t sampleCount);
};

}  // namespace brenvo
