// Overhead of the Parakeet recogniser beside its model predictions, on synthetic models of the real
// sizes (encoder output 1024 wide, two-layer 640-wide LSTM prediction network, joint with the real
// projections), all run through the model runtime.
//
// FileOutsidePredictions: a 10-minute 16 kHz WAV file through the file entry (memory-mapped path,
//   47 windows). The predictions the run makes are timed where they happen (the model runtime's
//   prediction tally), so the split is of one and the same work: predictions_s is the time inside
//   them, outside_share = 1 − predictions / wall (target: under 0.03), from the fastest of the runs;
//   conversion_s is the part of the wall time spent converting the file into the mapped raw file.
//   The same figures in CPU seconds (cpu_s of the process, predictions_cpu_s of the predicting
//   thread, outside_share_cpu) are steadier on a shared machine. calls_<model> counts each model's
//   predictions in the run.
// DecoderLoopPerToken: one window where every frame emits a token, decoded by TdtDecoderV3;
//   ratio = loop time / time inside the loop's own decoder and joint predictions (tallied in the
//   same run, so the same calls), i.e. 1 + the loop's overhead per prediction.
// Both run with one engine thread, so the figures do not depend on how busy the machine's other
// cores are.
#include "../BenchmarkSmoke.h"
#include "BrenvoAudio/ASR/AsrManager.h"
#include "BrenvoAudio/ASR/TDT/TdtDecoderV3.h"
#include "BrenvoAudio/Shared/StreamingAudioSourceFactory.h"
#include "Platform/ML/EngineThreads.h"
#include "Platform/ML/PredictionTally.h"
#include "TestSupport/Parakeet/ParakeetTestModels.h"
#include "TestSupport/TemporaryDirectory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include <set>

namespace {

using platform::ml::ArrayDataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

// Ten minutes of audio; the smoke run takes 30 seconds (still more than one window).
const std::int64_t tenMinutes = (kavelbench::smokeRun() ? 30 : 600) * 16000;
constexpr int tokenEveryFrames = 4;  // about three tokens a second, as in speech

struct Setup {
    testsupport::TemporaryDirectory folder;
    std::optional<brenvo::AsrModels> models;
    std::filesystem::path file;
    std::set<long> tokenFrames;
};

Setup& setup() {
    static Setup* instance = [] {
        auto* s = new Setup();
        testsupport::ParakeetModelOptions options;
        options.realisticCompute = true;
        auto root = testsupport::writeParakeetRepository(s->folder / "Models/parakeet-tdt-0.6b-v3-coreml", options);
        s->models = brenvo::AsrModels::load(root, std::nullopt, brenvo::AsrModelVersion::v3);
        std::vector<testsupport::TokenEvent> events;
        for (long frame = 2; frame * 1280 + 8 * 1280 < tenMinutes; frame += tokenEveryFrames) {
            events.push_back({.frame = frame, .token = 10 + 2 * static_cast<int>(frame % 3000)});
            s->tokenFrames.insert(frame);
        }
        s->file = s->folder / "ten-minutes.wav";
        testsupport::writeWav16(s->file, testsupport::tokenAudio(static_cast<std::size_t>(tenMinutes), events));
        return s;
    }();
    return *instance;
}

// CPU seconds of the whole process: with one intra-op thread this is the work done, whatever else
// the machine runs; wall time on a shared machine is reported beside it.
double processCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void FileOutsidePredictions(benchmark::State& state) {
    Setup& s = setup();
    brenvo::AsrManager manager;
    manager.initialize(*s.models);
    double wall = 1e300, predictions = 0, cpu = 1e300, predictionsCPU = 0, conversion = 1e300;
    std::map<std::string, platform::ml::PredictionTotals> byModel;
    std::size_t tokens = 0;
    for (auto _ : state) {
        platform::ml::PredictionTally::start();
        const double cpuStart = processCPUSeconds();
        auto start = std::chrono::steady_clock::now();
        brenvo::ASRResult result = manager.transcribe(s.file, brenvo::AudioSource::system);
        const double runWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double runCPU = processCPUSeconds() - cpuStart;
        byModel = platform::ml::PredictionTally::stop();
        double runPredictions = 0, runPredictionsCPU = 0;
        for (const auto& [model, totals] : byModel) {
            runPredictions += totals.seconds;
            runPredictionsCPU += totals.threadCPUSeconds;
        }
        if (runWall < wall) {
            wall = runWall;
            predictions = runPredictions;
        }
        if (runCPU < cpu) {
            cpu = runCPU;
            predictionsCPU = runPredictionsCPU;
        }
        tokens = result.tokenTimings->size();
        benchmark::DoNotOptimize(result);
        // The file's conversion into the mapped raw file, which the wall time includes.
        start = std::chrono::steady_clock::now();
        auto made = brenvo::StreamingAudioSourceFactory().makeDiskBackedSource(s.file, 16000);
        conversion =
            std::min(conversion, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        made.source->cleanup();
    }
    state.counters["wall_s"] = wall;
    state.counters["predictions_s"] = predictions;
    state.counters["outside_share"] = 1.0 - predictions / wall;
    state.counters["cpu_s"] = cpu;
    state.counters["predictions_cpu_s"] = predictionsCPU;
    state.counters["outside_share_cpu"] = 1.0 - predictionsCPU / cpu;
    state.counters["conversion_s"] = conversion;
    state.counters["outside_share_without_conversion"] = (wall - conversion - predictions) / wall;
    for (const auto& [model, totals] : byModel) {
        const std::string stem = model.substr(0, model.find('.'));
        state.counters["calls_" + stem] = static_cast<double>(totals.calls);
    }
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["expected_tokens"] = static_cast<double>(s.tokenFrames.size());
}
BENCHMARK(FileOutsidePredictions)->Iterations(kavelbench::iterations(4))->Unit(benchmark::kSecond);

void DecoderLoopPerToken(benchmark::State& state) {
    Setup& s = setup();
    const auto& models = *s.models;
    std::vector<testsupport::TokenEvent> events;
    for (long frame = 0; frame < 186; ++frame)
        events.push_back({.frame = frame, .token = 100 + 2 * static_cast<int>(frame)});
    auto audio = testsupport::tokenAudio(240000, events);
    MultiArray input({1, 240000}, ArrayDataType::float32);
    std::copy(audio.begin(), audio.end(), input.data<float>());
    MultiArray length({1}, ArrayDataType::int32);
    length.setValue(0, 238080);
    auto preOut = models.preprocessor.prediction(
        DictionaryFeatureProvider({{"audio_signal", FeatureValue(input)}, {"audio_length", FeatureValue(length)}}));
    auto encOut = models.encoder.prediction(preOut);
    const MultiArray encoder = *encOut.multiArray("encoder");
    brenvo::ASRConfig config;
    config.tdtConfig.maxTokensPerChunk = 1000;
    brenvo::TdtDecoderV3 decoder(config);
    double bestLoop = 1e300, bestPredictions = 1e300;
    std::size_t tokens = 0;
    std::int64_t calls = 0;
    for (auto _ : state) {
        brenvo::TdtDecoderState decoderState;
        platform::ml::PredictionTally::start();
        const auto start = std::chrono::steady_clock::now();
        auto hypothesis =
            decoder.decodeWithTimings(encoder, 186, 186, models.decoder, models.joint, decoderState, 0, false, 0);
        const double loop = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double predictions = 0;
        calls = 0;
        for (const auto& [model, totals] : platform::ml::PredictionTally::stop()) {
            predictions += totals.seconds;
            calls += totals.calls;
        }
        tokens = hypothesis.ySequence.size();
        bestLoop = std::min(bestLoop, loop / static_cast<double>(tokens));
        bestPredictions = std::min(bestPredictions, predictions / static_cast<double>(tokens));
    }
    state.counters["loop_per_token_ms"] = bestLoop * 1e3;
    state.counters["predictions_per_token_ms"] = bestPredictions * 1e3;
    state.counters["ratio"] = bestLoop / bestPredictions;
    state.counters["tokens_per_window"] = static_cast<double>(tokens);
    state.counters["predictions_per_window"] = static_cast<double>(calls);
}
BENCHMARK(DecoderLoopPerToken)->Iterations(kavelbench::iterations(5))->Unit(benchmark::kMillisecond);

}  // namespace

// One engine thread: the figures are ratios of the recogniser against its own bare predictions,
// steadier without a thread pool in between.
KAVEL_BENCHMARK_MAIN_WITH_ENGINE_THREADS(1)
