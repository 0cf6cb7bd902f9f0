// A 10-minute 48 kHz stereo 16-bit WAV converted to 16 kHz mono float by AudioConverter, against
// the plain loop doing the same work by hand in the same process: libsndfile reads blocks of
// interleaved floats, the two channels are averaged, libsoxr (the same quality and data types)
// resamples straight into the result. Both outputs must be bit for bit the same (checked), so the
// loop is the cost of the conversion itself. "ratio" = converter / plain loop in CPU time of the
// converting thread (target: at most 1.1), steady on a shared machine; "ratio_wall" the same in
// wall time. Best of the runs, which alternate so that drifting load hits both.
#include "../BenchmarkSmoke.h"
#include "BrenvoAudio/Shared/AudioConverter.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <time.h>

namespace {

struct Recording {
    testsupport::TemporaryDirectory dir;
    std::filesystem::path file = dir / "meeting.wav";
    Recording() {
        // Two channels that differ, with noise, so nothing is trivially silent or identical. The
        // smoke run converts half a minute.
        const std::string seconds = kavelbench::smokeRun() ? "30" : "600";
        const auto made = testsupport::runProcess(
            "/usr/bin/sox", {"-r", "48000", "-c", "2", "-n", "-b", "16", "-e", "signed-integer", file.string(), "synth",
                             seconds, "sine", "220", "pinknoise", "remix", "1v0.5,2v0.1", "2v0.3,1v0.2"});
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

double threadCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The plain loop: read, mix, resample. Returns nothing on a library failure.
std::vector<float> plainConversion(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file || info.channels < 1) return {};
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t failure = nullptr;
    soxr_t resampler = soxr_create(info.samplerate, 16000, 1, &failure, &io, nullptr, nullptr);
    if (failure) {
        sf_close(file);
        return {};
    }
    const auto channels = static_cast<std::size_t>(info.channels);
    const double ratio = 16000.0 / info.samplerate;
    constexpr std::size_t block = 65536;
    std::vector<float> frames(block * channels), mono(block);
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(std::ceil(static_cast<double>(info.frames) * ratio)) + 1024);
    const float factor = 1.0f / static_cast<float>(channels);
    for (;;) {
        const auto got = static_cast<std::size_t>(sf_readf_float(file, frames.data(), block));
        if (channels == 2) {
            for (std::size_t f = 0; f < got; ++f) mono[f] = (frames[2 * f] + frames[2 * f + 1]) * factor;
        } else {
            for (std::size_t f = 0; f < got; ++f) {
                const float* frame = frames.data() + f * channels;
                float sum = frame[0];
                for (std::size_t c = 1; c < channels; ++c) sum += frame[c];
                mono[f] = channels == 1 ? sum : sum * factor;
            }
        }
        // Feed the block (or, at the end, flush) until the resampler has taken it all.
        std::size_t used = 0;
        for (;;) {
            const std::size_t room =
                static_cast<std::size_t>(std::ceil(static_cast<double>(got - used) * ratio)) + 1024;
            const std::size_t have = out.size();
            out.resize(have + room);
            std::size_t taken = 0, written = 0;
            failure = got > 0 ? soxr_process(resampler, mono.data() + used, got - used, &taken, out.data() + have, room,
                                             &written)
                              : soxr_process(resampler, nullptr, 0, nullptr, out.data() + have, room, &written);
            out.resize(have + written);
            used += taken;
            if (failure || (got > 0 ? used >= got : written == 0)) break;
        }
        if (failure || got == 0) break;
    }
    soxr_delete(resampler);
    sf_close(file);
    if (failure) return {};
    return out;
}

void FileConversionVersusPlainLoop(benchmark::State& state) {
    const auto& input = recording().file;
    const brenvo::AudioConverter converter;
    double ours = 1e300, plain = 1e300, oursCPU = 1e300, plainCPU = 1e300;
    std::size_t samples = 0;
    bool plainFirst = false;
    for (auto _ : state) {
        std::vector<float> converted, reference;
        const auto runOurs = [&] {
            const double cpu = threadCPUSeconds();
            const auto start = std::chrono::steady_clock::now();
            converted = converter.resampleAudioFile(input);
            ours = std::min(ours, seconds(start));
            oursCPU = std::min(oursCPU, threadCPUSeconds() - cpu);
        };
        const auto runPlain = [&] {
            const double cpu = threadCPUSeconds();
            const auto start = std::chrono::steady_clock::now();
            reference = plainConversion(input);
            plain = std::min(plain, seconds(start));
            plainCPU = std::min(plainCPU, threadCPUSeconds() - cpu);
        };
        if (plainFirst) {
            runPlain();
            runOurs();
        } else {
            runOurs();
            runPlain();
        }
        plainFirst = !plainFirst;
        samples = converted.size();
        if (reference.empty() || converted.size() != reference.size() ||
            std::memcmp(converted.data(), reference.data(), converted.size() * sizeof(float)) != 0) {
            state.SkipWithError("the converter's output differs from the plain loop's");
            return;
        }
    }
    state.counters["ours_ms"] = 1000.0 * ours;
    state.counters["plain_ms"] = 1000.0 * plain;
    state.counters["ours_cpu_ms"] = 1000.0 * oursCPU;
    state.counters["plain_cpu_ms"] = 1000.0 * plainCPU;
    state.counters["ratio"] = oursCPU / plainCPU;
    state.counters["ratio_wall"] = ours / plain;
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(FileConversionVersusPlainLoop)->Iterations(kavelbench::iterations(6))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
