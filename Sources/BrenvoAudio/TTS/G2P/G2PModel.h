#pragma once
// The English grapheme-to-phoneme model: an attention encoder-decoder in two compiled models with
// a character and phoneme vocabulary, used for words no lexicon knows.
//
//   if (auto phonemes = brenvo::G2PModel::shared().phonemize("kavel")) ...   // {"k", "æ", ...}
//
// Files in <synthesis cache>/Models/kokoro: "g2p_vocab.json", "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc".
// Model signatures (int32 ids; n = decoder length):
//   encoder  in  "input_ids" [1, L]          out "encoder_hidden_states" (passed to the decoder)
//   decoder  in  "decoder_input_ids" [1, n], "encoder_hidden_states", "position_ids" [1, n] = 2 … n+1,
//                "causal_mask" float32 [1, n, n] (0 where k <= q, -10000 above)
//            out "logits" [1, n, V]: next-id scores at [0, n-1, :]
// Loaded on first use (retried until it succeeds) and kept; greedy decoding, at most 64 steps.
// When loading fails and CI is set, phonemize gives no result instead of throwing.
// Thread-safety: every call is serialised on the instance.
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/Core/LocalizedError.h"
#include "Platform/ML/Model.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brenvo {

class G2PModelError : public platform::LocalizedError {
public:
    enum class Case { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
    static G2PModelError vocabLoadFailed(const std::string& detail) {
        return {Case::vocabLoadFailed, "Failed to load G2P g2p_vocab.json: " + detail};
    }
    static G2PModelError modelLoadFailed(const std::string& detail) {
        return {Case::modelLoadFailed, "Failed to load G2P CoreML model: " + detail};
    }
    static G2PModelError encoderPredictionFailed() {
        return {Case::encoderPredictionFailed, "G2P encoder prediction failed."};
    }
    static G2PModelError decoderPredictionFailed() {
        return {Case::decoderPredictionFailed, "G2P decoder prediction failed."};
    }
    Case errorCase() const { return case_; }

private:
    G2PModelError(Case c, const std::string& description) : LocalizedError(description), case_(c) {}
    Case case_;
};

class G2PModel {
public:
    /// The process-wide instance, reading <synthesis cache>/Models/kokoro.
    static G2PModel& shared();
    /// An instance reading the folder that `modelDirectory` names at each load attempt.
    explicit G2PModel(std::function<std::filesystem::path()> modelDirectory);

    /// Phonemes of one word (as written, no case folding), or nothing when the model gives none.
    std::optional<std::vector<std::string>> phonemize(const std::string& word);
    /// Loads the vocabulary and both models; throws what loading throws (no CI exception).
    void ensureModelsAvailable();

private:
    void loadIfNeeded();

    std::mutex mutex_;
    AppLogger logger_;
    std::function<std::filesystem::path()> modelDirectory_;
    std::optional<std::unordered_map<std::string, int32_t>> graphemeToId_;
    std::optional<std::unordered_map<int32_t, std::string>> idToPhoneme_;
    int32_t bosTokenId_ = 1;
    int32_t eosTokenId_ = 2;
    int32_t unkTokenId_ = 3;
    std::optional<platform::ml::Model> encoder_;
    std::optional<platform::ml::Model> decoder_;
};

}  // namespace brenvo
