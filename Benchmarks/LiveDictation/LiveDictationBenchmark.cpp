// Live dictation's per-chunk work beside its model predictions. One 8,960-sample chunk (560 ms)
// that emits three tokens over its seven encoder frames goes through
// NemotronStreamingTranscriber::transcribeChunk with a fresh stream state each time (the encoder
// caches have the real sizes). The predictions the chunk makes are timed where they run (the model
// runtime's prediction tally), so the split is of one and the same work.
// Counters (from the fastest run): chunk_ms, predictions_ms (inside the predictions), outside_ms =
// chunk − predictions, outside_share = outside / chunk, and outside_share_of_audio = outside /
// 560 ms (target ≤ 0.01); calls_<model> counts each model's predictions in one chunk.
#include "KavelNativeApp/Runtime/NemotronStreamingTranscriber.h"
#include "Platform/ML/PredictionTally.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/Nemotron/NemotronTestModels.h"
#include "TestSupport/TemporaryDirectory.h"

#include "../BenchmarkSmoke.h"

#include <chrono>
#include <map>

namespace {

void ChunkOutsidePredictions(benchmark::State& state) {
    testsupport::TemporaryDirectory folder;
    testsupport::FakeModelHub hub;
    hub.serveRepository(std::string(kavel::app::NemotronModelMirror::repository),
                        testsupport::writeNemotronRepository(folder / "repo"));
    kavel::app::NemotronStreamingTranscriber nemotron(
        {.hubAddress = hub.baseURL(), .cacheDirectory = folder / "cache"});
    nemotron.loadModels();

    const std::vector<float> chunk = testsupport::nemotronChunk({10, std::nullopt, 11, std::nullopt, 20});
    using Clock = std::chrono::steady_clock;
    double bestChunk = 1e9;
    double bestPredictions = 0;
    std::map<std::string, platform::ml::PredictionTotals> byModel;
    for (auto _ : state) {
        auto stream = nemotron.makeStreamState();
        platform::ml::PredictionTally::start();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(nemotron.transcribeChunk(chunk, stream));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        auto run = platform::ml::PredictionTally::stop();
        if (seconds < bestChunk) {
            bestChunk = seconds;
            bestPredictions = 0;
            for (const auto& [model, totals] : run) bestPredictions += totals.seconds;
            byModel = std::move(run);
        }
    }
    const double outside = bestChunk - bestPredictions;
    state.counters["chunk_ms"] = bestChunk * 1e3;
    state.counters["predictions_ms"] = bestPredictions * 1e3;
    state.counters["outside_ms"] = outside * 1e3;
    state.counters["outside_share"] = outside / bestChunk;
    state.counters["outside_share_of_audio"] = outside / 0.56;
    for (const auto& [model, totals] : byModel) {
        const std::string stem = model.substr(0, model.find('.'));
        state.counters["calls_" + stem] = static_cast<double>(totals.calls);
    }
}
BENCHMARK(ChunkOutsidePredictions)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(30));

}  // namespace

BENCHMARK_MAIN();
