// Overhead of the Parakeet recogniser beside its model predictions, on synthetic models of the real
// sizes (encoder output 1024 wide, two-layer 640-wide LSTM prediction network, joint with the real
// projections), all run through the model runtime.
//
// FileOutsidePredictions: a 10-minute 16 kHz WAV file through the file entry (memory-mapped path,
//   47 windows). Baseline in the same run: the same sequence of predictions replayed bare (per
//   window the preprocessor and encoder, then per decoded frame the joint and per emitted token the
//   decoder, with prepared inputs and nothing else). Counters: wall seconds (best of the runs),
//   replay seconds (best of the runs) and outside_share = 1 − replay / wall (target: under 0.03);
//   conversion_s is the part of the wall time spent converting the file into the mapped raw file.
//   The same figures in process CPU seconds (cpu_s, replay_cpu_s, outside_share_cpu) are steadier
//   on a shared machine.
// Both run with one intra-op thread (OMP_NUM_THREADS=1, OPENBLAS_NUM_THREADS=1 unless set), so the figures do not
// depend on how busy the machine's other cores are. DecoderLoopPerToken: one window where every frame emits a token,
// decoded by TdtDecoderV3;
//   ratio = loop time per emitted token / (bare decoder + bare joint prediction).
#include "../BenchmarkSmoke.h"
#include "BrenvoAudio/ASR/ANEOptimizer.h"
#include "BrenvoAudio/ASR/AsrManager.h"
#include "BrenvoAudio/ASR/TDT/ChunkProcessor.h"
#include "BrenvoAudio/ASR/TDT/TdtDecoderV3.h"
#include "BrenvoAudio/Shared/ArrayAudioSampleSource.h"
#include "BrenvoAudio/Shared/StreamingAudioSourceFactory.h"
#include "Platform/ML/EngineThreads.h"
#include "TestSupport/Parakeet/ParakeetTestModels.h"
#include "TestSupport/TemporaryDirectory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <unistd.h>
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

// Replays the predictions the file's decoding makes, bare: per window one preprocessor and encoder
// run and the priming decoder run, one joint evaluation per decoded frame (every duration here is
// one frame) followed by a decoder run when the frame emits a token, and the last window's final
// pass. Returns the seconds taken and the number of joint and decoder calls.
// CPU seconds of the whole process: with one intra-op thread this is the work done, whatever else
// the machine runs; wall time on a shared machine is reported beside it.
double processCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Replay {
    double seconds = 0;
    double cpuSeconds = 0;
    long windows = 0, joint = 0, decoder = 0;
};

Replay replayPredictions(const brenvo::AsrModels& models, const std::set<long>& tokenFrames) {
    MultiArray audio = brenvo::ANEOptimizer::createANEAlignedArray({1, 240000}, ArrayDataType::float32);
    audio.fill(0);
    MultiArray length({1}, ArrayDataType::int32);
    MultiArray targets({1, 1}, ArrayDataType::int32), targetLength({1}, ArrayDataType::int32);
    targetLength.setValue(0, 1);
    brenvo::TdtDecoderState state;
    DictionaryFeatureProvider decIn({{"targets", FeatureValue(targets)},
                                     {"target_length", FeatureValue(targetLength)},
                                     {"h_in", FeatureValue(state.hiddenState)},
                                     {"c_in", FeatureValue(state.cellState)}});
    MultiArray encoderStep = brenvo::ANEOptimizer::createANEAlignedArray({1, 1024, 1}, ArrayDataType::float32);
    MultiArray decoderStep = brenvo::ANEOptimizer::createANEAlignedArray({1, 640, 1}, ArrayDataType::float32);
    encoderStep.fill(0);
    decoderStep.fill(0);
    DictionaryFeatureProvider jointIn(
        {{"encoder_step", FeatureValue(encoderStep)}, {"decoder_step", FeatureValue(decoderStep)}});

    brenvo::ArrayAudioSampleSource empty({});
    brenvo::ChunkProcessor geometry(empty, tenMinutes);
    Replay replay;
    const double cpuBegin = processCPUSeconds();
    auto begin = std::chrono::steady_clock::now();
    for (std::int64_t start = 0;; start += geometry.strideSamples()) {
        const std::int64_t end = start + geometry.windowSamples();
        const std::int64_t context = replay.windows == 0 ? 0 : 1280;
        const std::int64_t count = std::min(end, tenMinutes) - (start - context);
        length.setValue(0, static_cast<double>(count));
        auto preOut = models.preprocessor.prediction(
            DictionaryFeatureProvider({{"audio_signal", FeatureValue(audio)}, {"audio_length", FeatureValue(length)}}));
        auto encOut = models.encoder.prediction(preOut);
        benchmark::DoNotOptimize(encOut);
        models.decoder.prediction(decIn);
        ++replay.decoder;
        const long actualFrames = static_cast<long>(std::ceil(static_cast<double>(count - context) / 1280.0));
        const long encoderLength = static_cast<long>(encOut.multiArray("encoder_length")->value(0));
        const long effective = std::min(actualFrames, encoderLength);
        const long offset = (start - context) / 1280;
        const bool last = end >= tenMinutes;
        for (long f = context / 1280; f < effective; ++f) {
            models.joint.prediction(jointIn);
            ++replay.joint;
            if (f < effective - 1 && tokenFrames.count(f + offset)) {
                models.decoder.prediction(decIn);
                ++replay.decoder;
            }
        }
        ++replay.windows;
        if (last) {
            for (int i = 0; i < 5; ++i) models.joint.prediction(jointIn);
            replay.joint += 5;
            break;
        }
    }
    replay.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    replay.cpuSeconds = processCPUSeconds() - cpuBegin;
    return replay;
}

void FileOutsidePredictions(benchmark::State& state) {
    Setup& s = setup();
    brenvo::AsrManager manager;
    manager.initialize(*s.models);
    double wall = 1e300, replaySeconds = 1e300, conversion = 1e300, cpu = 1e300, replayCPU = 1e300;
    Replay replay;
    std::size_t tokens = 0;
    for (auto _ : state) {
        const double cpuStart = processCPUSeconds();
        auto start = std::chrono::steady_clock::now();
        brenvo::ASRResult result = manager.transcribe(s.file, brenvo::AudioSource::system);
        wall = std::min(wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu = std::min(cpu, processCPUSeconds() - cpuStart);
        tokens = result.tokenTimings->size();
        benchmark::DoNotOptimize(result);
        replay = replayPredictions(*s.models, s.tokenFrames);
        replaySeconds = std::min(replaySeconds, replay.seconds);
        replayCPU = std::min(replayCPU, replay.cpuSeconds);
        // The file's conversion into the mapped raw file, which the wall time includes.
        start = std::chrono::steady_clock::now();
        auto made = brenvo::StreamingAudioSourceFactory().makeDiskBackedSource(s.file, 16000);
        conversion =
            std::min(conversion, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        made.source->cleanup();
    }
    state.counters["wall_s"] = wall;
    state.counters["replay_s"] = replaySeconds;
    state.counters["outside_share"] = 1.0 - replaySeconds / wall;
    state.counters["cpu_s"] = cpu;
    state.counters["replay_cpu_s"] = replayCPU;
    state.counters["outside_share_cpu"] = 1.0 - replayCPU / cpu;
    state.counters["conversion_s"] = conversion;
    state.counters["outside_share_without_conversion"] = (wall - conversion - replaySeconds) / wall;
    state.counters["windows"] = static_cast<double>(replay.windows);
    state.counters["joint_calls"] = static_cast<double>(replay.joint);
    state.counters["decoder_calls"] = static_cast<double>(replay.decoder);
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
    // Baseline: the same number of decoder + joint predictions, alternating, with prepared inputs.
    MultiArray targets({1, 1}, ArrayDataType::int32), targetLength({1}, ArrayDataType::int32);
    targetLength.setValue(0, 1);
    brenvo::TdtDecoderState bareState;
    DictionaryFeatureProvider decIn({{"targets", FeatureValue(targets)},
                                     {"target_length", FeatureValue(targetLength)},
                                     {"h_in", FeatureValue(bareState.hiddenState)},
                                     {"c_in", FeatureValue(bareState.cellState)}});
    MultiArray encoderStep = brenvo::ANEOptimizer::createANEAlignedArray({1, 1024, 1}, ArrayDataType::float32);
    MultiArray decoderStep = brenvo::ANEOptimizer::createANEAlignedArray({1, 640, 1}, ArrayDataType::float32);
    encoderStep.fill(0);
    decoderStep.fill(0);
    DictionaryFeatureProvider jointIn(
        {{"encoder_step", FeatureValue(encoderStep)}, {"decoder_step", FeatureValue(decoderStep)}});
    double bestLoop = 1e300, bestBare = 1e300;
    std::size_t tokens = 0;
    for (auto _ : state) {
        brenvo::TdtDecoderState decoderState;
        auto start = std::chrono::steady_clock::now();
        auto hypothesis =
            decoder.decodeWithTimings(encoder, 186, 186, models.decoder, models.joint, decoderState, 0, false, 0);
        const double loop = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        tokens = hypothesis.ySequence.size();
        start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < tokens; ++i) {
            benchmark::DoNotOptimize(models.joint.prediction(jointIn));
            benchmark::DoNotOptimize(models.decoder.prediction(decIn));
        }
        const double bare = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bestLoop = std::min(bestLoop, loop / static_cast<double>(tokens));
        bestBare = std::min(bestBare, bare / static_cast<double>(tokens));
    }
    state.counters["loop_per_token_ms"] = bestLoop * 1e3;
    state.counters["bare_per_token_ms"] = bestBare * 1e3;
    state.counters["ratio"] = bestLoop / bestBare;
    state.counters["tokens_per_window"] = static_cast<double>(tokens);
}
BENCHMARK(DecoderLoopPerToken)->Iterations(kavelbench::iterations(5))->Unit(benchmark::kMillisecond);

}  // namespace

// One engine thread: the figures are ratios of the recogniser against its own bare predictions,
// steadier without a thread pool in between.
KAVEL_BENCHMARK_MAIN_WITH_ENGINE_THREADS(1)
