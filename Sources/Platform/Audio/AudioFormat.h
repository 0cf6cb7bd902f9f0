#pragma once
// The description of PCM audio as the engine passes it around: sample format, rate, channel
// count and whether the channels are interleaved in one buffer or held one buffer per channel.
// Usage: auto f = platform::AudioFormat::make(platform::CommonFormat::float32, 16000, 1, false);
// Thread-safety: plain value.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class CommonFormat { float32, float64, int16, int32 };

struct AudioFormat {
    CommonFormat commonFormat = CommonFormat::float32;
    double sampleRate = 16000.0;
    uint32_t channelCount = 1;
    bool interleaved = false;

    /// Nothing when the rate is not a positive finite number or there are no channels.
    static std::optional<AudioFormat> make(CommonFormat format, double sampleRate, uint32_t channelCount,
                                           bool interleaved);

    /// Bytes of one sample of one channel.
    uint32_t bytesPerSample() const;
    /// Sample buffers the format needs: one per channel, or a single one when interleaved.
    uint32_t bufferCount() const { return interleaved ? 1 : channelCount; }
    /// For example "2 ch, 44100 Hz, Float32, deinterleaved".
    std::string description() const;

    bool operator==(const AudioFormat&) const = default;
};

}  // namespace platform
