// Two hours of two espeak-ng voices taking turns, streamed into the Sortformer diarizer in 100 ms
// buffers over the synthetic model of its tests: as it is (argument 0), and given the work of four
// 512 × 512 layers over the frames it sees (argument 4: about 0.25 GFLOP per chunk, still far
// lighter than a real Sortformer encoder). The share outside predictions depends on the model's
// weight: the front end, state update and timeline cost about the same whatever the model.
// Minute by minute, the stream's model predictions are then replayed bare, as many as the stream
// needed, with the cache and FIFO lengths it had. Counters (thread CPU time):
//   outsideShare   (diarizer time − bare prediction time) / diarizer time: the share of the work
//                  spent outside model predictions (features, state update, timeline). Target ≤ 0.03.
//   realTimeShare  the same time outside predictions per second of audio.
//   rssGrowth      resident memory after the two hours / after the first ten minutes (flat: ≈ 1).
//   growth2h_MB    resident memory after the two hours − after the first minute (target ≤ 32 MB);
//                  rss1min_MB, rss10min_MB, rss60min_MB and rss120min_MB are the marks themselves.
// One BLAS and one torch intra-op thread, so the figures do not depend on the machine's load.
// The smoke run (KAVEL_BENCHMARK_SMOKE) streams two minutes (its memory mark after the first).
#include "../BenchmarkSmoke.h"

#include <cblas.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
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

// CPU time of the calling thread: the diarizer and the model run on it alone (one intra-op
// thread), so other load on the machine does not count.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The model's predictions bare, with the cache and FIFO lengths of the stream's own sequence
// (every full chunk adds its 6 core frames to the FIFO; an overflow moves at least 31 frames).
class BarePredictions {
public:
    BarePredictions(const brenvo::SortformerModels& models, const brenvo::SortformerConfig& config)
        : models_(models),
          config_(config),
          chunk_(static_cast<std::size_t>(config.chunkMelFrames() * 128), -8.0f),
          cache_(static_cast<std::size_t>(config.spkcacheLen * 512), -8.0f),
          fifo_(static_cast<std::size_t>(config.fifoLen * 512), -8.0f) {}

    void run(int64_t chunks) {
        for (int64_t c = 0; c < chunks; ++c, ++done_) {
            const int64_t frames = done_ == 0 ? config_.chunkMelFrames() - 8 : config_.chunkMelFrames();
            benchmark::DoNotOptimize(models_.runMainModel(
                std::span(chunk_).first(static_cast<std::size_t>(frames * 128)), frames,
                std::span(cache_).first(static_cast<std::size_t>(cacheFrames_ * 512)), cacheFrames_,
                std::span(fifo_).first(static_cast<std::size_t>(fifoFrames_ * 512)), fifoFrames_, config_));
            fifoFrames_ += config_.chunkLen;
            if (fifoFrames_ > config_.fifoLen) {
                const int64_t moved =
                    std::min(fifoFrames_, std::max(config_.spkcacheUpdatePeriod, fifoFrames_ - config_.fifoLen));
                fifoFrames_ -= moved;
                cacheFrames_ = std::min(cacheFrames_ + moved, config_.spkcacheLen);
            }
        }
    }

private:
    const brenvo::SortformerModels& models_;
    brenvo::SortformerConfig config_;
    std::vector<float> chunk_, cache_, fifo_;
    int64_t cacheFrames_ = 0, fifoFrames_ = 0, done_ = 0;
};

// Argument: the model's work layers (0: the light test model).
void BM_SortformerStreamingTwoHours(benchmark::State& state) {
    const auto config = brenvo::SortformerConfig::defaultConfig();
    testsupport::TemporaryDirectory dir;
    const auto path = testsupport::writeCompiledModel(
        dir.path(), testsupport::sortformerModel(config, {.workLayers = static_cast<int>(state.range(0))}));
    const brenvo::SortformerModels models(config, platform::ml::Model::load(path), 0.0);
    constexpr int64_t minute = 60 * 16000;
    constexpr int64_t buffer = 1600;
    // The conversation, padded with silence to whole buffers, is replayed until the hour is full.
    std::vector<float> piece = conversationPiece();
    piece.resize((piece.size() + buffer - 1) / buffer * buffer, 0.0f);
    const std::span<const float> pieces(piece);

    const int minutes = kavelbench::smokeRun() ? 2 : 120;
    const int markMinute = std::min(9, minutes - 2);  // the memory mark: after ten minutes
    double diarizerSeconds = 0, predictionSeconds = 0, rssGrowth = 0, rssFirst = 0, rssTen = 0, rssHour = 0, rssEnd = 0;
    int64_t chunks = 0;
    for (auto _ : state) {
        brenvo::SortformerDiarizer diarizer(config);
        diarizer.initialize(models);
        BarePredictions bare(models, config);
        double rssAtFirstMinute = 0, rssAtTenMinutes = 0, rssAtHour = 0;
        int64_t at = 0;
        // Minute by minute, the stream and then its predictions bare, so both see the same load.
        for (int m = 0; m < minutes; ++m) {
            const int64_t before = diarizer.numFramesProcessed();
            const double start = threadSeconds();
            for (int64_t end = at + minute; at < end; at += buffer)
                diarizer.processSamples(pieces.subspan(static_cast<std::size_t>(at) % piece.size(), buffer));
            const double middle = threadSeconds();
            const int64_t minuteChunks = (diarizer.numFramesProcessed() - before) / config.chunkLen;
            bare.run(minuteChunks);
            diarizerSeconds += middle - start;
            predictionSeconds += threadSeconds() - middle;
            chunks += minuteChunks;
            if (m == 0) rssAtFirstMinute = residentMegabytes();
            if (m == markMinute) rssAtTenMinutes = residentMegabytes();
            if (m == std::min(59, minutes - 1)) rssAtHour = residentMegabytes();
        }
        rssFirst = rssAtFirstMinute;
        rssTen = rssAtTenMinutes;
        rssHour = rssAtHour;
        rssEnd = residentMegabytes();
        rssGrowth = rssEnd / rssAtTenMinutes;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["chunks"] = static_cast<double>(chunks) / iterations;
    state.counters["diarizer_s"] = diarizerSeconds / iterations;
    state.counters["predictions_s"] = predictionSeconds / iterations;
    state.counters["outsideShare"] = (diarizerSeconds - predictionSeconds) / diarizerSeconds;
    state.counters["realTimeShare"] = (diarizerSeconds - predictionSeconds) / iterations / (minutes * 60.0);
    state.counters["rssGrowth"] = rssGrowth;
    state.counters["growth2h_MB"] = rssEnd - rssFirst;
    state.counters["rss1min_MB"] = rssFirst;
    state.counters["rss10min_MB"] = rssTen;
    state.counters["rss60min_MB"] = rssHour;
    state.counters["rss120min_MB"] = rssEnd;
}
BENCHMARK(BM_SortformerStreamingTwoHours)->Arg(0)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1);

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
