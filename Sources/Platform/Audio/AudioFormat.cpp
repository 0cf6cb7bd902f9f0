/*
 * Validates audio format values, gives their sample size and puts them into words. make is the
 * checked way to build a format, but the struct can also be filled in directly, so its checks hold
 * only for values that came through make.
 */
#include "Platform/Audio/AudioFormat.h"

#include "Platform/Core/NumberFormat.h"

#include <cmath>

namespace platform {

std::optional<AudioFormat> AudioFormat::make(CommonFormat format, double sampleRate, uint32_t channelCount,
                                             bool interleaved) {
    // NaN needs the isfinite test, because NaN <= 0 is false and would pass the second one.
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || channelCount == 0) return std::nullopt;
    return AudioFormat{format, sampleRate, channelCount, interleaved};
}

uint32_t AudioFormat::bytesPerSample() const {
    switch (commonFormat) {
        case CommonFormat::float32:
            return 4;
        case CommonFormat::float64:
            return 8;
        case CommonFormat::int16:
            return 2;
        case CommonFormat::int32:
            return 4;
    }
    // Reached only if the enum holds a value outside its four names.
    return 4;
}

std::string AudioFormat::description() const {
    std::string rate = formatDecimal(sampleRate);
    // Whole rates lose their decimal, so "44100.0" becomes "44100", while "22050.5" stays as it
    // is.
    if (rate.size() > 2 && rate.ends_with(".0")) rate.resize(rate.size() - 2);
    const char* kind = "Float32";
    switch (commonFormat) {
        case CommonFormat::float32:
            kind = "Float32";
            break;
        case CommonFormat::float64:
            kind = "Float64";
            break;
        case CommonFormat::int16:
            kind = "Int16";
            break;
        case CommonFormat::int32:
            kind = "Int32";
            break;
    }
    return std::to_string(channelCount) + " ch, " + rate + " Hz, " + kind + ", " +
           (interleaved ? "interleaved" : "deinterleaved");
}

}  // namespace platform
