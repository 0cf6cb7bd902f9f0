#include "BrenvoAudio/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Platform/Core/LargeBuffer.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/DSP/VectorOps.h"

#include "BrenvoAudio/Shared/AudioWAV.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstants.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsFlowDecoder.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsLanguageModel.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsMimiDecoder.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsModelStore.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsTextChunking.h"
#include "BrenvoAudio/TTS/Shared/AudioPostProcessor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <random>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

namespace brenvo::PocketTtsSynthesizer {

namespace {

std::string fixed2(double value) {
    return platform::formatFixed(value, 2);
}

double pocketTtsSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// A cache being cleared in the background. The clearing thread and the cache's next user race
/// for the work: a user never waits for a clearing the thread has not begun.
struct CacheClearing {
    enum class Stage { none, queued, running, done };
    std::mutex mutex;
    std::condition_variable finished;
    Stage stage = Stage::none;
    std::exception_ptr failure;

    /// Makes sure no clearing is queued or under way; true when one finished (its failure rethrown)
    /// or was taken back, false when none was asked for.
    bool settle(KVCacheState& state) {
        std::unique_lock lock(mutex);
        if (stage == Stage::none) return false;
        if (stage == Stage::queued) {
            stage = Stage::none;
            lock.unlock();
            resetKVCacheState(state);
            return true;
        }
        finished.wait(lock, [&] { return stage == Stage::done; });
        stage = Stage::none;
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
        return true;
    }
};

/// One thread kept for the process that clears caches in the order asked: a thread started per
/// chunk cost about a quarter of a millisecond each.
class CacheClearingThread {
public:
    static CacheClearingThread& shared() {
        static auto* thread = new CacheClearingThread;  // never destroyed: its thread waits until the process ends
        return *thread;
    }

    /// Queues clearing `state`; false when no thread could be started (nothing queued then).
    bool queue(const std::shared_ptr<CacheClearing>& clearing, KVCacheState& state) {
        {
            std::lock_guard lock(mutex_);
            if (!thread_) {
                try {
                    thread_.emplace([this] { serve(); });
                } catch (const std::system_error&) {
                    return false;
                }
            }
            std::lock_guard stageLock(clearing->mutex);
            clearing->stage = CacheClearing::Stage::queued;
            tasks_.emplace_back(clearing, &state);
        }
        wake_.notify_one();
        return true;
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !tasks_.empty(); });
            auto [clearing, state] = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            {
                std::unique_lock stageLock(clearing->mutex);
                if (clearing->stage == CacheClearing::Stage::queued) {  // else its user took it back
                    clearing->stage = CacheClearing::Stage::running;
                    stageLock.unlock();
                    std::exception_ptr failure;
                    try {
                        resetKVCacheState(*state);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    stageLock.lock();
                    clearing->failure = failure;
                    clearing->stage = CacheClearing::Stage::done;
                    clearing->finished.notify_all();
                }
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::shared_ptr<CacheClearing>, KVCacheState*>> tasks_;
    std::optional<std::thread> thread_;
};

/// A cache the chunks take in turn, and its clearing.
struct CacheSlot {
    std::optional<KVCacheState> cache;
    std::shared_ptr<CacheClearing> clearing = std::make_shared<CacheClearing>();
    bool used = false;  // holds a chunk's positions and no clearing was asked for
};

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
    /// Two caches taken in turn by the chunks: while one chunk fills its cache, the cache of the
    /// chunk before is cleared (resetKVCacheState) in the background for the chunk after.
    /// Clearing took about half a millisecond a chunk, all of it between two chunks' predictions.
    std::array<CacheSlot, 2> cacheSlots;

    /// No clearing outlives the caches.
    ~Generator() {
        for (CacheSlot& slot : cacheSlots) {
            try {
                if (slot.cache) slot.clearing->settle(*slot.cache);
            } catch (...) {
                // A failed clearing of a cache no chunk will take.
            }
        }
    }

    /// The cache for chunk `index`, empty.
    KVCacheState& emptyCache(std::size_t index);
    /// Starts clearing chunk `index`'s cache when a later chunk will take it.
    void releaseCache(std::size_t index);

    /// Takes the models and the codec's initial state from the store, then seeds the generator
    /// (a fresh seed when none is given).
    static std::unique_ptr<Generator> create(const PocketTtsModelStore& store,
                                             std::shared_ptr<const PocketTtsConstantsBundle> constants,
                                             PocketTtsVoiceData voiceData, std::vector<std::string> chunks,
                                             float temperature, std::optional<uint64_t> seed);

    /// One chunk: a freshly prefilled cache, then frames until end of speech, the frame budget or a
    /// full cache. Each frame goes to `deliver` with its step, or, with `samplesOut`, is decoded
    /// straight onto the end of that list. Returns the end-of-speech step, or nothing when none
    /// fired or `stop` ended the chunk early (checked before every step).
    std::optional<int64_t> generateChunk(std::size_t index, bool streaming, std::stop_token stop,
                                         const std::function<void(std::vector<float>, int64_t)>& deliver,
                                         std::vector<float>* samplesOut = nullptr);
};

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
                                                              .cacheSlots = {}});
    generator->mimiState = loadMimiInitialState(store.repoDir());
    generator->bos = createBosEmbedding(generator->constants->bosEmbedding);
    generator->rng = SeededRNG(seed ? *seed : randomSeed());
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
    const auto prefillStart = std::chrono::steady_clock::now();
    KVCacheState& kvCache = emptyCache(index);
    // Positions the cache holds before the first step; each step fills one more.
    const int64_t filledBeforeSteps = prefillKVCache(voiceData, rows, condStep, kvCache);
    if (!streaming) {
        logger().info(name + " prefill: " + fixed2(pocketTtsSecondsSince(prefillStart)) + "s (" +
                      std::to_string(ids.size()) + " tokens)");
    }

    const int64_t budget = estimateMaxFrames(chunks[index]);
    const int64_t stopDistance = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    platform::ml::MultiArray sequence = createNaNSequence();
    std::optional<int64_t> eosStep;
    for (int64_t step = 0; step < budget; ++step) {
        if (stop.stop_requested()) return std::nullopt;
        if (filledBeforeSteps + step >= PocketTtsConstants::kvCacheMaxLen) {
            logger().info(name + " reached the key-value cache limit at step " + std::to_string(step));
            break;
        }
        const FlowLMStepResult result = runFlowLMStep(sequence, bos, kvCache, flowlmStep);
        if (result.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
            eosStep = step;
            logger().info(name + " EOS at step " + std::to_string(step));
        }
        if (eosStep && step >= *eosStep + stopDistance) break;
        const std::vector<float> latent =
            flowDecode(result.transformerOut, PocketTtsConstants::numLsdSteps, temperature, flowDecoder, rng);
        if (samplesOut) {
            appendMimiFrame(latent, mimiState, mimiDecoder, *samplesOut);
        } else {
            deliver(runMimiDecoder(latent, mimiState, mimiDecoder), step);
        }
        sequence = createSequenceFromLatent(latent);
        if (!streaming && step % 20 == 0) logger().info(name + " step " + std::to_string(step) + "...");
    }
    releaseCache(index);
    return eosStep;
}

KVCacheState& Generator::emptyCache(std::size_t index) {
    CacheSlot& slot = cacheSlots[index % 2];
    if (!slot.cache) {
        slot.cache = emptyKVCacheState();
    } else if (!slot.clearing->settle(*slot.cache) && slot.used) {
        resetKVCacheState(*slot.cache);
    }
    slot.used = true;
    return *slot.cache;
}

void Generator::releaseCache(std::size_t index) {
    CacheSlot& slot = cacheSlots[index % 2];
    if (index + 2 >= chunks.size() || !slot.cache) return;  // no later chunk takes it
    // Without a clearing thread, the next user clears it itself.
    if (CacheClearingThread::shared().queue(slot.clearing, *slot.cache)) slot.used = false;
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
    // (their budgets, each at most a full cache): it never regrows, and pages past the frames
    // actually made are never touched.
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
