/*
 * Converts a word to phonemes for a given language by working on UTF-8 bytes, so no vocabulary
 * file is needed. The language prefix and the word form a prompt whose bytes become encoder ids;
 * the decoder then produces ids one at a time, which are turned back into bytes and split into
 * characters. Both public methods lock the mutex before load, and the models stay in the instance
 * between calls.
 */
#include "BrenvoAudio/TTS/G2P/MultilingualG2PModel.h"

#include "BrenvoAudio/ModelNames.h"
#include "BrenvoAudio/TTS/G2P/G2PDecoding.h"
#include "BrenvoAudio/TTS/TtsModels.h"
#include "Platform/Core/Environment.h"
#include "Platform/ML/DictionaryFeatureProvider.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/Utf8.h"

namespace brenvo {

namespace ml = platform::ml;
namespace pt = platform::text;

MultilingualG2PModel& MultilingualG2PModel::shared() {
    static MultilingualG2PModel instance([] { return TtsModels::getCacheDirectory() / "Models" / "charsiu-g2p-byt5"; });
    return instance;
}

MultilingualG2PModel::MultilingualG2PModel(std::function<std::filesystem::path()> modelDirectory)
    : logger_("com.brenvoaudio.tts", "MultilingualG2PModel"), modelDirectory_(std::move(modelDirectory)) {}

// Runs with mutex_ held by the caller. Both paths are checked before either model is loaded, so a
// missing decoder file is reported without the cost of loading the encoder.
void MultilingualG2PModel::load() {
    if (encoder_ && decoder_) return;
    const std::filesystem::path dir = modelDirectory_();
    const std::filesystem::path encoderPath = dir / std::string(ModelNames::MultilingualG2P::encoderFile);
    const std::filesystem::path decoderPath = dir / std::string(ModelNames::MultilingualG2P::decoderFile);
    if (!std::filesystem::exists(encoderPath))
        throw MultilingualG2PError::modelLoadFailed(std::string(ModelNames::MultilingualG2P::encoderFile) +
                                                    " not found at " + encoderPath.string());
    if (!std::filesystem::exists(decoderPath))
        throw MultilingualG2PError::modelLoadFailed(std::string(ModelNames::MultilingualG2P::decoderFile) +
                                                    " not found at " + decoderPath.string());
    const ml::ModelConfiguration cpuOnly{.computeUnits = ml::ComputeUnits::cpuOnly};
    // The encoder may remain from an attempt in which the decoder failed to load, so only the
    // absent part is loaded.
    if (!encoder_) encoder_ = ml::Model::load(encoderPath, cpuOnly);
    decoder_ = ml::Model::load(decoderPath, cpuOnly);
    logger_.info("Loaded multilingual G2P CoreML models from " + dir.string());
}

void MultilingualG2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    load();
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(const std::string& word,
                                                                        MultilingualG2PLanguage language) {
    std::lock_guard lock(mutex_);
    try {
        load();
    } catch (...) {
        if (!platform::environmentHas("CI")) throw;
        // The word is the user's text: it stays off standard error.
        logger_.debug("Multilingual G2P unavailable in CI, returning nil for word: " + word);
        return std::nullopt;
    }
    if (!encoder_ || !decoder_) return std::nullopt;

    const std::string prompt = language.prefix() + word;
    std::vector<int32_t> inputIds;
    inputIds.reserve(prompt.size());
    // Ids are byte values shifted by byteOffset. Reading the bytes as unsigned matters for
    // non-ASCII text: "é" as C3 A9 gives 195 and 169 plus the offset, where a signed char could
    // give negative numbers.
    for (unsigned char byte : prompt) inputIds.push_back(static_cast<int32_t>(byte) + byteOffset);
    const ml::MultiArray ids = g2p::idArray(inputIds);
    // One prompt is sent without padding, so each position is marked 1. The decoder receives the
    // same mask, since it describes the encoder's positions.
    const ml::MultiArray mask = g2p::idArray(std::vector<int32_t>(inputIds.size(), 1));

    std::optional<ml::MultiArray> hidden;
    try {
        const auto out = encoder_->prediction(ml::DictionaryFeatureProvider(
            {{"input_ids", ml::FeatureValue(ids)}, {"attention_mask", ml::FeatureValue(mask)}}));
        if (const ml::MultiArray* h = out.multiArray("last_hidden_state")) hidden = *h;
    } catch (const std::exception&) {
    }
    if (!hidden) throw MultilingualG2PError::encoderPredictionFailed();

    std::vector<int32_t> generated;
    for (int step = 0; step < maxDecodeSteps; ++step) {
        // The pad id serves as the start token, so the first step has one id and step k has k + 1.
        // The scores for the next id are therefore read at the last of decoderIds.size()
        // positions. The start token stays out of generated and never reaches the output.
        std::vector<int32_t> decoderIds{padTokenId};
        decoderIds.insert(decoderIds.end(), generated.begin(), generated.end());
        std::optional<int32_t> next;
        try {
            const auto out = decoder_->prediction(
                ml::DictionaryFeatureProvider({{"decoder_input_ids", ml::FeatureValue(g2p::idArray(decoderIds))},
                                               {"encoder_hidden_states", ml::FeatureValue(*hidden)},
                                               {"encoder_attention_mask", ml::FeatureValue(mask)}}));
            if (const ml::MultiArray* logits = out.multiArray("logits"))
                next = g2p::argmaxAtLastPosition(*logits, static_cast<int64_t>(decoderIds.size()));
        } catch (const std::exception&) {
        }
        if (!next) throw MultilingualG2PError::decoderPredictionFailed();
        if (*next == eosTokenId) break;
        generated.push_back(*next);
    }

    std::string bytes;
    // The shift is undone here: byteOffset maps to byte 0 and byteOffset + 255 to byte 255. Ids
    // outside that range stand for no byte and are dropped.
    for (int32_t id : generated)
        if (id >= byteOffset && id <= 255 + byteOffset) bytes.push_back(static_cast<char>(id - byteOffset));
    // Decoding can stop at the step limit in the middle of a multi-byte character, or yield bytes
    // that do not fit together. The whole result is then discarded, not just the broken part.
    if (bytes.empty() || !pt::isValidUtf8(bytes)) return std::nullopt;
    std::vector<std::string> characters;
    // Grouping by grapheme cluster keeps a base letter and its combining marks together as one
    // entry.
    for (const std::string& c : pt::graphemeClusters(bytes)) {
        bool onlySpaces = true;
        for (char32_t s : pt::codePoints(c))
            if (!pt::isSpaceSeparatorOrTab(s)) onlySpaces = false;
        // Clusters made up entirely of spaces or tabs are left out, so output consisting only of
        // those gives an empty list, not an empty optional.
        if (!onlySpaces) characters.push_back(c);
    }
    return characters;
}

}  // namespace brenvo
