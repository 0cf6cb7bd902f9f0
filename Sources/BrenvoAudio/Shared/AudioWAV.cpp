/*
 * Builds a WAV image in two steps that can also be used apart: image() writes the header and
 * zeroed room for the samples, then writeSamples() turns floats into little-endian 16-bit values
 * from a given sample index on. data() chains both, taking the peak over the whole input first.
 * Pieces written separately need that same whole-audio peak, or their loudness would differ.
 */
#include "BrenvoAudio/Shared/AudioWAV.h"

#include "Platform/Core/LargeBuffer.h"
#include "Platform/DSP/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace brenvo {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putText(std::vector<uint8_t>& out, const char* text) {
    out.insert(out.end(), text, text + 4);
}

// The negated range test also turns away NaN, for which both comparisons are false. A fraction is
// dropped, so a rate of 44100.7 is stored as 44100.
uint32_t checkedField(double value, const char* what) {
    const double truncated = std::trunc(value);
    if (!(truncated >= 0 && truncated <= static_cast<double>(std::numeric_limits<uint32_t>::max()))) {
        throw std::length_error(std::string("WAV ") + what + " does not fit 32 bits");
    }
    return static_cast<uint32_t>(truncated);
}

}  // namespace

std::vector<uint8_t> AudioWAV::image(std::size_t sampleCount, double sampleRate) {
    const uint32_t rate = checkedField(sampleRate, "sample rate");
    const uint32_t byteRate = checkedField(sampleRate * 2.0, "byte rate");
    const double dataBytes = 2.0 * static_cast<double>(sampleCount);
    const uint32_t dataSize = checkedField(dataBytes, "data size");
    // Counts the file less its first 8 bytes: 3 samples give 6 data bytes, 42 here and a 50-byte
    // image.
    const uint32_t riffSize = checkedField(dataBytes + 36.0, "file size");

    std::vector<uint8_t> out;
    out.reserve(44 + static_cast<std::size_t>(dataSize));
    platform::adviseLargeBuffer(out.data(), out.capacity());
    putText(out, "RIFF");
    put32(out, riffSize);
    putText(out, "WAVE");
    putText(out, "fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, rate);
    put32(out, byteRate);
    put16(out, 2);
    put16(out, 16);
    putText(out, "data");
    put32(out, dataSize);
    // The data is written in place: a push per byte costs more than the conversion itself.
    out.resize(44 + static_cast<std::size_t>(dataSize));
    return out;
}

void AudioWAV::writeSamples(std::vector<uint8_t>& image, std::span<const float> samples, std::size_t first,
                            float peak) {
    if (samples.empty()) return;
    // Subtracting `first` only after it is known to fit keeps the unsigned difference from
    // wrapping: 52 bytes hold 4 samples, so one sample at first = 3 passes and at 4 throws.
    if (image.size() < 44 || first > (image.size() - 44) / 2 || samples.size() > (image.size() - 44) / 2 - first)
        throw std::out_of_range("WAV samples past the image's data");
    const bool normalise = peak > 0;
    uint8_t* sampleBytes = image.data() + 44 + 2 * first;
    for (float s : samples) {
        if (normalise) s /= peak;
        int16_t value;
        // NaN needs a case of its own, as converting it to an integer is undefined.
        if (std::isnan(s) || s >= 1.0f) {
            value = 32767;
        } else {
            // With peak 0.5, a sample of 0.25 becomes 0.5 and then 16383; the lower clamp yields
            // -32767, so -32768 is not produced.
            value = static_cast<int16_t>(std::max(s, -1.0f) * 32767.0f);  // truncates toward zero
        }
        const auto bits = static_cast<uint16_t>(value);
        *sampleBytes++ = static_cast<uint8_t>(bits);
        *sampleBytes++ = static_cast<uint8_t>(bits >> 8);
    }
}

std::vector<uint8_t> AudioWAV::data(std::span<const float> samples, double sampleRate) {
    std::vector<uint8_t> out = image(samples.size(), sampleRate);
    writeSamples(out, samples, 0, platform::dsp::maximumMagnitude(samples.data(), samples.size()));
    return out;
}

}  // namespace brenvo
