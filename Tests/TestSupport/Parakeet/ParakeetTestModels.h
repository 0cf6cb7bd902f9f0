#pragma once
// A synthetic Parakeet TDT model set with exactly the real model interfaces, "token-encoded": the
// audio decides what the joint emits, so a test can write audio that must decode to a known token
// sequence at known encoder frames.
//
//   testsupport::ParakeetModelOptions options;              // v3: blank 8192
//   auto root = testsupport::writeParakeetRepository(tmp / "parakeet-tdt-0.6b-v3-coreml", options);
//   auto audio = testsupport::tokenAudio(48000, {{.frame = 3, .token = 10}, {.frame = 9, .token = 11}});
//
// Interfaces (as the recogniser expects them):
//   Preprocessor  in  "audio_signal" float32 [1, N], "audio_length" int32 [1]
//                 out "mel" float32 [1, 128, N/160 + 1], "mel_length" int32 [1]
//   Encoder       in  "mel", "mel_length"
//                 out "encoder" float32 [1, 1024, T] (T = ceil(mel frames / 8); or [1, T, 1024]),
//                     "encoder_length" int32 [1] = min(ceil(mel_length / 8), T)
//   Decoder       in  "targets" int32 [1, 1], "target_length" int32 [1], "h_in"/"c_in" float32 [2, 1, 640]
//                 out "decoder" float32 [1, 640, 1] (or [1, 1, 640]), "h_out"/"c_out" [2, 1, 640]
//   JointDecision in  "encoder_step" float32 [1, 1024, 1], "decoder_step" float32 [1, 640, 1]
//                 out "token_id", "duration" int32 [1, 1, 1], "token_prob" float32 [1, 1, 1]
//
// Encoding. Encoder frame f is samples [1280 f, 1280 f + 1280). Its first quarter holds
// (token + 1) / 16384 (0 = blank), its second quarter durationIndex / 8, its third (1 − p) / 2 for
// the token's probability p. All three are exact 16-bit PCM values, so WAV files carry them.
// The decoder puts the token it was fed into output channel 0; the token `echoToken` makes the joint
// emit that token (the prediction network's context), which shows whether context was carried.
// The test decoder's state moves deterministically: h_out = h_in / 2 + (token + 1) / 1000,
// c_out = c_in / 2 + 0.002.
// With `realisticCompute`, the decoder is a real two-layer 640-wide LSTM over a token embedding,
// the joint projects 1024 → 640 and 640 → 640 and computes blankId + 6 logits, and the encoder mixes
// 128 mel channels into 1024 per frame; decisions stay token-encoded.
// Thread-safety: pure functions of the file system.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport/ML/ModelBuilder.h"

namespace testsupport {

struct ParakeetModelOptions {
    int blankId = 8192;  // 1024 for version 2 models
    bool realisticCompute = false;
    bool decoderOutputTimeMajor = false;  // "decoder" as [1, 1, 640]
    bool encoderTimeMajor = false;        // "encoder" as [1, T, 1024]
    // When set (≥ 0): the decoder fails from the first time it is fed this token on, for good —
    // also when it is primed again — until the model is loaded anew.
    int failingDecoderToken = -1;
};

inline constexpr int echoToken = 9000;

std::vector<TestModel> parakeetModels(const ParakeetModelOptions& options = {});

/// {"0": "▁w0", "1": "p1", ...} for ids below blankId: even ids start a word ("▁w<id>"), odd ids
/// continue one ("p<id>"); id 1 has an empty piece and id 2 is missing.
std::string parakeetVocabularyJSON(int blankId);
/// The text the vocabulary gives one id ("" for ids 1 and 2).
std::string parakeetPiece(int id);

/// The four compiled models and "parakeet_vocab.json" under `root`; returns `root`.
std::filesystem::path writeParakeetRepository(const std::filesystem::path& root,
                                              const ParakeetModelOptions& options = {});

struct TokenEvent {
    long frame = 0;  // global encoder frame
    int token = 0;
    int durationIndex = 1;     // index into the duration bins [0, 1, 2, 3, 4]
    float probability = 1.0f;  // multiples of 1/16384 survive exactly
};

/// `sampleCount` samples of silence (blank) carrying the events.
std::vector<float> tokenAudio(std::size_t sampleCount, const std::vector<TokenEvent>& events);
/// Writes 16-bit PCM mono WAV (plain 44-byte header); samples are rounded to value × 32768.
void writeWav16(const std::filesystem::path& file, const std::vector<float>& samples, int sampleRate = 16000);

}  // namespace testsupport
