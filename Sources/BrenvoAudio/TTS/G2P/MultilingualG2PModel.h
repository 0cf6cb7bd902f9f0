#pragma once
// The byte-level multilingual grapheme-to-phoneme model (a ByT5-style encoder-decoder prompted
// with a CharsiuG2P language tag) for words of the other Kokoro languages.
//
//   auto ipa = brenvo::MultilingualG2PModel::shared().phonemize("chat", brenvo::MultilingualG2PLanguage::french);
//
// Files in <synthesis cache>/Models/charsiu-g2p-byt5: "MultilingualG2PEncoder.mlmodelc",
// "MultilingualG2PDecoder.mlmodelc". Model signatures (int32 ids; a byte b has id b + 3; pad 0, end 1):
//   encoder  in  "input_ids" [1, L], "attention_mask" [1, L] all ones     out "last_hidden_state"
//   decoder  in  "decoder_input_ids" [1, n] = [0] + generated, "encoder_hidden_states",
//                "encoder_attention_mask"                                   out "logits" [1, n, V]
// Greedy decoding, at most 128 steps; the bytes are read as UTF-8 and split into characters,
// spaces and tabs dropped. When loading fails and CI is set, phonemize gives no result.
// Thread-safety: every call is serialised on the instance.
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/TTS/G2P/MultilingualG2PLanguage.h"
#include "Platform/Core/LocalizedError.h"
#include "Platform/ML/Model.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brenvo {

class MultilingualG2PError : public platform::LocalizedError {
public:
    enum class Case { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
    static MultilingualG2PError modelLoadFailed(const std::string& detail) {
        return {Case::modelLoadFailed, "Failed to load multilingual G2P CoreML model: " + detail};
    }
    static MultilingualG2PError encoderPredictionFailed() {
        return {Case::encoderPredictionFailed, "Multilingual G2P encoder prediction failed."};
    }
    static MultilingualG2PError decoderPredictionFailed() {
        return {Case::decoderPredictionFailed, "Multilingual G2P decoder prediction failed."};
    }
    Case errorCase() const { return case_; }

private:
    MultilingualG2PError(Case c, const std::string& description) : LocalizedError(description), case_(c) {}
    Case case_;
};

class MultilingualG2PModel {
public:
    static constexpr int32_t padTokenId = 0;
    static constexpr int32_t eosTokenId = 1;
    static constexpr int32_t byteOffset = 3;
    static constexpr int maxDecodeSteps = 128;

    /// The process-wide instance, reading <synthesis cache>/Models/charsiu-g2p-byt5.
    static MultilingualG2PModel& shared();
    explicit MultilingualG2PModel(std::function<std::filesystem::path()> modelDirectory);

    /// IPA characters of the word, or nothing (empty or invalid model output).
    std::optional<std::vector<std::string>> phonemize(const std::string& word, MultilingualG2PLanguage language);
    /// Loads both models; throws what loading throws (no CI exception).
    void ensureModelsAvailable();
    void loadIfNeeded() { ensureModelsAvailable(); }

private:
    void load();

    std::mutex mutex_;
    AppLogger logger_;
    std::function<std::filesystem::path()> modelDirectory_;
    std::optional<platform::ml::Model> encoder_;
    std::optional<platform::ml::Model> decoder_;
};

}  // namespace brenvo
