// Figures are ratios against a baseline measured in the same run:
//   SpeakerAssignment: assignSpeaker of 10,000 embeddings (256 values) into a table of 50 speakers,
//     against a plain loop over unit-length copies of the 50 voiceprints made once: per embedding a
//     normalisation into one reused buffer and 50 dot products, keeping the smallest distance. Both
//     sides find the same closest speaker at the same distance (checked). Counter "perEmbedding_us"
//     is the absolute cost; "ratioToBareMatch" the overhead factor (target: at most 2).
//   VadOneHour: processAudioSamples over one hour of 16 kHz audio with the synthetic energy model,
//     against the same number of bare model predictions over views of the same audio. Counter
//     "shareOutsideModel" = 1 − predictions / total, the median over ten-minute blocks (target: below
//     0.05); "shareOutsideModelOfTotals" the same from the summed times. "shareOutsideTallied" splits
//     the detector's own runs instead, by timing the predictions where they run (the model
//     runtime's prediction tally): 1 − time inside them / detector time, the lowest of three
//     passes over a ten-minute block.
#include <benchmark/benchmark.h>
#include "../BenchmarkSmoke.h"
#include "Platform/ML/EngineThreads.h"
#include "Platform/ML/PredictionTally.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "BrenvoAudio/Diarizer/SpeakerManager.h"
#include "BrenvoAudio/Diarizer/SpeakerUtilities.h"
#include "BrenvoAudio/Diarizer/VDSPOperations.h"
#include "BrenvoAudio/VAD/VadManager.h"
#include "TestSupport/Diarization/DiarizationTestModels.h"
#include "TestSupport/TemporaryDirectory.h"

using namespace brenvo;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::vector<float>> randomEmbeddings(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> result(count, std::vector<float>(256));
    for (auto& e : result) {
        for (float& v : e) v = normal(random);
    }
    return result;
}

void SpeakerAssignment(benchmark::State& state) {
    const auto speakers = randomEmbeddings(50, 1);
    const auto queries = randomEmbeddings(10000, 2);
    double assignSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
        for (size_t i = 0; i < speakers.size(); ++i) manager.upsertSpeaker(std::to_string(i + 1), speakers[i], 1.0f);
        // Random 256-value vectors are nearly orthogonal, so each query is compared with all 50 and
        // (too short to create a speaker) leaves the table as it is.
        auto start = Clock::now();
        for (const auto& q : queries) benchmark::DoNotOptimize(manager.assignSpeaker(q, 0.5f));
        assignSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        // The plain loop: the table's voiceprints (unit length, as stored) copied once side by side.
        const auto table = manager.getSpeakerList();
        std::vector<float> voiceprints;
        for (const auto& s : table)
            voiceprints.insert(voiceprints.end(), s->currentEmbedding.begin(), s->currentEmbedding.end());
        std::vector<float> unit(256);
        std::vector<float> bestDistances(queries.size());
        start = Clock::now();
        for (size_t q = 0; q < queries.size(); ++q) {
            const float* query = queries[q].data();
            float squares = 0;
            for (size_t i = 0; i < 256; ++i) squares += query[i] * query[i];
            const float scale = 1.0f / std::max(std::sqrt(squares), 1e-12f);
            for (size_t i = 0; i < 256; ++i) unit[i] = query[i] * scale;
            float best = INFINITY;
            for (size_t s = 0; s < table.size(); ++s) {
                const float* voiceprint = voiceprints.data() + s * 256;
                float dot = 0;
                for (size_t i = 0; i < 256; ++i) dot += unit[i] * voiceprint[i];
                best = std::min(best, 1 - std::min(dot, 1.0f));
            }
            bestDistances[q] = best;
        }
        bareSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(bestDistances.data());

        // Same answers: the closest speaker's distance, as the project's lookup computes it.
        for (size_t q = 0; q < queries.size(); q += 97) {
            const auto found = manager.findSpeaker(VDSPOperations::l2Normalize(queries[q]), 2.0f);
            if (found.second != bestDistances[q]) {
                state.SkipWithError("the plain loop and the speaker table disagree");
                return;
            }
        }
    }
    const double runs = static_cast<double>(state.iterations()) * static_cast<double>(queries.size());
    state.counters["perEmbedding_us"] = assignSeconds / runs * 1e6;
    state.counters["ratioToBareMatch"] = assignSeconds / bareSeconds;
}
BENCHMARK(SpeakerAssignment)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(3));

void VadOneHour(benchmark::State& state) {
    testsupport::TemporaryDirectory dir;
    const auto model =
        platform::ml::Model::load(testsupport::writeCompiledModel(dir.path(), testsupport::energyVadModel()));
    VadManager vad(VadConfig::defaultConfig(), model);
    // One ten-minute block when smoke-testing.
    std::vector<float> hour(static_cast<size_t>(kavelbench::smokeRun() ? 600 : 3600) * 16000);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    for (float& v : hour) v = noise(random);
    const size_t chunks = (hour.size() + 4095) / 4096;

    // The baseline runs the bare model over the same audio, each input a view into the signal
    // (no copy), so both sides read the same memory. One provider serves every prediction and only
    // its audio view changes: building a provider per chunk is work outside the model, and timing
    // it with the model would hide that much of the detector's overhead.
    using platform::ml::ArrayDataType;
    platform::ml::MultiArray hidden({1, 128}, ArrayDataType::float32), cell({1, 128}, ArrayDataType::float32);
    platform::ml::DictionaryFeatureProvider bare({{"hidden_state", hidden}, {"cell_state", cell}});
    auto bareInput = [&](size_t chunk) -> const platform::ml::DictionaryFeatureProvider& {
        const size_t offset = std::min(chunk * 4096, hour.size() - 4160);
        bare.set("audio_input",
                 platform::ml::MultiArray::borrowing(hour.data() + offset, {1, 4160}, ArrayDataType::float32));
        return bare;
    };

    // Warm both paths first: the TorchScript executor optimises a graph over its first runs.
    for (size_t i = 0; i < 20; ++i) benchmark::DoNotOptimize(model.prediction(bareInput(i)));
    benchmark::DoNotOptimize(vad.processAudioSamples(std::span<const float>(hour).first(20 * 4096)));

    // Baseline and detector alternate over ten-minute blocks, so drifting machine load hits both,
    // and take turns at going first on a block, so neither always finds the block's audio cached.
    // The figure is the median over the full blocks of each block's share: a burst of load from
    // elsewhere on the machine lands on one side of one block and would otherwise swing the total.
    constexpr size_t blockChunks = 600 * 16000 / 4096;
    double totalSeconds = 0, modelSeconds = 0;
    std::vector<double> blockShares;
    bool bareFirst = true;
    for (auto _ : state) {
        for (size_t first = 0; first < chunks; first += blockChunks) {
            const size_t last = std::min(chunks, first + blockChunks);
            double blockModel = 0, blockTotal = 0;
            const auto runBare = [&] {
                const auto start = Clock::now();
                for (size_t i = first; i < last; ++i) benchmark::DoNotOptimize(model.prediction(bareInput(i)));
                blockModel = std::chrono::duration<double>(Clock::now() - start).count();
            };
            const auto runDetector = [&] {
                const size_t begin = first * 4096;
                const size_t count = std::min(hour.size(), last * 4096) - begin;
                const auto start = Clock::now();
                std::vector<VadResult> results =
                    vad.processAudioSamples(std::span<const float>(hour).subspan(begin, count));
                blockTotal = std::chrono::duration<double>(Clock::now() - start).count();
                benchmark::DoNotOptimize(results.data());  // released after the clock stops: the caller's cost
            };
            if (bareFirst) {
                runBare();
                runDetector();
            } else {
                runDetector();
                runBare();
            }
            bareFirst = !bareFirst;
            modelSeconds += blockModel;
            totalSeconds += blockTotal;
            if (last - first == blockChunks) blockShares.push_back(1.0 - blockModel / blockTotal);
        }
    }
    // The tallied split, in a pass of its own (the tally's bookkeeping would tilt the comparison
    // with the bare predictions above): the fastest of three passes over the first block.
    double talliedShare = 1;
    for (int pass = 0; pass < 3; ++pass) {
        const size_t count = std::min(hour.size(), blockChunks * 4096);
        platform::ml::PredictionTally::start();
        const auto start = Clock::now();
        std::vector<VadResult> results = vad.processAudioSamples(std::span<const float>(hour).first(count));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        double inside = 0;
        for (const auto& [name, totals] : platform::ml::PredictionTally::stop()) inside += totals.seconds;
        talliedShare = std::min(talliedShare, 1.0 - inside / seconds);
        benchmark::DoNotOptimize(results.data());
    }
    std::sort(blockShares.begin(), blockShares.end());
    const size_t middle = blockShares.size() / 2;
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["shareOutsideModel"] =
        blockShares.size() % 2 == 1 ? blockShares[middle] : (blockShares[middle - 1] + blockShares[middle]) / 2;
    state.counters["shareOutsideModelOfTotals"] = 1.0 - modelSeconds / totalSeconds;
    state.counters["shareOutsideTallied"] = talliedShare;
}
BENCHMARK(VadOneHour)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(4));

}  // namespace

KAVEL_BENCHMARK_MAIN_WITH_ENGINE_THREADS(platform::ml::defaultEngineThreadCount())
