/*
 * Turns speech samples or a ready mel spectrogram into text with two models, an audio encoder and
 * a stateful decoder. Public calls take the mutex and end in transcribeLocked, which encodes the
 * audio, builds a prompt with one placeholder per audio feature, swaps the features in and hands
 * the embeddings to generate. There the decoder reads the whole prompt once and then one token per
 * call, with its cache held in a state that lives for one generation. The chosen ids go to the
 * detokenizer. Models must be loaded first, otherwise transcription throws.
 */
#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrManager.h"

#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrError.h"
#include "BrenvoAudio/ASR/Qwen3/Qwen3Detokenizer.h"
#include "BrenvoAudio/ASR/Qwen3/Qwen3Logger.h"
#include "Platform/Core/NumberFormat.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>

namespace brenvo {
namespace {

using Clock = std::chrono::steady_clock;
using Config = Qwen3AsrConfig;
using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

// The function-local static is built on the first call and then shared; C++ makes that
// initialisation thread-safe.
const Qwen3Logger& qwen3AsrManagerLogger() {
    static const Qwen3Logger instance("Qwen3AsrManager");
    return instance;
}

// Relies on the steady clock, so a change of the system time cannot distort the logged durations.
double qwen3ManagerSecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Written into the attention mask where a position must not be seen. Visible positions keep the 0
// that a new array starts with.
constexpr float maskedOut = -1e9f;

// The first index of the largest of the first `vocabSize` scores (ties: the lowest index).
std::int32_t argmax(const float* logits) {
    // Reads vocabSize floats without a bounds check, so callers must have checked the length
    // first, as nextToken does.
    std::int32_t best = 0;
    float bestValue = logits[0];
    for (std::int32_t i = 1; i < Config::vocabSize; ++i) {
        // The strict comparison is what keeps the lowest index on a tie: scores 1, 3, 3 give index
        // 1, because the second 3 does not exceed the first.
        if (logits[i] > bestValue) {
            bestValue = logits[i];
            best = i;
        }
    }
    return best;
}

// The next token from a decoder output: "logits" as 32-bit floats.
std::int32_t nextToken(const DictionaryFeatureProvider& output) {
    const MultiArray* logits = output.multiArray("logits");
    if (!logits) throw Qwen3AsrError::decoderFailed("Missing logits from stateful decoder");
    // Guards the unchecked reads in argmax. More values than vocabSize are accepted, and the
    // surplus is ignored.
    if (logits->count() < Config::vocabSize) {
        throw Qwen3AsrError::decoderFailed("Logits hold " + std::to_string(logits->count()) +
                                           " values, expected at least " + std::to_string(Config::vocabSize));
    }
    // Raw pointer access is valid only when the elements are 32-bit floats lying side by side. In
    // that case the scores are scanned in place, without copying the whole vocabulary for each
    // token.
    if (logits->dataType() == ArrayDataType::float32 && logits->isContiguous()) {
        return argmax(logits->data<float>());
    }
    // Other element types or strided layouts are first converted to a plain float vector, which
    // has to outlive the argmax call that reads its buffer.
    const std::vector<float> values = logits->toFloatVector();
    return argmax(values.data());
}

// Callers depend on the new array being zero: encodeAudio writes only the valid frames, and
// generate writes only the masked entries of its prefill mask and nothing at all into the step
// masks.
MultiArray floatArray(std::vector<std::int64_t> shape) {
    return MultiArray(std::move(shape), ArrayDataType::float32);
}

}  // namespace

Qwen3AsrManager::Qwen3AsrManager() = default;

// Returns a reference into a static table, so it stays valid for the life of the program. A
// language without an entry makes at() throw std::out_of_range, so a new enum value needs a row
// here.
const std::vector<std::int32_t>& Qwen3AsrManager::taskTokens(Qwen3AsrConfig::Language language) {
    using L = Qwen3AsrConfig::Language;
    // Built once, on the first call. Only the ids that differ per language are listed; the loop
    // below wraps them in the shared start and end of the instruction.
    static const auto table = [] {
        const std::unordered_map<L, std::vector<std::int32_t>> own = {
            {L::english, {6364}},     {L::chinese, {8449}},    {L::cantonese, {56782, 26730}},
            {L::japanese, {11411}},   {L::korean, {15791}},    {L::french, {8620}},
            {L::german, {6581}},      {L::spanish, {14610}},   {L::portuguese, {42322}},
            {L::italian, {15333}},    {L::russian, {10479}},   {L::arabic, {17900}},
            {L::hindi, {43083}},      {L::thai, {40764}},      {L::vietnamese, {48416}},
            {L::indonesian, {66986}}, {L::malay, {80985}},     {L::turkish, {38703}},
            {L::dutch, {19227}},      {L::swedish, {54259}},   {L::danish, {39093}},
            {L::finnish, {56391}},    {L::polish, {34827}},    {L::czech, {51728}},
            {L::greek, {18173}},      {L::hungarian, {57751}}, {L::romanian, {56949}},
            {L::persian, {59181}},    {L::filipino, {66847}},  {L::macedonian, {17067, 103881}},
        };
        std::unordered_map<L, std::vector<std::int32_t>> full;
        for (const auto& [language, ids] : own) {
            // Five shared ids, then the language's own, then two shared ids. English becomes 3246,
            // 56541, 279, 7461, 311, 6364, 1467, 13, which is 8 tokens; Cantonese has two ids of
            // its own and takes 9.
            std::vector<std::int32_t> tokens = {3246, 56541, 279, 7461, 311};
            tokens.insert(tokens.end(), ids.begin(), ids.end());
            tokens.insert(tokens.end(), {1467, 13});
            full.emplace(language, std::move(tokens));
        }
        return full;
    }();
    return table.at(language);
}

// Lays out a system turn, a user turn holding the audio and an opened assistant turn. The fixed
// parts take 15 tokens, so 10 features give 25 tokens without a language and 33 with English.
std::vector<std::int32_t> Qwen3AsrManager::buildPromptTokens(int numAudioFrames,
                                                             std::optional<Qwen3AsrConfig::Language> language) {
    std::vector<std::int32_t> tokens = {Config::imStartTokenId, Config::systemTokenId, Config::newlineTokenId};
    // Without a language the system turn stays empty, which leaves the choice of language to the
    // model.
    if (language) {
        const auto& task = taskTokens(*language);
        tokens.insert(tokens.end(), task.begin(), task.end());
    }
    tokens.insert(tokens.end(), {Config::imEndTokenId, Config::newlineTokenId, Config::imStartTokenId,
                                 Config::userTokenId, Config::newlineTokenId, Config::audioStartTokenId});
    // One placeholder per feature: transcribeLocked later replaces the embeddings at exactly these
    // positions, so the count must match the number of features. A negative count is treated as 0,
    // since the cast to size_t would otherwise make it huge.
    tokens.insert(tokens.end(), static_cast<std::size_t>(std::max(numAudioFrames, 0)), Config::audioTokenId);
    // The prompt ends right after the assistant header, so the first token the decoder predicts
    // already belongs to the transcript.
    tokens.insert(tokens.end(), {Config::audioEndTokenId, Config::imEndTokenId, Config::newlineTokenId,
                                 Config::imStartTokenId, Config::assistantTokenId, Config::newlineTokenId});
    return tokens;
}

void Qwen3AsrManager::loadModels(const std::filesystem::path& from, platform::ml::ComputeUnits computeUnits) {
    std::lock_guard lock(mutex_);
    // Loading happens under the lock, so it waits for a running transcription and holds back new
    // ones. The result goes into a local first: if load throws, models_ has not been touched.
    Qwen3AsrModels loaded = Qwen3AsrModels::load(from, computeUnits);
    models_.reset();
    models_.emplace(std::move(loaded));
    qwen3AsrManagerLogger().info("Qwen3-ASR models (2-model pipeline) loaded successfully");
}

bool Qwen3AsrManager::isLoaded() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

std::string Qwen3AsrManager::transcribe(const std::vector<float>& audioSamples,
                                        const std::optional<std::string>& language, int maxNewTokens) {
    // Taken before the spectrogram is computed, because melExtractor_ is shared by all callers.
    // Audio that is too short is therefore reported before missing models are.
    std::lock_guard lock(mutex_);
    const auto mel = melExtractor_.compute(audioSamples);
    if (mel.empty()) throw Qwen3AsrError::generationFailed("Audio too short to extract mel spectrogram");
    return transcribeLocked(mel, language, maxNewTokens);
}

std::string Qwen3AsrManager::transcribe(const std::vector<float>& audioSamples, Qwen3AsrConfig::Language language,
                                        int maxNewTokens) {
    // Takes no lock itself: the overload it calls locks mutex_, and a std::mutex must not be
    // locked twice by one thread. The language travels as its English name and is resolved again
    // in transcribeLocked.
    return transcribe(audioSamples, std::optional<std::string>(Config::englishName(language)), maxNewTokens);
}

std::string Qwen3AsrManager::transcribe(const std::vector<std::vector<float>>& melSpectrogram,
                                        const std::optional<std::string>& language, int maxNewTokens) {
    std::lock_guard lock(mutex_);
    return transcribeLocked(melSpectrogram, language, maxNewTokens);
}

// The caller must already hold mutex_, since models_ is read through a reference for the whole run
// and a concurrent loadModels would replace it.
std::string Qwen3AsrManager::transcribeLocked(const std::vector<std::vector<float>>& melSpectrogram,
                                              const std::optional<std::string>& language, int maxNewTokens) {
    if (!models_) throw Qwen3AsrError::generationFailed("Models not loaded");
    // Without a positive budget nothing can be generated; say so rather than blame the cache.
    if (maxNewTokens < 1) {
        throw Qwen3AsrError::generationFailed("maxNewTokens must be at least 1, got " + std::to_string(maxNewTokens));
    }
    const Qwen3AsrModels& models = *models_;
    const auto start = Clock::now();

    std::optional<Config::Language> resolved;
    if (language) {
        resolved = Config::languageFromText(*language);
        if (!resolved) {
            qwen3AsrManagerLogger().error("Unknown language '" + *language + "', using automatic detection");
        }
    }

    const auto audioStart = Clock::now();
    // Has to come before the prompt is built, because the number of features decides how many
    // placeholders the prompt contains.
    const auto features = encodeAudio(melSpectrogram, models);
    const double audioSeconds = qwen3ManagerSecondsSince(audioStart);

    const auto prompt = buildPromptTokens(static_cast<int>(features.size()), resolved);

    const auto embedStart = Clock::now();
    auto embeddings = models.embeddingWeights->embeddings(prompt);
    std::size_t nextFeature = 0;
    // Walks the prompt and puts the features, in time order, over the embeddings of the
    // placeholder tokens. With no language the first placeholder is at index 9, after 3 opening
    // and 6 turn-switching tokens; with English it is at index 17.
    for (std::size_t i = 0; i < prompt.size() && nextFeature < features.size(); ++i) {
        if (prompt[i] == Config::audioTokenId) embeddings[i] = features[nextFeature++];
    }
    const double embedSeconds = qwen3ManagerSecondsSince(embedStart);

    const auto generateStart = Clock::now();
    const auto generated = generate(embeddings, static_cast<int>(prompt.size()), maxNewTokens, models);
    const double generateSeconds = qwen3ManagerSecondsSince(generateStart);

    std::string text = Qwen3Detokenizer::decodeTokens(generated, models.vocabulary);
    qwen3AsrManagerLogger().debug(
        "Timing: audio=" + platform::formatFixed(audioSeconds, 2) +
        "s embed=" + platform::formatFixed(embedSeconds, 2) + "s gen=" + platform::formatFixed(generateSeconds, 2) +
        "s total=" + platform::formatFixed(qwen3ManagerSecondsSince(start), 2) +
        "s prompt=" + std::to_string(prompt.size()) + " decoded=" + std::to_string(generated.size()));
    return text;
}

// Cuts the spectrogram into fixed windows, encodes each one separately and appends the resulting
// features in time order. An empty spectrogram gives no features. The frame count is taken from
// the first row, so the rows are expected to be equally long.
std::vector<std::vector<float>> Qwen3AsrManager::encodeAudio(const std::vector<std::vector<float>>& melSpectrogram,
                                                             const Qwen3AsrModels& models) const {
    std::vector<std::vector<float>> features;
    if (melSpectrogram.empty()) return features;
    const auto frames = static_cast<std::int64_t>(melSpectrogram[0].size());
    const std::int64_t window = Config::melWindowSize;
    const std::int64_t bins = Config::numMelBins;
    const std::size_t width = Config::encoderOutputDim;
    const auto rows = std::min<std::int64_t>(bins, static_cast<std::int64_t>(melSpectrogram.size()));

    // With windows of 100, a spectrogram of 250 frames is handled at s = 0, 100 and 200, with 100,
    // 100 and 50 valid frames.
    for (std::int64_t s = 0; s < frames; s += window) {
        const std::int64_t valid = std::min(frames, s + window) - s;
        MultiArray melInput = floatArray({1, bins, window});  // zero-filled past the valid frames
        float* input = melInput.data<float>();
        for (std::int64_t m = 0; m < rows; ++m) {
            const auto& row = melSpectrogram[static_cast<std::size_t>(m)];
            // Limits the copy to what this row really holds from s on; a shorter row leaves zeros
            // instead of being read past its end. Each mel bin fills one run of `window` floats,
            // hence the offset m * window.
            const std::int64_t available = std::min<std::int64_t>(valid, static_cast<std::int64_t>(row.size()) - s);
            if (available > 0) std::copy_n(row.begin() + s, available, input + m * window);
        }
        const DictionaryFeatureProvider output =
            models.audioEncoder.prediction(DictionaryFeatureProvider({{"mel_input", FeatureValue(melInput)}}));
        const MultiArray* audio = output.multiArray("audio_features");
        if (!audio) throw Qwen3AsrError::encoderFailed("No audio_features output");

        // The encoder always receives a full window, so the outputs that stem from padding must be
        // dropped. A partial window keeps its frame count divided by the downsampling factor,
        // rounded up: with a factor of 8, 50 valid frames would keep (50 + 7) / 8 = 7 features.
        const std::int64_t kept = valid == window
                                      ? Config::outputFramesPerWindow
                                      : (valid + Config::convDownsampleFactor - 1) / Config::convDownsampleFactor;
        // Both copy paths below index up to kept * width, so a shorter output has to be refused
        // here.
        if (audio->count() < kept * static_cast<std::int64_t>(width)) {
            throw Qwen3AsrError::encoderFailed("audio_features hold " + std::to_string(audio->count()) +
                                               " values, expected at least " +
                                               std::to_string(kept * static_cast<std::int64_t>(width)));
        }
        const bool direct = audio->dataType() == ArrayDataType::float32 && audio->isContiguous();
        for (std::int64_t f = 0; f < kept; ++f) {
            std::vector<float> feature(width);
            if (direct) {
                std::copy_n(audio->data<float>() + f * static_cast<std::int64_t>(width), width, feature.begin());
            } else {
                for (std::size_t i = 0; i < width; ++i) {
                    feature[i] = audio->floatValue(f * static_cast<std::int64_t>(width) + static_cast<std::int64_t>(i));
                }
            }
            features.push_back(std::move(feature));
        }
    }
    return features;
}

// Greedy decoding: one prefill call over the prompt, then one call per further token. promptLength
// must equal the number of rows in initialEmbeddings, which are indexed up to it. The result
// leaves out the end token.
std::vector<std::int32_t> Qwen3AsrManager::generate(const std::vector<std::vector<float>>& initialEmbeddings,
                                                    int promptLength, int maxNewTokens,
                                                    const Qwen3AsrModels& models) const {
    // Created anew for each generation, so nothing cached for an earlier recording leaks into this
    // one. The prefill and all steps must share this one object, because a step passes in only the
    // newest token.
    platform::ml::State state = models.decoderStateful.makeState();
    if (promptLength < 1) throw Qwen3AsrError::generationFailed("Empty prompt");
    // Prompt and output share the cache. With 512 positions, a prompt of 33 tokens and
    // maxNewTokens of 512, the budget is min(512, 479) = 479 tokens.
    const int budget = std::min(maxNewTokens, Config::maxCacheSeqLen - promptLength);
    if (budget < 1) {
        throw Qwen3AsrError::generationFailed("Prompt length " + std::to_string(promptLength) +
                                              " exceeds cache capacity " + std::to_string(Config::maxCacheSeqLen));
    }
    const std::int64_t L = promptLength;
    const std::int64_t hidden = Config::hiddenSize;
    const std::int64_t head = Config::headDim;

    // Prefill: the whole prompt in one call, causal mask.
    const auto prefillStart = Clock::now();
    MultiArray hiddenStates = floatArray({1, L, hidden});
    float* h = hiddenStates.data<float>();
    for (std::int64_t i = 0; i < L; ++i) {
        const auto& row = initialEmbeddings[static_cast<std::size_t>(i)];
        // Copies no more than `hidden` values, so a longer row cannot spill into the next
        // position; a shorter one leaves zeros.
        std::copy_n(row.begin(), std::min<std::int64_t>(hidden, static_cast<std::int64_t>(row.size())), h + i * hidden);
    }
    // Rotary values for positions 0 to promptLength - 1, one row of headDim values each. The
    // decode loop carries on from promptLength.
    const auto rows = rope_.computeRange(0, promptLength);
    MultiArray cosArray = floatArray({1, L, head});
    MultiArray sinArray = floatArray({1, L, head});
    std::copy(rows.cos.begin(), rows.cos.end(), cosArray.data<float>());
    std::copy(rows.sin.begin(), rows.sin.end(), sinArray.data<float>());
    MultiArray mask = floatArray({1, 1, L, L});
    float* m = mask.data<float>();
    for (std::int64_t i = 0; i < L; ++i) {
        // Masks everything to the right of the diagonal, so a position sees itself and earlier
        // ones. For L = 3, row 0 hides columns 1 and 2, row 1 hides column 2 and row 2 hides
        // nothing.
        for (std::int64_t j = i + 1; j < L; ++j) m[i * L + j] = maskedOut;
    }
    const DictionaryFeatureProvider prefill({{"hidden_states", FeatureValue(hiddenStates)},
                                             {"position_cos", FeatureValue(cosArray)},
                                             {"position_sin", FeatureValue(sinArray)},
                                             {"attention_mask", FeatureValue(mask)}});
    std::int32_t token = nextToken(models.decoderStateful.prediction(prefill, state));

    std::vector<std::int32_t> result;
    if (!Config::isEosToken(token)) result.push_back(token);
    qwen3AsrManagerLogger().debug("Prefill: " + platform::formatFixed(qwen3ManagerSecondsSince(prefillStart), 3) +
                                  "s for " + std::to_string(L) + " tokens");
    // An end token straight after the prompt means there is nothing to transcribe. Returning here
    // also guarantees that result.back() in the loop has an element to read.
    if (result.empty()) return result;

    // One position per call; the step arrays are made once and refilled in place.
    const auto decodeStart = Clock::now();
    MultiArray stepHidden = floatArray({1, 1, hidden});
    MultiArray stepCos = floatArray({1, 1, head});
    MultiArray stepSin = floatArray({1, 1, head});
    // The absolute position of the next token to feed. The prompt took 0 to promptLength - 1, so
    // the first generated token sits at promptLength.
    int position = promptLength;
    // Starts at 1 because the prefill already produced the first token; a budget of 1 runs no step
    // at all.
    for (int step = 1; step < budget; ++step) {
        // Feeds the token chosen in the previous round. End tokens are never stored, so none is
        // ever fed back.
        models.embeddingWeights->embeddingInto(result.back(), stepHidden.data<float>());
        rope_.fill(position, stepCos.data<float>(), stepSin.data<float>());
        ++position;
        // Made anew on each step because its last dimension grows with the cache: after a prompt
        // of 33 tokens the first step needs 34 entries, the next one 35.
        MultiArray stepMask = floatArray({1, 1, 1, position});  // the new token sees every cached position
        const DictionaryFeatureProvider input({{"hidden_states", FeatureValue(stepHidden)},
                                               {"position_cos", FeatureValue(stepCos)},
                                               {"position_sin", FeatureValue(stepSin)},
                                               {"attention_mask", FeatureValue(stepMask)}});
        token = nextToken(models.decoderStateful.prediction(input, state));
        // Checked before storing, so the end token stays out of the text. If none appears, the
        // loop stops when the budget is used up.
        if (Config::isEosToken(token)) break;
        result.push_back(token);
    }
    const double decodeSeconds = qwen3ManagerSecondsSince(decodeStart);
    const double perToken = result.empty() ? 0.0 : decodeSeconds * 1000.0 / static_cast<double>(result.size());
    qwen3AsrManagerLogger().debug("Decode: " + platform::formatFixed(decodeSeconds, 3) + "s for " +
                                  std::to_string(result.size()) + " tokens (" + platform::formatFixed(perToken, 1) +
                                  "ms/tok)");
    return result;
}

}  // namespace brenvo
