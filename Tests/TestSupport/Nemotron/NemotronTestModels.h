#pragma once
// A synthetic Nemotron streaming model set with exactly the real model interfaces, "token-encoded":
// the audio decides what the joint emits, so a test writes audio that must decode to chosen text.
//
//   auto folder = testsupport::writeNemotronModelFolder(tmp / "nemotron-560ms");   // a ready cache
//   auto repo = testsupport::writeNemotronRepository(tmp / "repo");   // serve it with FakeModelHub
//   std::vector<float> chunk = testsupport::nemotronChunk({10, std::nullopt, 11});   // " hello world"
//
// Interfaces (as the transcriber expects them):
//   preprocessor           in  "audio" float32 [1, N], "audio_length" int32 [1]
//                          out "mel" float32 [1, 128, N / 160], "mel_length" int32 [1]
//   encoder/encoder_int8   in  "mel" float32 [1, 128, 65], "mel_length" int32 [1],
//                              "cache_channel" float32 [1, 24, 70, 1024], "cache_time" float32 [1, 24, 1024, 8],
//                              "cache_len" int32 [1]
//                          out "encoded" float32 [1, 1024, 7], "encoded_length" int32 [1] = min(mel_length / 8, 7),
//                              "cache_channel_out" (= cache_channel + 1: counts chunks), "cache_time_out",
//                              "cache_len_out" (= cache_len + encoded_length: counts frames)
//   decoder                in  "token" int32 [1, 1], "token_length" int32 [1], "h_in", "c_in" float32 [2, 1, 640]
//                          out "decoder_out" float32 [1, 640, 1] (channel 0: the token fed),
//                              "h_out" (= h_in + 1: counts emitted tokens), "c_out" (= c_in)
//   joint                  in  "encoder" float32 [1, 1024, 1], "decoder" float32 [1, 640, 1]
//                          out "logits" float32 [1, 1, 1, 1025] (one-hot on the chosen id; 1024 is blank)
//
// Encoding. Encoder frame f is samples [1280 f, 1280 f + 1280); its first 10 ms (160 samples):
//   a constant (token + 1) / 4096: emit `token` unless it is the token just emitted (so one per frame);
//   a constant −(token + 1) / 4096: emit `token` every time it is asked (the ten-symbol budget applies);
//   anything else: speech when the frame's variance is above 1e-4, which emits 5 ("▁speech") or 6
//   ("▁heard") by the parity of the frame's position in the stream; otherwise blank.
// All these values survive 16-bit PCM, so WAV files carry them.
// `failingOnMarker` makes the preprocessor raise for the first `failingOnMarker` chunks that begin
// with `failureMarker` (a transient failure); `jointWithoutLogits` names the joint output "scores";
// `outputEdits` and `outputTypes` make models whose outputs have the wrong shape or type.
// Thread-safety: pure functions of the file system.
#include "TestSupport/ML/ModelBuilder.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct NemotronModelOptions {
    int failingOnMarker = 0;
    bool jointWithoutLogits = false;
    /// Nothing: the vocabulary of nemotronVocabularyJSON().
    std::optional<std::string> tokenizerJSON{};
    /// Per model name, a TorchScript statement run on the output dictionary `out` just before it
    /// is returned: {{"encoder_int8", "out[\"encoded\"] = out[\"encoded\"][:, 0:4, :]"}}.
    std::map<std::string, std::string> outputEdits{};
    /// Per output name, the data type its description declares instead of the real one.
    std::map<std::string, platform::ml::ArrayDataType> outputTypes{};
};

inline constexpr float nemotronFailureMarker = 0.0625f;
inline constexpr int nemotronSpeechToken = 5;
inline constexpr int nemotronHeardToken = 6;

/// preprocessor, encoder_int8, decoder, joint.
std::vector<TestModel> nemotronModels(const NemotronModelOptions& options = {});

/// {"5": "▁speech", "6": "▁heard", "10": "▁hello", "11": "▁world", "12": "s", "13": "▁again",
///  "20": "▁one", "21": "▁two", "22": "▁three", "1000": "▁last"}.
std::string nemotronVocabularyJSON();

/// The model folder as the transcriber reads it (what the mirror leaves in its cache); returns `folder`.
std::filesystem::path writeNemotronModelFolder(const std::filesystem::path& folder,
                                               const NemotronModelOptions& options = {});
/// A repository root holding "nemotron_coreml_560ms/…", to be served by FakeModelHub; returns `root`.
std::filesystem::path writeNemotronRepository(const std::filesystem::path& root,
                                              const NemotronModelOptions& options = {});

/// `samples` samples (default one chunk) whose encoder frame f asks for `tokens[f]` (nothing: blank).
std::vector<float> nemotronChunk(const std::vector<std::optional<int>>& tokens, int samples = 8960,
                                 bool repeat = false);

}  // namespace testsupport
