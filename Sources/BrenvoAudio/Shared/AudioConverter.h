#pragma once
// Brings audio into the engine's one sample form: 32-bit float, mono, 16 kHz (or another target
// format given at construction, e.g. 24 kHz for voice cloning). Sources: audio files of any
// format the reader knows, PCM buffers, media sample buffers and float arrays at another rate.
// One and two channels go through the platform converter (libsoxr; two channels averaged);
// three or more are averaged and linearly interpolated here.
// Usage: brenvo::AudioConverter converter; std::vector<float> samples = converter.resampleAudioFile(path);
// Thread-safety: immutable; share one converter between threads freely.
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/Audio/AudioFile.h"
#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/Audio/SampleBuffer.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brenvo {

class AudioConverter {
public:
    /// 32-bit float, 16000 Hz, one channel, not interleaved.
    static platform::AudioFormat defaultTargetFormat();

    /// No target format means the default one (targets hold 32-bit floats, one channel).
    /// With `debug`, conversions log their ratios.
    explicit AudioConverter(std::optional<platform::AudioFormat> targetFormat = std::nullopt, bool debug = false);

    const platform::AudioFormat& targetFormat() const { return targetFormat_; }
    bool debug() const { return debug_; }

    /// The whole file in the target form. Reader errors (platform::AudioFileError) pass through
    /// unchanged; conversion failures are AudioConverterError.
    std::vector<float> resampleAudioFile(const std::filesystem::path& url) const;
    /// As resampleAudioFile, for a path given as text.
    std::vector<float> resampleAudioFilePath(const std::string& path) const;
    /// A buffer already in the target format is copied out as it is (first channel).
    std::vector<float> resampleBuffer(const platform::PCMBuffer& buffer) const;
    /// Appends what resampleBuffer returns to `out` (a buffer in the target format straight in,
    /// without a vector of its own). On a failure `out` is left as it was.
    void appendResampled(const platform::PCMBuffer& buffer, std::vector<float>& out) const;
    /// A media sample buffer, always through the converter.
    std::vector<float> resampleSampleBuffer(const platform::SampleBuffer& sampleBuffer) const;
    /// Mono samples at `sampleRate` to the target rate; the same rate returns them unchanged.
    std::vector<float> resample(std::span<const float> samples, double sampleRate) const;

    /// The one conversion routine behind the above: the first channel of `buffer` converted to `format`.
    std::vector<float> convertBuffer(const platform::PCMBuffer& buffer, const platform::AudioFormat& format) const;
    /// The PCM buffer holding a media sample buffer's audio. Throws AudioConverterError.
    static platform::PCMBuffer makePCMBuffer(const platform::SampleBuffer& sampleBuffer);

private:
    // Files are read in blocks of at most this many samples (frames × channels); reservations
    // from a header's claim stop at the second figure (10 minutes at 16 kHz), since the header
    // may lie.
    static constexpr uint32_t readBlockSamples = 65536;
    static constexpr int64_t initialReserveFrames = 9600000;

    std::vector<float> convertFile(platform::AudioFile& file) const;
    /// Throws AudioFileError when the data ended before the frame count the header claims.
    static void requireClaimedLength(const platform::AudioFile& file);
    std::vector<float> linearResample(const platform::PCMBuffer& buffer, const platform::AudioFormat& format) const;

    AppLogger logger_;
    platform::AudioFormat targetFormat_;
    bool debug_;
};

}  // namespace brenvo
