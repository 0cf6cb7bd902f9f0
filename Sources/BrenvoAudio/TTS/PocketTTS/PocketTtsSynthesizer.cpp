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

/// What one run takes from the store at its start; the store is not consulted afterwards.
struct Generator {
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    PocketTtsVoiceData voiceData;
    std::vector<std::string> chunks;
    platform::ml::Model condStep;
    platform::ml::Model flowlmStep;
    platform::ml::Model flowDecoder;
    platform::ml::Model mimiDecoder;
    MimiState mimiState;
    platform::ml::MultiArray bos;
    SeededRNG rng;
    float temperature = 0.0f;
    /// The voice prompt's cache, prefilled by the first chunk; every chunk starts from a copy of
    /// it, so the prompt's frames run through the language model once per synthesis.
    std::optional<KVCacheState> voiceCache;
    int64_t voiceFrames = 0;
    /// One cache for all chunks, overwritten with the voice's before each (see copyKVCacheState).
    std::optional<KVCacheState> cache;

    /// Takes the models and the codec's initial state from the store, then seeds the generator
    /// (a fresh seed when none is given).
    static std::unique_ptr<Generator> create(const PocketTtsModelStore& store,
                                             std::shared_ptr<const PocketTtsConstantsBundle> constants,
                                             PocketTtsVoiceData voiceData, std::vector<std::string> chunks,
                                             float temperature, std::optional<uint64_t> seed);

    /// One chunk: the voice's cache with the chunk's text, then frames until end of speech, the
    /// frame budget or a full cache. A text that does not fit the cache after the voice prompt is
    /// spoken in parts that each do, one after another. Each frame goes to `deliver` with its step
    /// (counted on across the parts), or, with `samplesOut`, is decoded straight onto the end of
    /// that list. Returns the end-of-speech step of the last part, or nothing when none fired or
    /// `stop` ended the chunk early (checked before every step).
    std::optional<int64_t> generateChunk(std::size_t index, bool streaming, std::stop_token stop,
                                         const std::function<void(std::vector<float>, int64_t)>& deliver,
                                         std::vector<float>* samplesOut = nullptr);

private:
    /// The working cache holding the voice prompt and then `rows`; returns the positions filled.
    int64_t prefill(std::span<const std::vector<float>> rows);
};

/// Token counts of the parts a chunk's text is spoken in. A text fits when the cache keeps a
/// position for a frame after it; one that does not is cut into the fewest near-equal parts of
/// at most the chunk limit (a longest voice still leaves 212 positions for each part's frames).
/// Fails when the voice prompt leaves no room for a text that has tokens.
std::vector<std::size_t> partsThatFit(std::size_t tokens, int64_t voiceFrames) {
    const int64_t room = PocketTtsConstants::kvCacheMaxLen - voiceFrames - 1;
    if (tokens == 0 || static_cast<int64_t>(tokens) <= room) return {tokens};
    if (room < 1) {
        throw PocketTTSError::processingFailed("Voice prompt of " + std::to_string(voiceFrames) +
                                               " frames leaves no room for text in the key-value cache");
    }
    const auto limit = static_cast<std::size_t>(std::min(room, PocketTtsConstants::maxTokensPerChunk));
    const std::size_t count = (tokens + limit - 1) / limit;
    std::vector<std::size_t> parts(count, tokens / count);
    for (std::size_t i = 0; i < tokens % count; ++i) ++parts[i];
    return parts;
}

std::unique_ptr<Generator> Generator::create(const PocketTtsModelStore& store,
                                             std::shared_ptr<const PocketTtsConstantsBundle> constants,
                                             PocketTtsVoiceData voiceData, std::vector<std::string> chunks,
                                             float temperature, std::optional<uint64_t> seed) {
    auto generator = std::unique_ptr<Generator>(new Generator{.constants = std::move(constants),
                                                              .voiceData = std::move(voiceData),
                                                              .chunks = std::move(chunks),
                                                              .condStep = store.condStep(),
                                                              .flowlmStep = store.flowlmStep(),
                                                              .flowDecoder = store.flowDecoder(),
                                                              .mimiDecoder = store.mimiDecoder(),
                                                              .mimiState = {},
                                                              .bos = {},
                                                              .rng = SeededRNG(0),
                                                              .temperature = temperature,
                                                              .voiceCache = std::nullopt,
                                                              .voiceFrames = 0,
                                                              .cache = std::nullopt});
    generator->mimiState = loadMimiInitialState(store.repoDir());
    generator->bos = createBosEmbedding(generator->constants->bosEmbedding);
    generator->rng = SeededRNG(seed ? *seed : randomSeed());
    generator->voiceFrames =
        std::clamp<int64_t>(generator->voiceData.promptLength, 0, PocketTtsConstants::kvCacheMaxLen);
    return generator;
}

std::optional<int64_t> Generator::generateChunk(std::size_t index, bool streaming, std::stop_token stop,
                                                const std::function<void(std::vector<float>, int64_t)>& deliver,
                                                std::vector<float>* samplesOut) {
    const std::string name = std::string(streaming ? "Stream chunk " : "Chunk ") + std::to_string(index + 1);
    const auto [normalized, framesAfterEos] = normalizeText(chunks[index]);
    logger().info(name + "/" + std::to_string(chunks.size()) + ": '" + normalized + "'");
    const std::vector<int64_t> ids =
        normalized.empty() ? std::vector<int64_t>{} : constants->tokenizer.encode(normalized);
    const auto rows = embedTokens(ids, *constants);
    const std::vector<std::size_t> parts = partsThatFit(rows.size(), voiceFrames);
    if (parts.size() > 1) {
        logger().info(name + ": " + std::to_string(rows.size()) + " tokens in " + std::to_string(parts.size()) +
                      " parts to fit the key-value cache");
    }
    const int64_t budget = estimateMaxFrames(chunks[index]);
    const int64_t stopDistance = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    std::optional<int64_t> eosStep;
    int64_t firstStep = 0;  // of the current part, counted on from the parts before it
    std::size_t firstRow = 0;
    for (const std::size_t partRows : parts) {
        const auto prefillStart = std::chrono::steady_clock::now();
        // Positions the cache holds before the first step; each step fills one more.
        const int64_t filledBeforeSteps = prefill(std::span(rows).subspan(firstRow, partRows));
        firstRow += partRows;
        if (!streaming) {
            logger().info(name + " prefill: " + fixed2(pocketTtsSecondsSince(prefillStart)) + "s (" +
                          std::to_string(partRows) + " tokens)");
        }
        platform::ml::MultiArray sequence = createNaNSequence();
        eosStep.reset();
        int64_t step = 0;
        for (; step < budget; ++step) {
            if (stop.stop_requested()) return std::nullopt;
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
    if (!voiceCache) {
        voiceCache = emptyKVCacheState();
        prefillVoicePrompt(voiceData, condStep, *voiceCache);
    }
    if (!cache) cache = emptyKVCacheState();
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
    const std::unique_ptr<Generator> owned =
        Generator::create(*store, std::move(constants), std::move(voiceData), std::move(chunks), temperature, seed);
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
                             const std::string& text, float temperature, std::optional<uint64_t> seed,
                             bool logChunkCount) {
    std::vector<std::string> chunks = chunkText(text, constants->tokenizer, PocketTtsConstants::maxTokensPerChunk);
    std::shared_ptr<Generator> generator =
        Generator::create(*store, std::move(constants), std::move(voiceData), std::move(chunks), temperature, seed);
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
    return startStream(store, std::move(constants), std::move(voiceData), text, temperature, seed, true);
}

AudioFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                                     std::optional<uint64_t> seed) {
    const std::shared_ptr<PocketTtsModelStore> store = requireModelStore();
    logger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
    return startStream(store, store->constants(), voiceData, text, temperature, seed, false);
}

}  // namespace brenvo::PocketTtsSynthesizer
