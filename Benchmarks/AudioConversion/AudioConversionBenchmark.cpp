// A 10-minute 48 kHz stereo 16-bit WAV converted to 16 kHz mono float by AudioConverter, and by
// sox (same file, same target, high-quality rate conversion, output discarded), one run each,
// measured in the same process. The "speedup" counter is sox time / our time: 1 or more means
// not slower than sox. The smoke run (KAVEL_BENCHMARK_SMOKE) converts one minute.
#include "../BenchmarkSmoke.h"
#include "BrenvoAudio/Shared/AudioConverter.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

struct Recording {
    testsupport::TemporaryDirectory dir;
    std::filesystem::path file = dir / "meeting.wav";
    Recording() {
        // Two channels that differ, with noise, so nothing is trivially silent or identical.
        const auto made = testsupport::runProcess(
            "/usr/bin/sox",
            {"-r", "48000", "-c", "2", "-n", "-b", "16", "-e", "signed-integer", file.string(), "synth",
             kavelbench::smokeRun() ? "60" : "600", "sine", "220", "pinknoise", "remix", "1v0.5,2v0.1", "2v0.3,1v0.2"});
        if (made.status != 0)
            std::fprintf(stderr, "sox could not make the recording: %s\n", made.standardError.c_str());
    }
};

const Recording& recording() {
    static const Recording shared;
    return shared;
}

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_FileConversionVersusSox(benchmark::State& state) {
    const auto& input = recording().file;
    const brenvo::AudioConverter converter;
    double ours = 0;
    double sox = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto converted = converter.resampleAudioFile(input);
        ours += seconds(start);
        samples = converted.size();
        benchmark::DoNotOptimize(converted.data());

        start = std::chrono::steady_clock::now();
        const auto result =
            testsupport::runProcess("/usr/bin/sox", {input.string(), "-D", "-r", "16000", "-c", "1", "-b", "32", "-e",
                                                     "floating-point", "-t", "raw", "/dev/null"});
        sox += seconds(start);
        if (result.status != 0) state.SkipWithError("sox failed");
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1000.0 * ours / runs;
    state.counters["sox_ms"] = 1000.0 * sox / runs;
    state.counters["speedup"] = ours > 0 ? sox / ours : 0.0;
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_FileConversionVersusSox)->Iterations(kavelbench::iterations(1))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
