#pragma once
// Synthetic Kokoro models and the shared synthesis cache of the Kokoro tests.
//
// The test program runs with a private HOME whose synthesis cache holds both variants (5 s: 64
// tokens, 15 s: 128 tokens, style width 8), a letter vocabulary, a small lexicon and the voice
// "af_heart"; REGISTRY_URL points at a closed loopback port unless a test serves a hub.
//
// A synthetic model's "audio" is a known function of its inputs: with T tokens and m ones in the
// mask it has perToken × m + extra samples, sample j = ids[j % T] + 0.25 × mask[j % T] + ref_s[0].
// "audio_length_samples" (int32 [1]) reports `reported` (0: the model gives no usable length).
#include "BrenvoAudio/TTS/TtsModels.h"
#include "Platform/ML/ArrayDataType.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kokorotests {

struct SyntheticKokoro {
    std::string name = "kokoro_21_5s";
    int64_t tokens = 64;
    int64_t refDim = 8;
    int64_t perToken = 600;
    int64_t extra = 0;
    int64_t reported = 0;
    platform::ml::ArrayDataType audioType = platform::ml::ArrayDataType::float32;
    bool withLength = true;
    std::string audioName = "audio";
    bool failing = false;  // every prediction raises
};

/// Writes folder/<name>.mlmodelc.
std::filesystem::path writeKokoroModel(const std::filesystem::path& folder, const SyntheticKokoro& model);
/// Loads it back.
platform::ml::Model loadKokoroModel(const std::filesystem::path& folder, const SyntheticKokoro& model);

/// The expected samples of a synthetic model for fitted ids and a mask count.
std::vector<float> expectedAudio(const std::vector<int32_t>& fittedIds, int64_t maskOnes, float ref0, int64_t count);

/// HOME of the test program and its Kokoro cache folder.
const std::filesystem::path& testHome();
std::filesystem::path kokoroFolder();

/// Letter vocabulary: "a"…"z" → 1…26, " " 27, "." 28, "," 29, "!" 30, "?" 31.
std::string vocabularyJson();
int32_t idOf(char letter);
/// Lexicon words (each spelled with its own letters).
const std::vector<std::string>& lexiconWords();
/// A voice file: a flat list of `dimension` values starting at `first`, step 0.125.
std::string flatVoiceJson(int dimension, float first);

}  // namespace kokorotests
