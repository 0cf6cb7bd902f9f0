/*
 * Turns one word into phonemes with an encoder run once and a decoder run once per output token.
 * Loading reads the JSON vocabulary first, then the encoder, then the decoder, and keeps them in
 * the instance for later calls. phonemize maps the word's characters to ids, feeds the encoder's
 * hidden states to each decoder step, and translates the chosen ids back to phonemes. Both public
 * methods take the mutex before calling loadIfNeeded, which relies on it to guard the loaded
 * state.
 */
#include "BrenvoAudio/TTS/G2P/G2PModel.h"

#include "BrenvoAudio/ModelNames.h"
#include "BrenvoAudio/TTS/G2P/G2PDecoding.h"
#include "BrenvoAudio/TTS/TtsModels.h"
#include "Platform/Core/Environment.h"
#include "Platform/ML/DictionaryFeatureProvider.h"
#include "Platform/Text/TextSegmentation.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

namespace brenvo {

namespace ml = platform::ml;

namespace {

// Bounds the loop when the decoder never yields the end token; the tokens gathered by then are
// still used.
constexpr int maxDecodeSteps = 64;

// Rejects an id that does not fit instead of letting the cast change it into a different id.
int32_t checkedId(int64_t value) {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw G2PModelError::vocabLoadFailed("token id " + std::to_string(value) + " is outside the 32-bit range");
    return static_cast<int32_t>(value);
}

}  // namespace

G2PModel& G2PModel::shared() {
    static G2PModel instance([] { return TtsModels::getCacheDirectory() / "Models" / "kokoro"; });
    return instance;
}

G2PModel::G2PModel(std::function<std::filesystem::path()> modelDirectory)
    : logger_("com.brenvoaudio.tts", "G2PModel"), modelDirectory_(std::move(modelDirectory)) {}

// The caller must already hold mutex_; locking it again here would deadlock, as std::mutex is not
// recursive.
void G2PModel::loadIfNeeded() {
    // The decoder is the last member set, so a load that threw part-way fails this test and the
    // next call tries again.
    if (graphemeToId_ && encoder_ && decoder_) return;
    const std::filesystem::path dir = modelDirectory_();
    const std::filesystem::path vocabFile = dir / std::string(ModelNames::G2P::vocabularyFile);
    if (!std::filesystem::exists(vocabFile))
        throw G2PModelError::vocabLoadFailed(std::string(ModelNames::G2P::vocabularyFile) + " not found at " +
                                             vocabFile.string());
    std::ifstream in(vocabFile, std::ios::binary);
    if (!in) throw std::runtime_error("The file \"" + vocabFile.filename().string() + "\" couldn't be opened.");
    std::ostringstream contents;
    contents << in.rdbuf();
    const nlohmann::json json = nlohmann::json::parse(contents.str());

    // True only when the key exists, holds an object, and each of its values passes the test. An
    // empty object passes.
    auto isObjectOf = [](const nlohmann::json& j, const char* key, auto test) {
        if (!j.contains(key) || !j[key].is_object()) return false;
        for (const auto& [k, v] : j[key].items())
            if (!test(v)) return false;
        return true;
    };
    if (!json.is_object() ||
        !isObjectOf(json, "grapheme_to_id", [](const nlohmann::json& v) { return v.is_number_integer(); }) ||
        !isObjectOf(json, "id_to_phoneme", [](const nlohmann::json& v) { return v.is_string(); }))
        throw G2PModelError::vocabLoadFailed("invalid JSON structure");

    std::unordered_map<std::string, int32_t> graphemes;
    // phonemize looks up one grapheme cluster at a time, so a key of several characters could not
    // match and is left out.
    for (const auto& [key, value] : json["grapheme_to_id"].items())
        if (platform::text::characterCount(key) == 1) graphemes[key] = checkedId(value.get<int64_t>());
    std::unordered_map<int32_t, std::string> phonemes;
    for (const auto& [key, value] : json["id_to_phoneme"].items()) {
        std::string_view digits = key;
        // std::from_chars does not accept a leading plus sign, so it is removed first: "+12" is
        // read as 12.
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        int64_t id = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        // The whole key must be a number. "12a" parses as 12 but stops before the end, so the
        // entry is skipped, not treated as an error.
        if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty()) continue;
        if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max()) continue;
        phonemes[static_cast<int32_t>(id)] = value.get<std::string>();
    }
    // The members are replaced only after both maps are complete, so a bad entry in either one
    // leaves the earlier state in place.
    graphemeToId_ = std::move(graphemes);
    idToPhoneme_ = std::move(phonemes);
    // The special ids are optional in the file; a missing or non-integer entry leaves the member's
    // current value, initially 1, 2 and 3 for the three ids.
    if (json.contains("bos_token_id") && json["bos_token_id"].is_number_integer())
        bosTokenId_ = checkedId(json["bos_token_id"].get<int64_t>());
    if (json.contains("eos_token_id") && json["eos_token_id"].is_number_integer())
        eosTokenId_ = checkedId(json["eos_token_id"].get<int64_t>());
    if (json.contains("unk_token_id") && json["unk_token_id"].is_number_integer())
        unkTokenId_ = checkedId(json["unk_token_id"].get<int64_t>());
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");

    const std::filesystem::path encoderPath = dir / std::string(ModelNames::G2P::encoderFile);
    const std::filesystem::path decoderPath = dir / std::string(ModelNames::G2P::decoderFile);
    if (!std::filesystem::exists(encoderPath))
        throw G2PModelError::modelLoadFailed(std::string(ModelNames::G2P::encoderFile) + " not found at " +
                                             encoderPath.string());
    if (!std::filesystem::exists(decoderPath))
        throw G2PModelError::modelLoadFailed(std::string(ModelNames::G2P::decoderFile) + " not found at " +
                                             decoderPath.string());
    const ml::ModelConfiguration cpuOnly{.computeUnits = ml::ComputeUnits::cpuOnly};
    // An encoder loaded by an earlier attempt that failed at the decoder is kept, not loaded
    // twice.
    if (!encoder_) encoder_ = ml::Model::load(encoderPath, cpuOnly);
    decoder_ = ml::Model::load(decoderPath, cpuOnly);
    logger_.info("Loaded G2P CoreML models");
}

void G2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
}

std::optional<std::vector<std::string>> G2PModel::phonemize(const std::string& word) {
    std::lock_guard lock(mutex_);
    try {
        loadIfNeeded();
    } catch (...) {
        // Outside CI the original exception goes on to the caller; with CI set, a failed load
        // becomes an empty result.
        if (!platform::environmentHas("CI")) throw;
        // The word is the user's text: it stays off standard error.
        logger_.debug("G2P unavailable in CI, returning nil for word: " + word);
        return std::nullopt;
    }
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

    // The encoder sees the word between the begin and end ids, so a three-letter word gives five
    // ids. A character missing from the vocabulary becomes the unknown id, which keeps its place
    // in the sequence.
    std::vector<int32_t> inputIds{bosTokenId_};
    for (const std::string& character : platform::text::graphemeClusters(word)) {
        auto it = graphemeToId_->find(character);
        inputIds.push_back(it == graphemeToId_->end() ? unkTokenId_ : it->second);
    }
    inputIds.push_back(eosTokenId_);

    const ml::DictionaryFeatureProvider encoderInput({{"input_ids", ml::FeatureValue(g2p::idArray(inputIds))}});
    // Declared outside the try block because the prediction's output ends with it. An exception
    // and a missing output both leave this empty and lead to the same error below.
    std::optional<ml::MultiArray> hidden;
    try {
        const auto out = encoder_->prediction(encoderInput);
        if (const ml::MultiArray* h = out.multiArray("encoder_hidden_states")) hidden = *h;
    } catch (const std::exception&) {
    }
    if (!hidden) throw G2PModelError::encoderPredictionFailed();

    std::vector<int32_t> tokens{bosTokenId_};
    // Each step passes the whole sequence so far, so the ids, positions and mask are rebuilt at
    // the new length n.
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const auto n = static_cast<int64_t>(tokens.size());
        ml::MultiArray positions({1, n}, ml::ArrayDataType::int32);
        for (int64_t i = 0; i < n; ++i) positions.data<int32_t>()[i] = static_cast<int32_t>(i + 2);
        ml::MultiArray mask({1, n, n}, ml::ArrayDataType::float32);
        float* m = mask.data<float>();
        // Row q may attend only to columns up to q. For n = 3, row 1 is 0, 0, -10000, which hides
        // the token after it.
        for (int64_t q = 0; q < n; ++q)
            for (int64_t k = 0; k < n; ++k) m[q * n + k] = k <= q ? 0.0f : -10000.0f;
        const ml::DictionaryFeatureProvider decoderInput({{"decoder_input_ids", ml::FeatureValue(g2p::idArray(tokens))},
                                                          {"encoder_hidden_states", ml::FeatureValue(*hidden)},
                                                          {"position_ids", ml::FeatureValue(positions)},
                                                          {"causal_mask", ml::FeatureValue(mask)}});
        std::optional<int32_t> next;
        try {
            const auto out = decoder_->prediction(decoderInput);
            if (const ml::MultiArray* logits = out.multiArray("logits")) next = g2p::argmaxAtLastPosition(*logits, n);
        } catch (const std::exception&) {
        }
        if (!next) throw G2PModelError::decoderPredictionFailed();
        // The end id stops the loop before being appended. Any other id joins the input of the
        // next step.
        if (*next == eosTokenId_) break;
        tokens.push_back(*next);
    }

    std::vector<std::string> phonemes;
    for (int32_t id : tokens) {
        // Drops the begin id that seeded the list, along with id 0 and the other special ids the
        // decoder may have chosen. An id without a phoneme entry is also passed over.
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
        if (auto it = idToPhoneme_->find(id); it != idToPhoneme_->end()) phonemes.push_back(it->second);
    }
    if (phonemes.empty()) return std::nullopt;
    return phonemes;
}

}  // namespace brenvo
