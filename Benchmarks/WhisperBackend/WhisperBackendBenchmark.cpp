// The whisper backend's cost over the library it wraps, on whisper models generated here (zero
// weights: whisper.cpp's work does not depend on them).
//
// TranscribeOverhead: WhisperCppTranscriber::transcribe of a 60 s WAV file (reading the file, the
//   16-bit conversion, whisper_full, the segments and their texts) on the tiny model against
//   whisper_full called directly on a second context of the same model file, with the same samples
//   (converted once, beforehand) and the same parameters: the greedy defaults with the language
//   "en" (the model is English-only), so the same thread count (the smaller of 4 and the hardware
//   threads). Best of the runs of each side, in alternating order. Counter ratio = backend / direct
//   (target: at most 1.05).
// Dictation/3 and Dictation/10: the same comparison for a 3 s and a 10 s dictation on a model of
//   the real size of small.en, where the encoder is most of the time, against whisper.cpp called
//   directly as its own command-line program runs it (language "en", the same threads).
//   Counter ratio = backend / direct (target: at most 1.05).
// The smoke run (KAVEL_BENCHMARK_SMOKE) takes 10 s of audio, the tiny model for the dictations, and
// runs each side once.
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

/// A voice-like signal: a few harmonics under a slow envelope, with a little noise.
std::vector<float> voiceLikeSignal(std::size_t count) {
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> signal(count);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const double t = static_cast<double>(i) / kavel::app::TemporaryWav::sampleRate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t);
        signal[i] =
            static_cast<float>(0.2 * envelope * (std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 360 * t))) +
            noise(random);
    }
    return signal;
}

/// One model loaded twice: by the backend, and as a context of its own for the direct calls.
struct Sides {
    testsupport::TemporaryDirectory folder;
    std::unique_ptr<kavel::app::WhisperCppTranscriber> backend;
    whisper_context* direct = nullptr;
    whisper_full_params parameters{};

    explicit Sides(const testsupport::WhisperModelShape& shape) {
        const fs::path models = folder / "models";
        fs::create_directories(models);
        testsupport::writeWhisperModel(models / "ggml-small.en.bin", shape);
        backend = std::make_unique<kavel::app::WhisperCppTranscriber>(
            kavel::app::WhisperCppTranscriber::Settings{.hubAddress = "http://127.0.0.1:9", .modelsDirectory = models});
        backend->loadModel("ggml-small.en");
        whisper_context_params contextParameters = whisper_context_default_params();
        contextParameters.use_gpu = false;
        direct = whisper_init_from_file_with_params((models / "ggml-small.en.bin").c_str(), contextParameters);
        if (!direct) throw std::runtime_error("whisper.cpp could not read the generated model");
        parameters = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        parameters.language = "en";
    }
    ~Sides() { whisper_free(direct); }
    Sides(const Sides&) = delete;
    Sides& operator=(const Sides&) = delete;

    /// A WAV file of `signal` in the folder, and its samples as the backend reads them.
    std::pair<fs::path, std::vector<float>> wav(const std::string& name, const std::vector<float>& signal) const {
        const fs::path file = folder / name;
        const auto bytes = kavel::app::TemporaryWav::encode(signal);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return {file, kavel::app::TemporaryWav::readSamples(kavel::app::TemporaryWav::readFile(file))};
    }
};

/// Backend against direct calls on the same samples, best of each side in alternating order.
void compareSides(benchmark::State& state, Sides& s, const fs::path& wav, const std::vector<float>& samples) {
    double backend = 1e300, direct = 1e300;
    std::size_t backendSegments = 0;
    int directSegments = 0;
    const auto runBackend = [&] {
        const auto start = Clock::now();
        const auto result = s.backend->transcribe(wav);
        backend = std::min(backend, secondsOf(start));
        backendSegments = result.segments.size();
    };
    const auto runDirect = [&] {
        const auto start = Clock::now();
        if (whisper_full(s.direct, s.parameters, samples.data(), static_cast<int>(samples.size())) != 0)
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

void TranscribeOverhead(benchmark::State& state) {
    static Sides sides(testsupport::WhisperModelShape::tiny());
    static const auto minute = sides.wav("minute.wav", voiceLikeSignal(audioSamples));
    compareSides(state, sides, minute.first, minute.second);
}
BENCHMARK(TranscribeOverhead)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(6));

void Dictation(benchmark::State& state) {
    static Sides sides(kavelbench::smokeRun() ? testsupport::WhisperModelShape::tiny()
                                              : testsupport::WhisperModelShape::smallEnglish());
    const auto seconds = static_cast<std::size_t>(state.range(0));
    const auto [wav, samples] =
        sides.wav("dictation.wav", voiceLikeSignal(seconds * kavel::app::TemporaryWav::sampleRate));
    compareSides(state, sides, wav, samples);
}
BENCHMARK(Dictation)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(4));

}  // namespace

BENCHMARK_MAIN();
