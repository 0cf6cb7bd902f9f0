// The Qwen3 log-mel front end (matrix DFT through BLAS) on 30 s of audio, beside the independent
// reference (libtorch STFT + filterbank product, single precision). The "speedup" counter is
// reference time / front-end time measured in the same run: above 1 means faster than the reference.
// Both sides run on the engine's threads (the front end's BLAS products, the reference's libtorch
// operators), so each benchmark pins that count, 1 or 2 (the argument), whatever the machine or
// the process's CPU affinity, and states it beside the cores the process may use: the ratio
// depends on it.
#include "../BenchmarkSmoke.h"
#include "BrenvoAudio/ASR/Qwen3/WhisperMelSpectrogram.h"
#include "MelReference.h"
#include "Platform/ML/EngineThreads.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>

namespace {

/// Sets the engine's threads to the benchmark's argument and states them.
void pinThreads(benchmark::State& state) {
    platform::ml::setEngineThreadCount(static_cast<int>(state.range(0)));
    state.counters["threads"] = platform::ml::engineThreadCount();
    state.counters["usable_cores"] = platform::ml::usableCoreCount();
}

// 30 s of speech-like audio: a few harmonics with a slow envelope plus a little noise.
std::vector<float> thirtySeconds() {
    std::vector<float> audio(480000);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const float t = static_cast<float>(i) / 16000.0f;
        const float envelope = 0.5f + 0.5f * std::sin(6.2831853f * 3.0f * t);
        audio[i] = envelope * (0.3f * std::sin(6.2831853f * 220.0f * t) + 0.1f * std::sin(6.2831853f * 1760.0f * t)) +
                   noise(random);
    }
    return audio;
}

void BM_FrontEnd(benchmark::State& state) {
    pinThreads(state);
    const auto audio = thirtySeconds();
    brenvo::WhisperMelSpectrogram mel;
    for (auto _ : state) benchmark::DoNotOptimize(mel.compute(audio));
}
BENCHMARK(BM_FrontEnd)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Reference(benchmark::State& state) {
    pinThreads(state);
    const auto audio = thirtySeconds();
    for (auto _ : state) benchmark::DoNotOptimize(qwen3test::referenceLogMel(audio, false));
}
BENCHMARK(BM_Reference)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Both in alternation, so machine noise hits them alike; reports the ratio.
void BM_FrontEndVersusReference(benchmark::State& state) {
    pinThreads(state);
    const auto audio = thirtySeconds();
    brenvo::WhisperMelSpectrogram mel;
    double ours = 0, reference = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(mel.compute(audio));
        auto middle = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(qwen3test::referenceLogMel(audio, false));
        auto end = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(middle - start).count();
        reference += std::chrono::duration<double>(end - middle).count();
    }
    state.counters["frontEnd_ms"] = 1000.0 * ours / static_cast<double>(state.iterations());
    state.counters["reference_ms"] = 1000.0 * reference / static_cast<double>(state.iterations());
    state.counters["speedup"] = ours > 0 ? reference / ours : 0.0;
}
BENCHMARK(BM_FrontEndVersusReference)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

KAVEL_BENCHMARK_MAIN_WITH_ENGINE_THREADS(2)
