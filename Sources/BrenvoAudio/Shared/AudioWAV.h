#pragma once
// Encodes float samples as a complete 16-bit PCM mono WAV file image (the plain 44-byte header),
// after peak normalisation: the loudest sample becomes ±1 unless the input is silent.
// Usage: std::vector<uint8_t> bytes = brenvo::AudioWAV::data(samples, 24000);
// Thread-safety: pure function.
#include <cstdint>
#include <span>
#include <vector>

namespace brenvo {

struct AudioWAV {
    /// Throws std::length_error when the rate or the data size does not fit the header's 32-bit fields.
    static std::vector<uint8_t> data(std::span<const float> samples, double sampleRate);
};

}  // namespace brenvo
