#pragma once
// The Qwen3-ASR 0.6B recogniser: log-mel spectrogram → audio encoder in windows of 100 mel frames →
// a chat prompt with one placeholder token per audio feature → token embeddings with the features
// in the placeholders' places → one prefill call and then one call per token of the stateful
// decoder (its key-value cache of 512 positions lives in the model state) → greedy choice →
// byte-level BPE detokenising.
//
//   Qwen3AsrManager asr;
//   asr.loadModels(Qwen3AsrModels::download(Qwen3AsrVariant::int8), platform::ml::ComputeUnits::all);
//   std::string text = asr.transcribe(samples, std::optional<std::string>("en"), 512);
//
// Models (names, shapes; inputs float32):
//   qwen3_asr_audio_encoder   in  "mel_input"       [1, 128, 100]
//                             out "audio_features"  frames × 1024 (≥ 13 frames; f × 1024 + i)
//   qwen3_asr_decoder_stateful in "hidden_states"   [1, L, 1024] prefill, [1, 1, 1024] step
//                              in "position_cos"    [1, L, 128]  prefill, [1, 1, 128]  step
//                              in "position_sin"    [1, L, 128]  prefill, [1, 1, 128]  step
//                              in "attention_mask"  [1, 1, L, L] prefill (0 / −1e9 causal), [1, 1, 1, P] step (zeros)
//                              out "logits"         ≥ 151936 values, the next token's scores
//
// Thread-safety: every public operation is serialised by an internal mutex; calls from several
// threads queue. One transcription keeps the recogniser busy from spectrogram to text.
#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrConfig.h"
#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrModels.h"
#include "BrenvoAudio/ASR/Qwen3/Qwen3RoPE.h"
#include "BrenvoAudio/ASR/Qwen3/WhisperMelSpectrogram.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brenvo {

class Qwen3AsrManager {
public:
    /// No models yet; builds the rotary tables and the mel front end.
    Qwen3AsrManager();

    /// Loads (replacing any earlier models on success). On failure the error propagates and the
    /// earlier models, if any, stay.
    void loadModels(const std::filesystem::path& from, platform::ml::ComputeUnits computeUnits);
    bool isLoaded() const;

    /// Samples are 16 kHz mono. `language` is a code or an English name in any case; none, or an
    /// unknown one (logged), lets the model detect the language. Throws Qwen3AsrError.
    std::string transcribe(const std::vector<float>& audioSamples, const std::optional<std::string>& language,
                           int maxNewTokens);
    std::string transcribe(const std::vector<float>& audioSamples, Qwen3AsrConfig::Language language, int maxNewTokens);
    /// From a ready spectrogram: 128 rows of equal length (WhisperMelSpectrogram's layout).
    std::string transcribe(const std::vector<std::vector<float>>& melSpectrogram,
                           const std::optional<std::string>& language, int maxNewTokens);

    /// The language instruction tokens of the system turn for each language.
    static const std::vector<std::int32_t>& taskTokens(Qwen3AsrConfig::Language language);
    /// The prompt for `numAudioFrames` features, with or without a language instruction.
    static std::vector<std::int32_t> buildPromptTokens(int numAudioFrames,
                                                       std::optional<Qwen3AsrConfig::Language> language);

private:
    std::string transcribeLocked(const std::vector<std::vector<float>>& melSpectrogram,
                                 const std::optional<std::string>& language, int maxNewTokens);
    std::vector<std::vector<float>> encodeAudio(const std::vector<std::vector<float>>& melSpectrogram,
                                                const Qwen3AsrModels& models) const;
    std::vector<std::int32_t> generate(const std::vector<std::vector<float>>& initialEmbeddings, int promptLength,
                                       int maxNewTokens, const Qwen3AsrModels& models) const;

    std::optional<Qwen3AsrModels> models_;
    Qwen3RoPE rope_;
    WhisperMelSpectrogram melExtractor_;
    mutable std::mutex mutex_;
};

}  // namespace brenvo
