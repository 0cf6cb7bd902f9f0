/*
 * Feeds capture buffers through one long-lived resampler or, when there is none, copies their
 * samples straight out. The constructor settles which path is used for the object's whole life.
 * The resampler carries state from one convert call to the next, so buffers must arrive in stream
 * order. Each call sizes its output from the ratio of the sample rates and offers its buffer
 * through an input callback.
 */
#include "KavelNativeApp/Runtime/CaptureConverter.h"

namespace kavel::app {

platform::AudioFormat CaptureConverter::targetFormat() {
    platform::AudioFormat format;
    format.commonFormat = platform::CommonFormat::float32;
    format.sampleRate = 16000.0;
    format.channelCount = 1;
    format.interleaved = false;
    return format;
}

bool CaptureConverter::needsConversion(const platform::AudioFormat& input, const Options& options) {
    if (input.sampleRate != 16000.0 || input.channelCount != 1) return true;
    // With compareSampleType off, 16 kHz mono input in another sample type gets no converter, and
    // convert returns nothing for it if the buffer offers no float data.
    return options.compareSampleType && (input.commonFormat != platform::CommonFormat::float32 || input.interleaved);
}

CaptureConverter::CaptureConverter(const platform::AudioFormat& input, Options options) : options_(options) {
    if (needsConversion(input, options_)) converter_ = platform::AudioFormatConverter::make(input, targetFormat());
}

uint32_t CaptureConverter::outputCapacity(const platform::PCMBuffer& buffer) const {
    const double rate = buffer.format().sampleRate;
    // 480 frames at 48,000 Hz give 160. One frame at 44,100 Hz gives about 0.36, which truncates
    // to 0, or becomes 1 with minimumOneFrame.
    double frames = rate > 0 ? static_cast<double>(buffer.frameLength()) * 16000.0 / rate : 0.0;
    if (!(frames >= 0)) frames = 0;
    // Casting a double beyond the range of uint32_t is undefined, hence the clamp before the cast.
    if (frames > 4294967295.0) frames = 4294967295.0;
    auto capacity = static_cast<uint32_t>(frames);
    if (options_.minimumOneFrame && capacity < 1) capacity = 1;
    return capacity;
}

std::optional<std::vector<float>> CaptureConverter::convert(const platform::PCMBuffer& buffer) {
    if (!converter_) {
        const float* data = buffer.floatChannelData(0);
        if (!data || buffer.frameLength() == 0) return std::nullopt;
        const uint32_t stride = buffer.stride();
        std::vector<float> samples(buffer.frameLength());
        // Only channel 0 is read: a stride of 2 takes floats 0, 2, 4 and so on.
        for (uint32_t i = 0; i < buffer.frameLength(); ++i) samples[i] = data[static_cast<size_t>(i) * stride];
        return samples;
    }

    const uint32_t capacity = outputCapacity(buffer);
    if (capacity == 0) {
        // Nothing fits this time; the resampler still has to see the buffer, once.
        platform::PCMBuffer none(targetFormat(), 1);
        std::optional<std::string> error;
        bool handed = false;
        converter_->convert(none, error, [&](uint32_t, platform::AudioFormatConverter::InputStatus& status) {
            status = handed ? platform::AudioFormatConverter::InputStatus::noDataNow
                            : platform::AudioFormatConverter::InputStatus::haveData;
            handed = true;
            return &buffer;
        });
        // The single output frame may still be filled, and then it is returned rather than lost.
        if (error || none.frameLength() == 0) return std::nullopt;
        return std::vector<float>(none.floatChannelData(0), none.floatChannelData(0) + none.frameLength());
    }

    std::vector<float> samples;
    bool handed = false;
    // Hand the buffer over exactly once; when the first output is full, a second pass collects
    // what the resampler still holds, so converted audio never piles up inside it.
    const auto input = [&](uint32_t,
                           platform::AudioFormatConverter::InputStatus& status) -> const platform::PCMBuffer* {
        if (handed) {
            status = platform::AudioFormatConverter::InputStatus::noDataNow;
            return nullptr;
        }
        handed = true;
        status = platform::AudioFormatConverter::InputStatus::haveData;
        return &buffer;
    };
    // The handed flag lives outside the loop, so the second pass is told noDataNow instead of
    // getting the buffer again. With a capacity of 160, one call can return up to 320 samples.
    for (int pass = 0; pass < 2; ++pass) {
        platform::PCMBuffer output(targetFormat(), capacity);
        std::optional<std::string> error;
        const auto status = converter_->convert(output, error, input);
        // A failure in the second pass also discards what the first one gathered.
        if (status == platform::AudioFormatConverter::OutputStatus::error || error) return std::nullopt;
        const float* data = output.floatChannelData(0);
        if (data) samples.insert(samples.end(), data, data + output.frameLength());
        if (status != platform::AudioFormatConverter::OutputStatus::haveData) break;
    }
    if (samples.empty()) return std::nullopt;
    return samples;
}

}  // namespace kavel::app
