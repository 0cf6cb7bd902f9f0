#include "BrenvoAudio/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Platform/Core/LargeBuffer.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/DSP/VectorOps.h"

#include "BrenvoAudio/Shared/AudioWAV.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstants.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsFlowDecoder.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsLanguageModel.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsMimiDecoder.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsModelStore.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsTextChunking.h"
#include "BrenvoAudio/TTS/Shared/AudioPostProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <span>
#include <stop_token>

namespace brenvo::PocketTtsSynthesizer {

namespace {

std::string fixed2(double value) {
    return platform::formatFixed(value, 2);
}

double pocketTtsSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// A piece of a chunk as it is spoken: its cleaned text's rows and its own frame budget.
struct SpokenText {
    std::vector<std::vector<float>> rows;
    int64_t budget = 0;
    int64_t framesAfterEos = 0;
};

/// What one run takes from the store at its start. The store is consulted once more only to keep
/// the voice prompt's cache for later runs with the same voice.
struct Generator {
    std::shared_ptr<PocketTtsModelStore> store;
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    PocketTtsVoiceData voiceData;
    /// The voice's name when it came from the store, which then keeps its prompt's cache.
    std::optional<std::string> voiceName;
    std::vector<std::string> chunks;
    platform::ml::Model condStep;
    platform::ml::Model flowlmStep;
    platform::ml::Model flowDecoder;
    platform::ml::Model mimiDecoder;
    MimiState mimiState;
    platform::ml::MultiArray bos;
    SeededRNG rng;
    float temperature = 0.0f;
    /// The voice prompt's cache: the store's, or prefilled by the first chunk. Every chunk starts
    /// from a copy of it, so the prompt's frames run through the language model at most once per
    /// synthesis, and not at all when an earlier synthesis with the voice left it in the store.
    std::shared_ptr<const KVCacheState> voiceCache;
    /// Which load of the models the store's prompt caches belong to, read before the models.
    uint64_t modelsLoad = 0;
    int64_t voiceFrames = 0;
    /// One cache for all chunks, overwritten with the voice's before each (see copyKVCacheState).
    std::optional<KVCacheState> cache;

    /// Takes the voice prompt's kept cache, the models and the codec's initial state from the
    /// store, then seeds the generator (a fresh seed when none is given).
    static std::unique_ptr<Generator> create(std::shared_ptr<PocketTtsModelStore> store,
                                             std::shared_ptr<const PocketTtsConstantsBundle> constants,
                                             PocketTtsVoiceData voiceData, std::optional<std::string> voiceName,
                                             std::vector<std::string> chunks, float temperature,
                                             std::optional<uint64_t> seed);

    /// One chunk: the voice's cache with the chunk's text, then frames until end of speech, the
    /// frame budget or a full cache. A chunk whose voice prompt, text and frame budget together
    /// exceed the cache is spoken in parts that each fit with their own budget, one after another
    /// (see spokenParts). Each frame goes to `deliver` with its step (counted on across the parts),
    /// or, with `samplesOut`, is decoded straight onto the end of that list. Returns the
    /// end-of-speech step of the last part, or nothing when none fired or `stop` ended the chunk
    /// early (checked before every step).
    std::optional<int64_t> generateChunk(std::size_t index, bool streaming, std::stop_token stop,
                                         const std::function<void(std::vector<float>, int64_t)>& deliver,
                                         std::vector<float>* samplesOut = nullptr);

private:
    /// A text cleaned, tokenised and embedded, with the frame budget of its words.
    SpokenText prepare(const std::string& text) const;
    /// Whether the voice prompt, the text and every frame of its budget fit the cache together.
    bool fits(const SpokenText& text) const;
    /// The same for a text not yet prepared (its tokens counted, not embedded).
    bool fitsText(const std::string& text) const;
    /// The parts a chunk is spoken in, each fitting the cache with its whole budget.
    std::vector<SpokenText> spokenParts(const std::string& chunk, const std::string& name) const;
    /// The working cache holding the voice prompt and then `rows`; returns the positions filled.
    int64_t prefill(std::span<const std::vector<float>> rows);
};

/// Token counts of the parts one word's text is spoken in, each part with the word's whole frame
/// budget: the fewest near-equal parts of at most the chunk limit that leave room for that budget
/// after the voice prompt. Fails when the voice prompt and the budget leave no room for a token.
std::vector<std::size_t> tokenParts(std::size_t tokens, int64_t voiceFrames, int64_t budget) {
    const int64_t room = PocketTtsConstants::kvCacheMaxLen - voiceFrames - std::max<int64_t>(budget, 1);
    if (room < 1) {
        throw PocketTTSError::processingFailed("Voice prompt of " + std::to_string(voiceFrames) +
                                               " frames leaves no room for text in the key-value cache");
    }
    if (tokens == 0) return {0};
    const auto limit = static_cast<std::size_t>(std::min(room, PocketTtsConstants::maxTokensPerChunk));
    const std::size_t count = (tokens + limit - 1) / limit;
    std::vector<std::size_t> parts(count, tokens / count);
    for (std::size_t i = 0; i < tokens % count; ++i) ++parts[i];
    return parts;
}

std::unique_ptr<Generator> Generator::create(std::shared_ptr<PocketTtsModelStore> store,
                                             std::shared_ptr<const PocketTtsConstantsBundle> constants,
                                             PocketTtsVoiceData voiceData, std::optional<std::string> voiceName,
                                             std::vector<std::string> chunks, float temperature,
                                             std::optional<uint64_t> seed) {
    // The kept prompt and its load before the models: a prompt made with models loaded after
    // these is then never kept as theirs.
    PocketTtsModelStore::VoicePrompt kept =
        voiceName ? store->voicePrompt(*voiceName) : PocketTtsModelStore::VoicePrompt{nullptr, store->modelsLoad()};
    auto generator = std::unique_ptr<Generator>(new Generator{.store = store,
                                                              .constants = std::move(constants),
                                                              .voiceData = std::move(voiceData),
                                                              .voiceName = std::move(voiceName),
                                                              .chunks = std::move(chunks),
                                                              .condStep = store->condStep(),
                                                              .flowlmStep = store->flowlmStep(),
                                                              .flowDecoder = store->flowDecoder(),
                                                              .mimiDecoder = store->mimiDecoder(),
                                                              .mimiState = {},
                                                              .bos = {},
                                                              .rng = SeededRNG(0),
                                                              .temperature = temperature,
                                                              .voiceCache = std::move(kept.cache),
                                                              .modelsLoad = kept.modelsLoad,
                                                              .voiceFrames = 0,
                                                              .cache = std::nullopt});
    generator->mimiState = store->mimiInitialState();
    generator->bos = createBosEmbedding(generator->constants->bosEmbedding);
    generator->rng = SeededRNG(seed ? *seed : randomSeed());
    generator->voiceFrames =
        std::clamp<int64_t>(generator->voiceData.promptLength, 0, PocketTtsConstants::kvCacheMaxLen);
    return generator;
}

SpokenText Generator::prepare(const std::string& text) const {
    const auto [normalized, framesAfterEos] = normalizeText(text);
    const std::vector<int64_t> ids =
        normalized.empty() ? std::vector<int64_t>{} : constants->tokenizer.encode(normalized);
    return {embedTokens(ids, *constants), estimateMaxFrames(text), framesAfterEos};
}

bool Generator::fits(const SpokenText& text) const {
    return voiceFrames + static_cast<int64_t>(text.rows.size()) + text.budget <= PocketTtsConstants::kvCacheMaxLen;
}

bool Generator::fitsText(const std::string& text) const {
    const std::string normalized = normalizeText(text).first;
    const auto tokens = normalized.empty() ? 0 : static_cast<int64_t>(constants->tokenizer.encode(normalized).size());
    return voiceFrames + tokens + estimateMaxFrames(text) <= PocketTtsConstants::kvCacheMaxLen;
}

std::vector<SpokenText> Generator::spokenParts(const std::string& chunk, const std::string& name) const {
    SpokenText whole = prepare(chunk);
    if (fits(whole)) return {std::move(whole)};
    // Words first, packed while each group fits with its own budget; a word that alone does not
    // fit is cut into token parts that each have the word's whole budget.
    std::vector<std::string> groups;
    const std::vector<std::string> parts = words(chunk);
    if (parts.size() < 2) {
        groups.push_back(chunk);
    } else {
        std::string current;
        for (const std::string& word : parts) {
            std::string candidate = current.empty() ? word : current + " " + word;
            if (!current.empty() && !fitsText(candidate)) {
                groups.push_back(std::move(current));
                candidate = word;
            }
            current = std::move(candidate);
        }
        groups.push_back(std::move(current));
    }
    std::vector<SpokenText> spoken;
    for (const std::string& group : groups) {
        SpokenText text = groups.size() == 1 ? std::move(whole) : prepare(group);
        if (fits(text)) {
            spoken.push_back(std::move(text));
            continue;
        }
        std::size_t firstRow = 0;
        for (const std::size_t count : tokenParts(text.rows.size(), voiceFrames, text.budget)) {
            const auto first = text.rows.begin() + static_cast<std::ptrdiff_t>(firstRow);
            spoken.push_back({{first, first + static_cast<std::ptrdiff_t>(count)}, text.budget, text.framesAfterEos});
            firstRow += count;
        }
    }
    if (spoken.size() > 1) {
        logger().info(name + ": " + std::to_string(parts.size()) + " word(s) in " + std::to_string(spoken.size()) +
                      " parts to fit the key-value cache");
    }
    return spoken;
}

std::optional<int64_t> Generator::generateChunk(std::size_t index, bool streaming, std::stop_token stop,
                                                const std::function<void(std::vector<float>, int64_t)>& deliver,
                                                std::vector<float>* samplesOut) {
    const std::string name = std::string(streaming ? "Stream chunk " : "Chunk ") + std::to_string(index + 1);
    logger().info(name + "/" + std::to_string(chunks.size()) + ": '" + normalizeText(chunks[index]).first + "'");
    const std::vector<SpokenText> parts = spokenParts(chunks[index], name);
    std::optional<int64_t> eosStep;
    int64_t firstStep = 0;  // of the current part, counted on from the parts before it
    for (const SpokenText& part : parts) {
        const auto prefillStart = std::chrono::steady_clock::now();
        // Positions the cache holds before the first step; each step fills one more.
        const int64_t filledBeforeSteps = prefill(part.rows);
        if (!streaming) {
            logger().info(name + " prefill: " + fixed2(pocketTtsSecondsSince(prefillStart)) + "s (" +
                          std::to_string(part.rows.size()) + " tokens)");
        }
        const int64_t stopDistance = part.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
        platform::ml::MultiArray sequence = createNaNSequence();
        eosStep.reset();
        int64_t step = 0;
        for (; step < part.budget; ++step) {
            if (stop.stop_requested()) return std::nullopt;
            // Every part fits with its budget; this only guards a cache the models filled further.
            if (filledBeforeSteps + step >= PocketTtsConstants::kvCacheMaxLen) {
                logger().info(name + " reached the key-value cache limit at step " + std::to_string(firstStep + step));
                break;
            }
            const FlowLMStepResult result = runFlowLMStep(sequence, bos, *cache, flowlmStep);
            if (result.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
                eosStep = firstStep + step;
                logger().info(name + " EOS at step " + std::to_string(*eosStep));
            }
            if (eosStep && firstStep + step >= *eosStep + stopDistance) break;
            const std::vector<float> latent =
                flowDecode(result.transformerOut, PocketTtsConstants::numLsdSteps, temperature, flowDecoder, rng);
            if (samplesOut) {
                appendMimiFrame(latent, mimiState, mimiDecoder, *samplesOut);
            } else {
                deliver(runMimiDecoder(latent, mimiState, mimiDecoder), firstStep + step);
            }
            sequence = createSequenceFromLatent(latent);
            if (!streaming && step % 20 == 0) {
                logger().info(name + " step " + std::to_string(firstStep + step) + "...");
            }
        }
        firstStep += step;
    }
    return eosStep;
}

int64_t Generator::prefill(std::span<const std::vector<float>> rows) {
    if (!cache) cache = emptyKVCacheState();
    if (!voiceCache) {
        prefillVoicePrompt(voiceData, condStep, *cache);
        // Kept apart on pages of its own, of which only the prompt's positions are written (about
        // 6 MB with the published model), whatever the model wrote while prefilling.
        auto prompt = std::make_shared<KVCacheState>(emptyKVCacheState());
        copyKVCacheState(*cache, *prompt);
        voiceCache = std::move(prompt);
        if (voiceName) store->keepVoicePrompt(*voiceName, modelsLoad, voiceCache);
    }
    copyKVCacheState(*voiceCache, *cache);
    return prefillText(rows, voiceFrames, condStep, *cache);
}

SynthesisResult run(const std::string& text, const std::optional<std::string>& voice,
                    const std::optional<PocketTtsVoiceData>& givenVoice, float temperature,
                    std::optional<uint64_t> seed, bool deEss) {
    const std::shared_ptr<PocketTtsModelStore> store = requireModelStore();
    logger().info(voice ? "PocketTTS synthesizing: '" + text + "'"
                        : "PocketTTS synthesizing with custom voice: '" + text + "'");
    auto constants = store->constants();
    PocketTtsVoiceData voiceData = voice ? store->voiceData(*voice) : *givenVoice;
    std::vector<std::string> chunks = chunkText(text, constants->tokenizer, PocketTtsConstants::maxTokensPerChunk);
    logger().info("Split into " + std::to_string(chunks.size()) + " chunk(s)");
    const std::unique_ptr<Generator> owned = Generator::create(store, std::move(constants), std::move(voiceData), voice,
                                                               std::move(chunks), temperature, seed);
    Generator& generator = *owned;

    const auto start = std::chrono::steady_clock::now();
    // Frames are decoded straight into one list, reserved for the most frames the chunks may make
    // (their budgets, each at most a full cache): it never regrows (unless a text too long for the
    // cache is spoken in parts), and pages past the frames actually made are never touched.
    SynthesisResult output;
    std::size_t mostFrames = 0;
    for (const std::string& chunk : generator.chunks)
        mostFrames += static_cast<std::size_t>(
            std::clamp<int64_t>(estimateMaxFrames(chunk), 0, PocketTtsConstants::kvCacheMaxLen));
    output.samples.reserve(mostFrames * static_cast<std::size_t>(PocketTtsConstants::samplesPerFrame));
    platform::adviseLargeBuffer(output.samples.data(), output.samples.capacity() * sizeof(float));
    std::optional<int64_t> lastEosStep;
    const std::size_t count = generator.chunks.size();
    for (std::size_t index = 0; index < count; ++index) {
        lastEosStep = generator.generateChunk(index, false, {}, {}, &output.samples);
    }
    const auto frameCount =
        static_cast<int64_t>(output.samples.size()) / static_cast<int64_t>(PocketTtsConstants::samplesPerFrame);
    logger().info("Generated " + std::to_string(frameCount) + " frames in " + fixed2(pocketTtsSecondsSince(start)) +
                  "s");

    // Filtered in one pass that also yields the encoder's peak (three passes before).
    const float peak = deEss ? AudioPostProcessor::scaleAndPostProcess(
                                   output.samples.data(), output.samples.size(),
                                   static_cast<float>(PocketTtsConstants::audioSampleRate), 0.0f, -3.0f)
                             : platform::dsp::maximumMagnitude(output.samples.data(), output.samples.size());
    output.audio = AudioWAV::image(output.samples.size(), static_cast<double>(PocketTtsConstants::audioSampleRate));
    AudioWAV::writeSamples(output.audio, output.samples, 0, peak);
    logger().info("Audio duration: " +
                  fixed2(static_cast<double>(output.samples.size()) / PocketTtsConstants::audioSampleRate) + "s");
    output.frameCount = frameCount;
    output.eosStep = count == 0 ? std::nullopt : lastEosStep;
    return output;
}

AudioFrameStream startStream(const std::shared_ptr<PocketTtsModelStore>& store,
                             std::shared_ptr<const PocketTtsConstantsBundle> constants, PocketTtsVoiceData voiceData,
                             std::optional<std::string> voiceName, const std::string& text, float temperature,
                             std::optional<uint64_t> seed) {
    const bool logChunkCount = voiceName.has_value();
    std::vector<std::string> chunks = chunkText(text, constants->tokenizer, PocketTtsConstants::maxTokensPerChunk);
    std::shared_ptr<Generator> generator = Generator::create(
        store, std::move(constants), std::move(voiceData), std::move(voiceName), std::move(chunks), temperature, seed);
    const int64_t chunkCount = static_cast<int64_t>(generator->chunks.size());
    if (logChunkCount) logger().info("Streaming " + std::to_string(chunkCount) + " chunk(s)");

    return AudioFrameStream::start(
        [generator, store, chunkCount](const AudioFrameStream::Deliver& deliver, std::stop_token stop) {
            // The generation thread sees the caller's store, as work started from a bound call does.
            ModelStoreScope scope(store);
            for (int64_t index = 0; index < chunkCount; ++index) {
                generator->generateChunk(static_cast<std::size_t>(index), true, stop,
                                         [&](std::vector<float> samples, int64_t step) {
                                             deliver(AudioFrame{std::move(samples), step, index, chunkCount});
                                         });
                if (stop.stop_requested()) return;
            }
        });
}

}  // namespace

uint64_t randomSeed() {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ static_cast<uint64_t>(device());
}

SynthesisResult synthesize(const std::string& text, const std::string& voice, float temperature,
                           std::optional<uint64_t> seed, bool deEss) {
    return run(text, voice, std::nullopt, temperature, seed, deEss);
}

SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<uint64_t> seed, bool deEss) {
    return run(text, std::nullopt, voiceData, temperature, seed, deEss);
}

AudioFrameStream synthesizeStreaming(const std::string& text, const std::string& voice, float temperature,
                                     std::optional<uint64_t> seed) {
    const std::shared_ptr<PocketTtsModelStore> store = requireModelStore();
    logger().info("PocketTTS streaming synthesis: '" + text + "'");
    auto constants = store->constants();
    PocketTtsVoiceData voiceData = store->voiceData(voice);
    return startStream(store, std::move(constants), std::move(voiceData), voice, text, temperature, seed);
}

AudioFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                                     std::optional<uint64_t> seed) {
    const std::shared_ptr<PocketTtsModelStore> store = requireModelStore();
    logger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
    return startStream(store, store->constants(), voiceData, std::nullopt, text, temperature, seed);
}

}  // namespace brenvo::PocketTtsSynthesizer
