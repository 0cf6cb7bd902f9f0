#pragma once
// Synthetic Kokoro models and a synthetic Kokoro cache folder (tests and benchmarks).
//
//   testsupport::writeKokoroCache(home / ".cache/brenvoaudio/Models/kokoro");   // both variants, vocabulary,
//                                                                              // lexicon, voice "af_heart"
//   testsupport::SyntheticKokoro spec; spec.tokens = 16; auto dir = testsupport::writeKokoroModel(tmp, spec);
//
// A synthetic model's "audio" is a known function of its inputs: with T tokens and m ones in the
// mask it has perToken × m + extra samples, sample j = ids[j % T] + 0.25 × mask[j % T] + ref_s[0].
// "audio_length_samples" (int32 [1]) reports `reported` (0: the model gives no usable length).
// The cache: 5 s variant 64 tokens, 15 s variant 128 tokens, style width 8, a letter vocabulary
// ("a"…"z" → 1…26, " " 27, "." 28, "," 29, "!" 30, "?" 31) and a lexicon of lexiconWords(), each
// word spelled with its own letters.
// Thread-safety: the functions may run concurrently on different folders.
#include "Platform/ML/ArrayDataType.h"
#include "Platform/ML/Model.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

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
    bool failing = false;   // every prediction raises
    int64_t busyLoops = 0;  // scalar steps run before the audio, so a prediction keeps its thread busy
};

/// Writes folder/<name>.mlmodelc.
std::filesystem::path writeKokoroModel(const std::filesystem::path& folder, const SyntheticKokoro& model);
/// Writes and loads it.
platform::ml::Model loadKokoroModel(const std::filesystem::path& folder, const SyntheticKokoro& model);
/// The expected samples of a synthetic model for fitted ids and a mask count.
std::vector<float> expectedKokoroAudio(const std::vector<int32_t>& fittedIds, int64_t maskOnes, float ref0,
                                       int64_t count);

std::string kokoroVocabularyJson();
const std::vector<std::string>& kokoroLexiconWords();
/// A voice file: a flat list of `dimension` values starting at `first`, step 0.125.
std::string flatVoiceJson(int dimension, float first);
/// Both variants, placeholder grapheme-to-phoneme entries, vocabulary, lexicon and "voices/af_heart.json".
void writeKokoroCache(const std::filesystem::path& kokoroFolder);

}  // namespace testsupport
