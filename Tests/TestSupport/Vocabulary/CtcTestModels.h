#pragma once
// A synthetic CTC keyword model pair whose CTC head scores are written into the audio, so a test
// can make a vocabulary term win or lose, and a character-level tokenizer to go with it.
//
//   testsupport::CtcModelOptions options;                      // rank-3 raw head, float32 audio [1, N]
//   auto root = testsupport::writeCtcRepository(tmp / "parakeet-ctc-110m-coreml", options);
//   std::vector<float> audio(32000);
//   testsupport::addCtcEvidence(audio, 9, testsupport::ctcIds("w12a"));   // peaks from frame 9 on
//
// Encoding. CTC frame t is samples [1280 t, 1280 t + 1280); its last quarter (samples 960 …) holds
// the head's logit for class v, divided by `kLogitScale`, at sample 960 + v. The synthetic Parakeet
// models ignore that quarter, so one recording can carry both recognisers' instructions.
// The models:
//   MelSpectrogram  in  "audio" float32|float16 [1, 240000] or [240000], "audio_length" int32 [1]
//                   out "melspectrogram_features" float32 [1, C, T] (or [1, C, T, 1]),
//                       "mel_length" int32 [1] = ceil(audio_length / 1280) (unless left out)
//   AudioEncoder    in  "melspectrogram_features", "mel_length" int32 [1] (and "input_1" float16
//                       [1, 1, 1, 1] when declared)
//                   out "ctc_head_raw_output" [1, T, C] or [1, C, 1, T] (logits), or
//                       "ctc_head_output" (their softmax)
// with C = classes (vocabulary + blank) and T = 187 for a 240,000-sample pass.
// Tokenizer: Unigram over "▁", a–z and 0–9 with Metaspace ("~" dropped first), ids as in `ctcVocabulary()`; the
// blank is the last class.
// Thread-safety: pure functions of the file system.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport/ML/ModelBuilder.h"

namespace testsupport {

inline constexpr float kLogitScale = 40.0f;
inline constexpr int64_t kCtcFrameSamples = 1280;

struct CtcModelOptions {
    bool rank1Audio = false;         // "audio" as [240000]
    bool float16Audio = false;       // "audio" as float16
    bool melRank4 = false;           // features as [1, C, T, 1]
    bool melLengthOutput = true;     // declare "mel_length"
    bool headRank4 = false;          // head as [1, C, 1, T]
    bool probabilitiesHead = false;  // "ctc_head_output" instead of "ctc_head_raw_output"
    bool declareInput1 = true;       // encoder declares "input_1"
    bool headRank2 = false;          // a broken head: [T, C]
};

/// id -> piece: 0 "<unk>", 1 "▁", 2… "a"…"z", then "0"…"9".
const std::map<int64_t, std::string>& ctcVocabulary();
/// Number of classes of the head: vocabulary + blank.
int64_t ctcClassCount();
int64_t ctcBlankId();
/// The tokenizer's ids for a text: "▁" before each word, then its characters.
std::vector<int64_t> ctcIds(const std::string& text);

std::vector<TestModel> ctcModels(const CtcModelOptions& options = {});
std::string ctcVocabularyJSON();
std::string ctcTokenizerJSON();

/// The two compiled models, "vocab.json", "tokenizer.json" and "tokenizer_config.json" under `root`.
std::filesystem::path writeCtcRepository(const std::filesystem::path& root, const CtcModelOptions& options = {});

/// Writes logits into frame `frame`: class v gets logits[v], every other class `rest`.
void setCtcFrame(std::vector<float>& audio, int64_t frame, const std::map<int64_t, float>& logits, float rest = 0.0f);
/// Silence for the CTC head: the blank wins every frame from `first` up to (not including) `last`.
void fillCtcBlank(std::vector<float>& audio, int64_t first, int64_t last);
/// Peaks for `ids`, one per frame from `firstFrame` on (logit 20 against 0).
void addCtcEvidence(std::vector<float>& audio, int64_t firstFrame, const std::vector<int64_t>& ids);

}  // namespace testsupport
