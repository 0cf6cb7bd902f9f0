#pragma once
// Turns the buffers of a capture tap into 16 kHz mono 32-bit float samples, for the microphone
// recorders. One stateful resampler stream sees every buffer exactly once, so no audio is
// doubled or dropped between buffers; a buffer already in the target format passes through.
//
//   kavel::app::CaptureConverter converter(inputFormat, {.minimumOneFrame = true});
//   if (auto samples = converter.convert(tapBuffer)) append(*samples);   // nothing: buffer dropped
//
// Thread-safety: one conversion at a time (the capture thread's).
#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/AudioFormatConverter.h"
#include "Platform/Audio/PCMBuffer.h"

#include <memory>
#include <optional>
#include <vector>

namespace kavel::app {

class CaptureConverter {
public:
    struct Options {
        /// The dictation recorder asks for at least one output frame per buffer.
        bool minimumOneFrame = false;
        /// Convert only for another rate or channel count (the meeting recorder), or also for
        /// another sample type or an interleaved layout (the dictation recorder).
        bool compareSampleType = true;
    };

    /// 32-bit float, 16,000 Hz, one channel, not interleaved.
    static platform::AudioFormat targetFormat();
    /// Whether `input` needs converting under `options`.
    static bool needsConversion(const platform::AudioFormat& input, const Options& options);

    CaptureConverter(const platform::AudioFormat& input, Options options);

    /// True when a resampler is in use (a needed one that could not be made is not).
    bool isConverting() const { return converter_ != nullptr; }
    /// Output capacity for a buffer: frames × 16,000 ÷ its rate, truncated (at least 1 when asked).
    uint32_t outputCapacity(const platform::PCMBuffer& buffer) const;

    /// The samples of one tap buffer at 16 kHz mono; nothing when the buffer cannot be converted or
    /// holds no float data or no frames (the caller drops it).
    std::optional<std::vector<float>> convert(const platform::PCMBuffer& buffer);

private:
    Options options_;
    std::unique_ptr<platform::AudioFormatConverter> converter_;
};

}  // namespace kavel::app
