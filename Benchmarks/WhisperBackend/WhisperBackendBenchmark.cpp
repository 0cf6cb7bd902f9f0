// The whisper backend's overhead over the library it wraps, on the tiny generated whisper model
// (the only GGML model a test machine has; the library's work per window is the same code path).
//
// TranscribeOverhead: WhisperCppTranscriber::transcribe of a 60 s WAV file (reading the file, the
//   16-bit conversion, whisper_full, the segments and their texts) against whisper_full called
//   directly on a second context of the same model file, with the same samples (converted once,
//   beforehand) and the same parameters: the greedy defaults with the language "auto", so the same
//   thread count (the smaller of 4 and the hardware threads). Best of the runs of each side, in
//   alternating order. Counter ratio = backend / direct (target: at most 1.05).
// The smoke run (KAVEL_BENCHMARK_SMOKE) takes 10 s of audio and runs each side once.
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "KavelNativeApp/Runtime/WhisperCppTranscriber.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/TinyWhisperModel.h"

#include "../BenchmarkSmoke.h"

#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::size_t audioSamples = (kavelbench::smokeRun() ? 10 : 60) * kavel::app::TemporaryWav::sampleRate;

double secondsOf(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Setup {
    testsupport::TemporaryDirectory folder;
    fs::path wav;
    std::vector<float> samples;  // as the backend reads them from the file
    std::unique_ptr<kavel::app::WhisperCppTranscriber> backend;
    whisper_context* direct = nullptr;
    whisper_full_params parameters{};
};

Setup& setup() {
    static Setup* instance = [] {
        auto* s = new Setup();
        const fs::path models = s->folder / "models";
        fs::create_directories(models);
        testsupport::writeTinyWhisperModel(models / "ggml-small.en.bin");

        // A voice-like signal: a few harmonics under a slow envelope, with a little noise.
        std::mt19937 random(11);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        std::vector<float> signal(audioSamples);
        for (std::size_t i = 0; i < signal.size(); ++i) {
            const double t = static_cast<double>(i) / kavel::app::TemporaryWav::sampleRate;
            const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t);
            signal[i] = static_cast<float>(0.2 * envelope *
                                           (std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 360 * t))) +
                        noise(random);
        }
        s->wav = s->folder / "minute.wav";
        const auto bytes = kavel::app::TemporaryWav::encode(signal);
        std::ofstream(s->wav, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        s->samples = kavel::app::TemporaryWav::readSamples(kavel::app::TemporaryWav::readFile(s->wav));

        s->backend = std::make_unique<kavel::app::WhisperCppTranscriber>(
            kavel::app::WhisperCppTranscriber::Settings{.hubAddress = "http://127.0.0.1:9", .modelsDirectory = models});
        s->backend->loadModel("ggml-small.en");

        whisper_context_params contextParameters = whisper_context_default_params();
        contextParameters.use_gpu = false;
        s->direct = whisper_init_from_file_with_params((models / "ggml-small.en.bin").c_str(), contextParameters);
        if (!s->direct) throw std::runtime_error("whisper.cpp could not read the tiny model");
        s->parameters = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        s->parameters.language = "auto";
        return s;
    }();
    return *instance;
}

void TranscribeOverhead(benchmark::State& state) {
    Setup& s = setup();
    double backend = 1e300, direct = 1e300;
    std::size_t backendSegments = 0;
    int directSegments = 0;
    const auto runBackend = [&] {
        const auto start = Clock::now();
        const auto result = s.backend->transcribe(s.wav);
        backend = std::min(backend, secondsOf(start));
        backendSegments = result.segments.size();
    };
    const auto runDirect = [&] {
        const auto start = Clock::now();
        if (whisper_full(s.direct, s.parameters, s.samples.data(), static_cast<int>(s.samples.size())) != 0)
            throw std::runtime_error("whisper_full failed");
        direct = std::min(direct, secondsOf(start));
        directSegments = whisper_full_n_segments(s.direct);
    };
    bool backendFirst = true;
    for (auto _ : state) {
        // Alternating the order keeps warm caches from favouring one side.
        if (backendFirst) {
            runBackend();
            runDirect();
        } else {
            runDirect();
            runBackend();
        }
        backendFirst = !backendFirst;
    }
    if (backendSegments != static_cast<std::size_t>(directSegments)) state.SkipWithError("the two sides disagree");
    state.counters["backend_s"] = backend;
    state.counters["direct_s"] = direct;
    state.counters["segments"] = static_cast<double>(directSegments);
    state.counters["threads"] = s.parameters.n_threads;
    state.counters["ratio"] = backend / direct;
}
BENCHMARK(TranscribeOverhead)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(6));

}  // namespace

BENCHMARK_MAIN();
