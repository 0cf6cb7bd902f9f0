// Time a PocketTTS synthesis spends outside the model predictions, on the synthetic models.
// Every prediction is timed where it runs (platform::ml::PredictionTally), so "outside" is the
// whole time minus the predictions' own time, measured in the same run.
// - Whole text: a 200-word text; "outside_share" is outside / whole (target: at most 0.03), and
//   "outside_per_frame_us" the outside time per generated 80 ms frame.
// - Streaming: the time until the first frame arrives, and the part of it outside the predictions
//   of that frame (the first chunk's text prefill, the voice's prompt being kept by the store, one
//   language-model step, eight flow-decoder steps and one codec decoding).
// - Voice prompt once: streaming the 200-word text with a voice of a real voice's length (125
//   frames) against the same streaming loop with the per-chunk prefill it replaced (a fresh cache
//   primed with the voice prompt and the chunk's text), built from the same steps and run in the
//   same process, the two in alternating order. "steps_per_chunk" counts the cond_step predictions per chunk
//   (the voice prompt's once per synthesis, against once per chunk), "first_frame_ms" the time to
//   the first frame and "chunk_start_ms" the mean pause between a chunk's last frame and the next
//   chunk's first; "baseline_" marks the per-chunk prefill. The first frame also pays for the copy
//   of the prompt's positions into the chunk's cache, pages the synthetic cond_step (which writes
//   only layer 0's keys) never touches in the baseline; a real model writes them in both.
// - Voice prompt kept: the wait for the first frame of a stream with a voice by name, on models
//   whose language-model steps cost what a real model's do (stepWork, the multiply-adds of a
//   6-layer, 1024-wide transformer step), first with a voice new to the store (its 125 prompt
//   frames run through cond_step) and then again with the same voice (the store's kept prompt
//   cache copied instead). Each iteration takes a voice the store has not seen; "ratio" is the
//   second wait over the first (target: well under 1; the rest is the first chunk's text).
// The engine runs one CPU thread ("engine_threads" in the context), as a step on one core.
// The synthetic models do almost nothing, so their predictions take tens of microseconds where the
// real models take milliseconds; the per-frame figure is the one to hold against a real model, and
// the step counts are what the voice prompt costs a real model.
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstants.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsFlowDecoder.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsLanguageModel.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsMimiDecoder.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsModelStore.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsTextChunking.h"
#include "Platform/ML/EngineThreads.h"
#include "Platform/ML/PredictionTally.h"
#include "TestSupport/PocketTTS/PocketTtsFixtures.h"
#include "TestSupport/TemporaryDirectory.h"

#include "../BenchmarkSmoke.h"

#include <chrono>
#include <cstdlib>

namespace {

namespace Synth = brenvo::PocketTtsSynthesizer;

struct Setup {
    std::unique_ptr<testsupport::TemporaryDirectory> cache = std::make_unique<testsupport::TemporaryDirectory>();
    std::shared_ptr<brenvo::PocketTtsModelStore> store;
    std::string text;
    int64_t chunks = 0;
    /// Predictions until the first frame: the first chunk's text prefill and one frame's ten.
    std::size_t firstFramePredictions = 0;
};

Setup& setup() {
    static Setup s = [] {
        Setup s;
        ::setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
        // End of speech fires once a step reaches position 60: about ten frames per chunk.
        std::vector<float> eos;
        for (int p = 60; p < 700; ++p) eos.push_back(float(p));
        pockettts_test::writeSyntheticRepository(s.cache->path(), {.eosPositions = eos});
        const char* words[] = {"speech", "turns", "notes", "into", "audio", "for", "the", "meeting", "today", "again"};
        for (int i = 0; i < 200; ++i) {
            s.text += words[(i * 7 + i / 3) % 10];
            s.text += (i % 9 == 8) ? ". " : " ";
        }
        s.store = std::make_shared<brenvo::PocketTtsModelStore>(s.cache->path());
        s.store->loadIfNeeded();
        const auto constants = s.store->constants();
        const auto chunks = Synth::chunkText(s.text, constants->tokenizer, 50);
        s.chunks = static_cast<int64_t>(chunks.size());
        const std::string first = Synth::normalizeText(chunks.front()).first;
        // The store keeps the voice's prompt after the first synthesis, so later first frames
        // wait for the chunk's text alone.
        s.firstFramePredictions = constants->tokenizer.encode(first).size() + 10;
        return s;
    }();
    return s;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PocketTtsSynthesis200Words(benchmark::State& state) {
    Setup& s = setup();
    double whole = 0, predictions = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        platform::ml::PredictionTally::start();
        const auto start = std::chrono::steady_clock::now();
        auto result = Synth::withModelStore(s.store, [&] { return Synth::synthesize(s.text, "alba", 0.7f, 42, true); });
        whole += secondsSince(start);
        for (const auto& [model, totals] : platform::ml::PredictionTally::stop()) predictions += totals.seconds;
        benchmark::DoNotOptimize(result.audio.data());
        frames = result.frameCount;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["chunks"] = static_cast<double>(s.chunks);
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["synthesis_s"] = whole / iterations;
    state.counters["predictions_s"] = predictions / iterations;
    state.counters["outside_share"] = whole > 0 ? 1.0 - predictions / whole : 0.0;
    state.counters["outside_per_frame_us"] =
        frames > 0 ? (whole - predictions) / iterations / static_cast<double>(frames) * 1e6 : 0.0;
}
BENCHMARK(BM_PocketTtsSynthesis200Words)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(3));

void BM_PocketTtsStreamingFirstFrame(benchmark::State& state) {
    Setup& s = setup();
    // One untimed synthesis leaves the voice's prompt in the store, as after any first use.
    Synth::withModelStore(s.store, [&] { return Synth::synthesize("Warm up.", "alba", 0.7f, 42, false); });
    double first = 0, predictions = 0;
    for (auto _ : state) {
        platform::ml::PredictionTally::start();
        const auto start = std::chrono::steady_clock::now();
        auto stream = Synth::withModelStore(
            s.store, [&] { return Synth::synthesizeStreaming(s.text, "alba", 0.7f, std::optional<uint64_t>(42)); });
        auto frame = stream.next();
        first += secondsSince(start);
        benchmark::DoNotOptimize(frame);
        stream.cancel();
        platform::ml::PredictionTally::stop();
        predictions += platform::ml::PredictionTally::firstSeconds(s.firstFramePredictions);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["first_frame_ms"] = first / iterations * 1e3;
    state.counters["first_frame_predictions_ms"] = predictions / iterations * 1e3;
    state.counters["first_frame_outside_ms"] = (first - predictions) / iterations * 1e3;
    state.counters["first_frame_outside_share"] = first > 0 ? 1.0 - predictions / first : 0.0;
}
BENCHMARK(BM_PocketTtsStreamingFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

/// Arrival times of a run's frames, in seconds from its start, with their chunks.
struct FrameTimes {
    std::vector<double> seconds;
    std::vector<int64_t> chunks;

    double first() const { return seconds.empty() ? 0.0 : seconds.front(); }
    /// Mean pause between the last frame of a chunk and the first of the next.
    double chunkStart() const {
        double sum = 0;
        int count = 0;
        for (std::size_t i = 1; i < seconds.size(); ++i) {
            if (chunks[i] == chunks[i - 1]) continue;
            sum += seconds[i] - seconds[i - 1];
            ++count;
        }
        return count > 0 ? sum / count : 0.0;
    }
};

/// The 200-word text with a voice of 125 frames, on models whose end of speech fires once a step
/// reaches position 182 (about ten frames a chunk after that voice).
struct RealVoiceSetup {
    std::unique_ptr<testsupport::TemporaryDirectory> cache = std::make_unique<testsupport::TemporaryDirectory>();
    std::shared_ptr<brenvo::PocketTtsModelStore> store;
    brenvo::PocketTtsVoiceData voice{pockettts_test::promptFrames(125), 125};
};

RealVoiceSetup& realVoiceSetup() {
    static RealVoiceSetup s = [] {
        RealVoiceSetup s;
        std::vector<float> eos;
        for (int p = 182; p < 700; ++p) eos.push_back(float(p));
        pockettts_test::writeSyntheticRepository(s.cache->path(), {.eosPositions = eos});
        s.store = std::make_shared<brenvo::PocketTtsModelStore>(s.cache->path());
        s.store->loadIfNeeded();
        return s;
    }();
    return s;
}

/// Arrival times of every frame of `stream`, from `start`.
FrameTimes timeFrames(Synth::AudioFrameStream stream, std::chrono::steady_clock::time_point start) {
    FrameTimes times;
    while (auto frame = stream.next()) {
        times.seconds.push_back(secondsSince(start));
        times.chunks.push_back(frame->chunkIndex);
    }
    return times;
}

/// The streaming loop as it ran before the voice prompt was prefilled once: per chunk, the cache
/// cleared and primed with the voice prompt and the chunk's text. Set up on the calling thread and
/// run on a stream's, as synthesizeStreaming does.
Synth::AudioFrameStream perChunkPrefillStream(const brenvo::PocketTtsModelStore& store, const std::string& text,
                                              const brenvo::PocketTtsVoiceData& voice, float temperature,
                                              uint64_t seed) {
    using brenvo::PocketTtsConstants;
    struct Run {
        std::shared_ptr<const brenvo::PocketTtsConstantsBundle> constants;
        std::vector<std::string> chunks;
        platform::ml::Model condStep, flowlmStep, flowDecoder, mimiDecoder;
        Synth::MimiState mimi;
        platform::ml::MultiArray bos;
        brenvo::SeededRNG rng;
    };
    auto run = std::make_shared<Run>(Run{store.constants(),
                                         {},
                                         store.condStep(),
                                         store.flowlmStep(),
                                         store.flowDecoder(),
                                         store.mimiDecoder(),
                                         Synth::loadMimiInitialState(store.repoDir()),
                                         {},
                                         brenvo::SeededRNG(seed)});
    run->chunks = Synth::chunkText(text, run->constants->tokenizer, PocketTtsConstants::maxTokensPerChunk);
    run->bos = Synth::createBosEmbedding(run->constants->bosEmbedding);
    return Synth::AudioFrameStream::start(
        [run, voice, temperature](const Synth::AudioFrameStream::Deliver& deliver, std::stop_token stop) {
            std::optional<Synth::KVCacheState> cache;
            const auto count = static_cast<int64_t>(run->chunks.size());
            for (int64_t index = 0; index < count; ++index) {
                const std::string& chunk = run->chunks[static_cast<std::size_t>(index)];
                const auto [normalized, framesAfterEos] = Synth::normalizeText(chunk);
                const auto rows = Synth::embedTokens(run->constants->tokenizer.encode(normalized), *run->constants);
                if (cache) {
                    Synth::resetKVCacheState(*cache);
                } else {
                    cache = Synth::emptyKVCacheState();
                }
                const int64_t filled = Synth::prefillKVCache(voice, rows, run->condStep, *cache);
                auto sequence = Synth::createNaNSequence();
                std::optional<int64_t> eos;
                for (int64_t step = 0; step < Synth::estimateMaxFrames(chunk); ++step) {
                    if (stop.stop_requested()) return;
                    if (filled + step >= PocketTtsConstants::kvCacheMaxLen) break;
                    const auto result = Synth::runFlowLMStep(sequence, run->bos, *cache, run->flowlmStep);
                    if (result.eosLogit > PocketTtsConstants::eosThreshold && !eos) eos = step;
                    if (eos && step >= *eos + framesAfterEos + PocketTtsConstants::extraFramesAfterDetection) break;
                    const auto latent = Synth::flowDecode(result.transformerOut, PocketTtsConstants::numLsdSteps,
                                                          temperature, run->flowDecoder, run->rng);
                    deliver(Synth::AudioFrame{Synth::runMimiDecoder(latent, run->mimi, run->mimiDecoder), step, index,
                                              count});
                    sequence = Synth::createSequenceFromLatent(latent);
                }
            }
        });
}

int64_t condStepCalls(const std::map<std::string, platform::ml::PredictionTotals>& tally) {
    const auto found = tally.find("cond_step.mlmodelc");
    return found == tally.end() ? 0 : found->second.calls;
}

void BM_PocketTtsVoicePromptOnce(benchmark::State& state) {
    RealVoiceSetup& s = realVoiceSetup();
    const std::string& text = setup().text;
    const double chunks = static_cast<double>(setup().chunks);
    double first = 0, chunkStart = 0, whole = 0, baseFirst = 0, baseChunkStart = 0, baseWhole = 0;
    int64_t steps = 0, baseSteps = 0;
    bool streamFirst = true;
    const auto runStream = [&] {
        platform::ml::PredictionTally::start();
        const auto start = std::chrono::steady_clock::now();
        const FrameTimes times = timeFrames(
            Synth::withModelStore(s.store, [&] { return Synth::synthesizeStreaming(text, s.voice, 0.7f, 42); }), start);
        steps = condStepCalls(platform::ml::PredictionTally::stop());
        first += times.first(), chunkStart += times.chunkStart(), whole += times.seconds.back();
    };
    const auto runBaseline = [&] {
        platform::ml::PredictionTally::start();
        const auto start = std::chrono::steady_clock::now();
        const FrameTimes times = timeFrames(perChunkPrefillStream(*s.store, text, s.voice, 0.7f, 42), start);
        baseSteps = condStepCalls(platform::ml::PredictionTally::stop());
        baseFirst += times.first(), baseChunkStart += times.chunkStart(), baseWhole += times.seconds.back();
    };
    // One untimed run of each side first: the models' first predictions are slow.
    timeFrames(Synth::withModelStore(s.store, [&] { return Synth::synthesizeStreaming(text, s.voice, 0.7f, 42); }),
               std::chrono::steady_clock::now());
    timeFrames(perChunkPrefillStream(*s.store, text, s.voice, 0.7f, 42), std::chrono::steady_clock::now());
    for (auto _ : state) {
        // Alternating the order keeps warm caches from favouring one side.
        if (streamFirst) {
            runStream();
            runBaseline();
        } else {
            runBaseline();
            runStream();
        }
        streamFirst = !streamFirst;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["chunks"] = chunks;
    state.counters["voice_frames"] = static_cast<double>(s.voice.promptLength);
    state.counters["steps_per_chunk"] = static_cast<double>(steps) / chunks;
    state.counters["baseline_steps_per_chunk"] = static_cast<double>(baseSteps) / chunks;
    state.counters["first_frame_ms"] = first / iterations * 1e3;
    state.counters["baseline_first_frame_ms"] = baseFirst / iterations * 1e3;
    state.counters["chunk_start_ms"] = chunkStart / iterations * 1e3;
    state.counters["baseline_chunk_start_ms"] = baseChunkStart / iterations * 1e3;
    state.counters["synthesis_s"] = whole / iterations;
    state.counters["baseline_synthesis_s"] = baseWhole / iterations;
}
BENCHMARK(BM_PocketTtsVoicePromptOnce)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(6));

/// The 200-word text on models with a real step's cost, and voices of 125 frames written under
/// new names as the iterations ask for them.
struct KeptPromptSetup {
    std::unique_ptr<testsupport::TemporaryDirectory> cache = std::make_unique<testsupport::TemporaryDirectory>();
    std::filesystem::path repo;
    std::shared_ptr<brenvo::PocketTtsModelStore> store;
    int64_t firstChunkTokens = 0;
    int voices = 0;

    std::string newVoice() {
        const std::string name = "voice" + std::to_string(voices++);
        pockettts_test::writeFloatFile(repo / "constants_bin" / (name + "_audio_prompt.bin"),
                                       pockettts_test::promptFrames(125));
        return name;
    }
};

KeptPromptSetup& keptPromptSetup() {
    static KeptPromptSetup s = [] {
        KeptPromptSetup s;
        // A smoke run only proves the program runs: a lighter step keeps it short.
        s.repo =
            pockettts_test::writeSyntheticRepository(s.cache->path(), {.stepWork = kavelbench::smokeRun() ? 2 : 72});
        s.store = std::make_shared<brenvo::PocketTtsModelStore>(s.cache->path());
        s.store->loadIfNeeded();
        const auto constants = s.store->constants();
        const auto chunks = Synth::chunkText(setup().text, constants->tokenizer, 50);
        s.firstChunkTokens =
            static_cast<int64_t>(constants->tokenizer.encode(Synth::normalizeText(chunks.front()).first).size());
        return s;
    }();
    return s;
}

void BM_PocketTtsVoicePromptKept(benchmark::State& state) {
    KeptPromptSetup& s = keptPromptSetup();
    const std::string& text = setup().text;
    const auto firstFrame = [&](const std::string& voice, int64_t& condSteps) {
        platform::ml::PredictionTally::start();
        const auto start = std::chrono::steady_clock::now();
        auto stream = Synth::withModelStore(
            s.store, [&] { return Synth::synthesizeStreaming(text, voice, 0.7f, std::optional<uint64_t>(42)); });
        auto frame = stream.next();
        const double seconds = secondsSince(start);
        benchmark::DoNotOptimize(frame);
        stream.cancel();
        while (stream.next()) {
        }
        condSteps = condStepCalls(platform::ml::PredictionTally::stop());
        return seconds;
    };
    // One untimed synthesis first: the models' first predictions are slow.
    int64_t ignored = 0;
    firstFrame(s.newVoice(), ignored);
    double first = 0, second = 0;
    int64_t firstSteps = 0, secondSteps = 0;
    for (auto _ : state) {
        const std::string voice = s.newVoice();
        first += firstFrame(voice, firstSteps);
        second += firstFrame(voice, secondSteps);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["voice_frames"] = 125;
    state.counters["first_chunk_tokens"] = static_cast<double>(s.firstChunkTokens);
    state.counters["first_cond_steps"] = static_cast<double>(firstSteps);
    state.counters["second_cond_steps"] = static_cast<double>(secondSteps);
    state.counters["first_wait_ms"] = first / iterations * 1e3;
    state.counters["second_wait_ms"] = second / iterations * 1e3;
    state.counters["ratio"] = first > 0 ? second / first : 0.0;
}
BENCHMARK(BM_PocketTtsVoicePromptKept)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(3));

}  // namespace

KAVEL_BENCHMARK_MAIN_WITH_ENGINE_THREADS(1);
