// The cache-aware end-of-utterance recogniser fed live: 10 s of audio in 80 ms buffers (one
// ms160 shift each), over the scripted synthetic models. The predictions the recogniser makes are
// timed where they run (the model runtime's prediction tally), so the split is of one and the same
// work. Counters (sums over the runs, per run): recogniser_ms, predictions_ms (inside the
// predictions), outside_share = 1 − predictions / recogniser, and "overheadShare" = (recogniser −
// predictions) / seconds of audio: the share of real time the recogniser spends outside model
// predictions (target: at most 0.02); calls_<model> counts each model's predictions in one run.
// One BLAS and one torch intra-op thread, so the figures do not depend on the machine's load.
#include "BrenvoAudio/ASR/Streaming/StreamingEouAsrManager.h"
#include "BrenvoAudio/Shared/AudioConverter.h"
#include "EouTestModels.h"
#include "Platform/ML/PredictionTally.h"
#include "TestSupport/TemporaryDirectory.h"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>

#include <unistd.h>

namespace {

constexpr int chunks = 125;  // 10 s of 80 ms shifts after the first window

std::vector<platform::PCMBuffer> liveBuffers() {
    std::vector<platform::PCMBuffer> buffers;
    std::uint64_t seed = 1;
    auto sample = [&](std::size_t i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const float noise = static_cast<float>(seed >> 40) / 16777216.0f - 0.5f;
        return 0.3f * std::sin(0.08f * static_cast<float>(i)) + 0.01f * noise;
    };
    std::size_t position = 0;
    auto make = [&](std::uint32_t length) {
        platform::PCMBuffer buffer(brenvo::AudioConverter::defaultTargetFormat(), length);
        for (std::uint32_t i = 0; i < length; ++i) buffer.floatChannelData(0)[i] = sample(position++);
        buffer.setFrameLength(length);
        return buffer;
    };
    buffers.push_back(make(2560));
    for (int i = 1; i < chunks; ++i) buffers.push_back(make(1280));
    return buffers;
}

void BM_EouOverheadOutsidePredictions(benchmark::State& state) {
    testsupport::TemporaryDirectory dir;
    brenvo::testing::EouScript script;  // all chunks blank: two decoded frames, one step each
    const auto folder =
        brenvo::testing::writeEouModels(dir.path() / "160ms", brenvo::StreamingChunkSize::ms160, script);
    brenvo::StreamingEouAsrManager manager({}, brenvo::StreamingChunkSize::ms160, 1280);
    manager.loadModels(folder);
    const auto buffers = liveBuffers();

    double recogniser = 0, predictions = 0;
    std::map<std::string, platform::ml::PredictionTotals> byModel;
    for (auto _ : state) {
        manager.reset();
        platform::ml::PredictionTally::start();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& buffer : buffers) manager.process(buffer);
        recogniser += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        byModel = platform::ml::PredictionTally::stop();
        for (const auto& [model, totals] : byModel) predictions += totals.seconds;
    }
    const double iterations = static_cast<double>(state.iterations());
    const double audioSeconds = (2560.0 + 1280.0 * (chunks - 1)) / 16000.0;
    state.counters["recogniser_ms"] = 1000 * recogniser / iterations;
    state.counters["predictions_ms"] = 1000 * predictions / iterations;
    state.counters["outside_share"] = 1.0 - predictions / recogniser;
    state.counters["overheadShare"] = (recogniser - predictions) / iterations / audioSeconds;
    for (const auto& [model, totals] : byModel) {
        const std::string stem = model.substr(0, model.find('.'));
        state.counters["calls_" + stem] = static_cast<double>(totals.calls);
    }
}
BENCHMARK(BM_EouOverheadOutsidePredictions)->Unit(benchmark::kMillisecond);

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
