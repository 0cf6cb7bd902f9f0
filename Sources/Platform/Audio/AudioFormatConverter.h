#pragma once
// Converts PCM audio between formats: sample format, layout, channel count and rate (libsoxr at
// its default high quality). Input is pulled through a callback, which may say that it has data,
// has none yet, or that the stream has ended.
// Channels: equal counts pass through; to one channel, all channels are averaged; from one
// channel, it is copied to each; otherwise the first channels are kept and missing ones are silent.
// Usage:
//   auto c = platform::AudioFormatConverter::make(from, to);
//   auto status = c->convert(out, error, [&](uint32_t, InputStatus& s) { s = InputStatus::haveData; return &in; });
// Thread-safety: one conversion at a time per converter; the callback runs on the calling thread.
#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PCMBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class AudioFormatConverter {
public:
    enum class InputStatus { haveData, noDataNow, endOfStream };
    enum class OutputStatus { haveData, inputRanDry, endOfStream, error };
    /// Given the number of input frames wanted (a hint), returns a buffer in the input format
    /// and sets the status; a buffer is read only with haveData.
    using InputBlock = std::function<const PCMBuffer*(uint32_t framesWanted, InputStatus& status)>;

    /// Nothing when no conversion between the two formats exists.
    static std::unique_ptr<AudioFormatConverter> make(const AudioFormat& from, const AudioFormat& to);
    ~AudioFormatConverter();
    AudioFormatConverter(const AudioFormatConverter&) = delete;
    AudioFormatConverter& operator=(const AudioFormatConverter&) = delete;

    const AudioFormat& inputFormat() const { return from_; }
    const AudioFormat& outputFormat() const { return to_; }

    /// Fills `output` (from its start; its frame length becomes the frames produced) until it is
    /// full (haveData), the input has nothing now (inputRanDry), or the stream has ended and all
    /// converted audio is out (endOfStream; later calls give no frames). On `error`, `error` holds
    /// the reason.
    OutputStatus convert(PCMBuffer& output, std::optional<std::string>& error, const InputBlock& input);

private:
    struct Resampler;
    AudioFormatConverter(const AudioFormat& from, const AudioFormat& to);
    bool appendInput(const PCMBuffer& buffer, std::optional<std::string>& error);
    void writeOutput(PCMBuffer& output, uint32_t at, const float* frames, uint32_t count) const;

    AudioFormat from_;
    AudioFormat to_;
    std::unique_ptr<Resampler> resampler_;
    std::vector<float> pending_;   // converted input at the output channel count, interleaved
    std::size_t pendingSize_ = 0;  // samples of pending_ in use
    std::size_t pendingFrameOffset_ = 0;
    std::vector<float> scratch_;
    bool inputEnded_ = false;
    bool drained_ = false;
};

}  // namespace platform
