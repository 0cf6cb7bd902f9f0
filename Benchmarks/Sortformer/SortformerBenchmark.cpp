// One hour of two espeak-ng voices taking turns, streamed into the Sortformer diarizer in 100 ms
// buffers over the synthetic model of its tests, given the work of eight 512 × 512 layers over the
// frames it sees (about 0.5 GFLOP per chunk, still far lighter than a real Sortformer encoder). In the same run the
// model predictions alone are replayed, as many as the hour needed, with a full speaker cache and FIFO (the inputs of
// almost every chunk of a long stream). Counters:
//   outsideShare   (diarizer time − bare prediction time) / diarizer time: the share of the work
//                  spent outside model predictions (features, state update, timeline). Target ≤ 0.03.
//   realTimeShare  the same time outside predictions per second of audio.
//   rssGrowth      resident memory after the hour / after the first ten minutes (flat: ≈ 1).
// One BLAS and one torch intra-op thread, so the figures do not depend on the machine's load.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerDiarizer.h"
#include "SortformerTestModel.h"
#include "TestSupport/Diarization/SpokenConversation.h"
#include "TestSupport/TemporaryDirectory.h"

namespace {

using Clock = std::chrono::steady_clock;

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes / 1024.0;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

std::vector<float> conversationPiece() {
    return testsupport::conversation({{0, "The meeting starts at nine tomorrow in the large room."},
                                      {1, "I will bring the slides and the printed notes for everyone."},
                                      {0, "Good, then we can finish early and go for lunch."},
                                      {1, "Let us ask the others whether they can join us."}},
                                     0.6)
        .samples;
}

void BM_SortformerStreamingHour(benchmark::State& state) {
    const auto config = brenvo::SortformerConfig::defaultConfig();
    testsupport::TemporaryDirectory dir;
    const auto path =
        testsupport::writeCompiledModel(dir.path(), testsupport::sortformerModel(config, {.workLayers = 8}));
    const brenvo::SortformerModels models(config, platform::ml::Model::load(path), 0.0);
    constexpr int64_t hour = 3600 * 16000;
    constexpr int64_t buffer = 1600;
    // The conversation, padded with silence to whole buffers, is replayed until the hour is full.
    std::vector<float> piece = conversationPiece();
    piece.resize((piece.size() + buffer - 1) / buffer * buffer, 0.0f);
    const std::span<const float> pieces(piece);

    double diarizerSeconds = 0, predictionSeconds = 0, rssGrowth = 0;
    int64_t chunks = 0;
    for (auto _ : state) {
        brenvo::SortformerDiarizer diarizer(config);
        diarizer.initialize(models);
        double rssAtTenMinutes = 0;
        const auto start = Clock::now();
        for (int64_t at = 0; at < hour; at += buffer) {
            diarizer.processSamples(pieces.subspan(static_cast<std::size_t>(at) % piece.size(), buffer));
            if (rssAtTenMinutes == 0 && at >= 600 * 16000) rssAtTenMinutes = residentMegabytes();
        }
        diarizerSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        rssGrowth = residentMegabytes() / rssAtTenMinutes;
        chunks = diarizer.numFramesProcessed() / config.chunkLen;

        // The same predictions bare: the cache and FIFO lengths follow the stream's own sequence
        // (every full chunk adds its 6 core frames to the FIFO; an overflow moves at least 31).
        const std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames() * 128), -8.0f);
        const std::vector<float> cache(static_cast<std::size_t>(config.spkcacheLen * 512), -8.0f);
        const std::vector<float> fifo(static_cast<std::size_t>(config.fifoLen * 512), -8.0f);
        int64_t cacheFrames = 0, fifoFrames = 0;
        const auto bare = Clock::now();
        for (int64_t c = 0; c < chunks; ++c) {
            const int64_t frames = c == 0 ? config.chunkMelFrames() - 8 : config.chunkMelFrames();
            benchmark::DoNotOptimize(models.runMainModel(
                std::span(chunk).first(static_cast<std::size_t>(frames * 128)), frames,
                std::span(cache).first(static_cast<std::size_t>(cacheFrames * 512)), cacheFrames,
                std::span(fifo).first(static_cast<std::size_t>(fifoFrames * 512)), fifoFrames, config));
            fifoFrames += config.chunkLen;
            if (fifoFrames > config.fifoLen) {
                const int64_t moved =
                    std::min(fifoFrames, std::max(config.spkcacheUpdatePeriod, fifoFrames - config.fifoLen));
                fifoFrames -= moved;
                cacheFrames = std::min(cacheFrames + moved, config.spkcacheLen);
            }
        }
        predictionSeconds += std::chrono::duration<double>(Clock::now() - bare).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["diarizer_s"] = diarizerSeconds / iterations;
    state.counters["predictions_s"] = predictionSeconds / iterations;
    state.counters["outsideShare"] = (diarizerSeconds - predictionSeconds) / diarizerSeconds;
    state.counters["realTimeShare"] = (diarizerSeconds - predictionSeconds) / iterations / 3600.0;
    state.counters["rssGrowth"] = rssGrowth;
}
BENCHMARK(BM_SortformerStreamingHour)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // The thread pools read their sizes when the libraries load, so set them and start afresh.
    if (!std::getenv("OMP_NUM_THREADS")) {
        setenv("OMP_NUM_THREADS", "1", 1);
        setenv("OPENBLAS_NUM_THREADS", "1", 0);
        execv("/proc/self/exe", argv);
    }
    openblas_set_num_threads(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
