// Time a PocketTTS synthesis spends outside the model predictions, on the synthetic models.
// Every prediction is timed where it runs (platform::ml::PredictionTally), so "outside" is the
// whole time minus the predictions' own time, measured in the same run.
// - Whole text: a 200-word text; "outside_share" is outside / whole (target: at most 0.03), and
//   "outside_per_frame_us" the outside time per generated 80 ms frame.
// - Streaming: the time until the first frame arrives, and the part of it outside the predictions
//   of that frame (the first chunk's prefill, one language-model step, eight flow-decoder steps and
//   one codec decoding).
// The synthetic models do almost nothing, so their predictions take tens of microseconds where the
// real models take milliseconds; the per-frame figure is the one to hold against a real model.
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsModelStore.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsTextChunking.h"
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
    /// Predictions until the first frame: the first chunk's prefill and one frame's ten.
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
        const auto voice = s.store->voiceData("alba");
        const auto chunks = Synth::chunkText(s.text, constants->tokenizer, 50);
        s.chunks = static_cast<int64_t>(chunks.size());
        const std::string first = Synth::normalizeText(chunks.front()).first;
        s.firstFramePredictions =
            static_cast<std::size_t>(voice.promptLength) + constants->tokenizer.encode(first).size() + 10;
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

}  // namespace

BENCHMARK_MAIN();
