#pragma once
// Encodes float samples as a complete 16-bit PCM mono WAV file image (the plain 44-byte header),
// after peak normalisation: the loudest sample becomes ±1 unless the input is silent.
// Usage: std::vector<uint8_t> bytes = brenvo::AudioWAV::data(samples, 24000);
// Encoding in pieces (on several threads, say), with the peak known:
//   auto bytes = brenvo::AudioWAV::image(samples.size(), 24000);
//   brenvo::AudioWAV::writeSamples(bytes, part, firstIndexOfPart, peak);  // per part
// Thread-safety: pure functions; writeSamples calls on disjoint parts may run side by side.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brenvo {

struct AudioWAV {
    /// Throws std::length_error when the rate or the data size does not fit the header's 32-bit fields.
    static std::vector<uint8_t> data(std::span<const float> samples, double sampleRate);
    /// The header for `sampleCount` samples and room for them (zero); the same errors as data().
    static std::vector<uint8_t> image(std::size_t sampleCount, double sampleRate);
    /// Writes `samples` as samples first … of an image(), normalised as data() does by `peak`, the
    /// whole audio's platform::dsp::maximumMagnitude.
    static void writeSamples(std::vector<uint8_t>& image, std::span<const float> samples, std::size_t first,
                             float peak);
};

}  // namespace brenvo
