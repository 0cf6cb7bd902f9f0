#pragma once
// The values the Kokoro pipeline passes between its stages and hands back to callers.
//
//   KokoroSynthesizer::SynthesisResult r = ...;
//   for (const auto& chunk : r.chunks) use(chunk.index, chunk.samples, chunk.variant);
//   if (r.diagnostics) use(r.diagnostics->outputWavBytes);
//
// Thread-safety: plain values.
#include "BrenvoAudio/ModelNames.h"
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/TextChunk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brenvo::KokoroSynthesizer {

using Variant = ModelNames::TTS::Variant;

/// Model input lengths, in tokens, of the two variants.
struct TokenCapacities {
    int64_t short_ = 0;  // the five-second variant ("short" is a C++ keyword)
    int64_t long_ = 0;   // the fifteen-second variant

    int64_t capacity(Variant variant) const { return variant == Variant::fifteenSecond ? long_ : short_; }
    bool operator==(const TokenCapacities&) const = default;
};

/// Sizes gathered during one synthesis.
struct Diagnostics {
    std::unordered_map<Variant, int64_t> variantFootprints{};  // bytes of each used variant's model folder
    int64_t lexiconEntryCount = 0;
    int64_t lexiconEstimatedBytes = 0;
    int64_t audioSampleBytes = 0;
    int64_t outputWavBytes = 0;

    Diagnostics updating(int64_t newAudioSampleBytes, int64_t newOutputWavBytes) const {
        Diagnostics copy = *this;
        copy.audioSampleBytes = newAudioSampleBytes;
        copy.outputWavBytes = newOutputWavBytes;
        return copy;
    }
    bool operator==(const Diagnostics&) const = default;
};

/// What one chunk contributed.
struct ChunkInfo {
    int64_t index = 0;  // from 0
    std::string text{};
    int64_t wordCount = 0;
    std::vector<std::string> words{};
    std::vector<std::string> atoms{};
    int64_t pauseAfterMs = 0;
    int64_t tokenCount = 0;
    std::vector<float> samples{};  // after a speed change, the adjusted samples
    Variant variant = Variant::fiveSecond;
};

/// The outcome of one synthesis: a 24 kHz 16-bit mono WAV file image and the chunks.
struct SynthesisResult {
    std::vector<uint8_t> audio{};
    std::vector<ChunkInfo> chunks{};
    std::optional<Diagnostics> diagnostics{};
};

/// A chunk's record before it has audio.
struct ChunkInfoTemplate {
    int64_t index = 0;
    std::string text{};
    int64_t wordCount = 0;
    std::vector<std::string> words{};
    std::vector<std::string> atoms{};
    int64_t pauseAfterMs = 0;
    int64_t tokenCount = 0;
    Variant variant = Variant::fiveSecond;
    int64_t targetTokens = 0;  // the chosen variant's capacity: ids are padded or cut to it
};

/// One work item of a synthesis.
struct ChunkEntry {
    TextChunk chunk{};
    std::vector<int32_t> inputIds{};  // its length selects the voice vector
    ChunkInfoTemplate templ{};
};

}  // namespace brenvo::KokoroSynthesizer
