// The whisper backend on whisper models generated here (zero weights: whisper.cpp's work does not
// depend on them), whose decoder speaks as a dictation does: about 3.3 word tokens a second of
// audio plus the segments' timestamps (testsupport::WhisperModelShape::speaking).
//
// TranscribeOverhead: WhisperCppTranscriber::transcribe of a 60 s WAV file (reading the file, the
//   16-bit conversion, whisper_full, the segments and their texts) on the tiny model against
//   whisper_full called directly on a second context of the same model file, with the same samples
//   (converted once, beforehand) and the same parameters (language "en", the backend's thread
//   count). Best of the runs of each side, in alternating order. Counter ratio = backend / direct
//   (target: at most 1.05).
// Dictation/<model>/<seconds>: release to text, the coordinator's transcribeDictation of a 3 s or
//   10 s dictation (the temporary WAV file, the backend, the text's clean-up: everything after the
//   recorder hands over its samples), on a model of the real size of small.en, in its 16-bit form
//   ("ggml-small.en", model 16) and its 5-bit form ("ggml-small.en-q5_1", model 5, written by
//   quantising the 16-bit file with the linked GGML), against whisper_full called directly as
//   whisper.cpp's command-line program runs it (language "en", the same threads). Counters: the
//   min/median/max seconds of each side, ratio = median release / median direct (target: at most
//   1.05), offered = 1 for the model type onboarding offers.
// ReleaseToText/<seconds>/<cores>: on the first 2 or 4 cores this process may use (so the backend
//   takes 2 or 4 threads), release to text for both model types on this build, and the earlier
//   build's (the same whisper.cpp without GGML's tiled matrix products, loaded from
//   lib/baseline/libwhisper-baseline.so of the whisper prefix, or from KAVEL_WHISPER_BASELINE_LIBRARY)
//   with the model type offered before, ggml-small.en-q5_1 (KAVEL_WHISPER_BASELINE_MODEL may name
//   ggml-small.en instead, to weigh another build's flags), on the same threads. The earlier build
//   cannot run inside the coordinator, so its side does the same steps itself: the WAV file
//   written and read back, whisper_full, the segments joined and trimmed (only the text clean-up's
//   microseconds are missing, in its favour). Each iteration runs the three sides in rotating order.
//   Counters: min/median/max seconds of each side and of the per-iteration ratios
//   f16_speedup = q5_1 / f16 (the 16-bit file is offered when it is at least 1.3 on 4 threads) and
//   offered_vs_baseline = the offered type on this build / the baseline (target for 3 s: at most 0.6).
// CpuCode/<seconds>/<cores>: the CPU code chosen at run time. Release to text on the 16-bit file
//   through whisper_full called directly (the steps of the baseline side above), in one process,
//   with three sides in rotating order: this build's GGML with the code WhisperCpuCode chose for
//   this CPU ("chosen"); the same GGML with its AVX2 code (the haswell kind, what the portable
//   build ran before; "portable"); and the same whisper.cpp built for this machine's CPU
//   (lib/baseline/libwhisper-native.so, made by scripts/build-whisper-cpp --native-baseline, or
//   KAVEL_WHISPER_NATIVE_LIBRARY; "native", left out without it). Counters: min/median/max seconds
//   of each side and of the per-iteration ratios chosen_vs_native (target: at most 1.03) and
//   chosen_vs_portable (target on a CPU with AVX-512: at most 0.9; on one without, the chosen code
//   is the AVX2 one and the ratio about 1.0), avx512 = 1 when the chosen code uses AVX-512.
// The smoke run (KAVEL_BENCHMARK_SMOKE) takes 10 s of audio and small generated models (384 wide,
// one layer a side), and runs each side once.
#include "KavelNativeApp/Runtime/BackendOption.h"
#include "KavelNativeApp/Runtime/RuntimeText.h"
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "KavelNativeApp/Runtime/TranscriptionCoordinator.h"
#include "KavelNativeApp/Runtime/WhisperContext.h"
#include "KavelNativeApp/Runtime/WhisperCppTranscriber.h"
#include "KavelNativeApp/Runtime/WhisperCpuCode.h"
#include "Platform/ML/EngineThreads.h"
#include "TestSupport/PinnedToCores.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/TinyWhisperModel.h"
#include "TestSupport/Whisper/QuantisedWhisperModel.h"

#include "../BenchmarkSmoke.h"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kavel::app::TemporaryWav;

const std::size_t audioSamples = (kavelbench::smokeRun() ? 10 : 60) * TemporaryWav::sampleRate;
const std::string f16Model = "ggml-small.en";
const std::string q5_1Model = "ggml-small.en-q5_1";

double secondsOf(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void quiet(ggml_log_level, const char*, void*) {}

/// A voice-like signal: a few harmonics under a slow envelope, with a little noise.
std::vector<float> voiceLikeSignal(std::size_t count) {
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> signal(count);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const double t = static_cast<double>(i) / TemporaryWav::sampleRate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t);
        signal[i] =
            static_cast<float>(0.2 * envelope * (std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 360 * t))) +
            noise(random);
    }
    return signal;
}

void writeWav(const fs::path& file, const std::vector<float>& signal) {
    const auto bytes = TemporaryWav::encode(signal);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// Min, median and max of a side's runs as counters "<name>_min", "<name>_med", "<name>_max".
struct Runs {
    std::vector<double> values;
    double median() const {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n == 0 ? 0 : n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    void report(benchmark::State& state, const std::string& name) const {
        if (values.empty()) return;
        state.counters[name + "_min"] = *std::min_element(values.begin(), values.end());
        state.counters[name + "_med"] = median();
        state.counters[name + "_max"] = *std::max_element(values.begin(), values.end());
    }
};

/// The models of every benchmark, written once: the tiny one (in a folder of its own, under the
/// 16-bit name), and the speaking model (the real size of small.en, or tiny in the smoke run) in
/// its 16-bit and its quantised form.
struct Models {
    testsupport::TemporaryDirectory folder;
    fs::path tinyDirectory = folder / "tiny";
    fs::path directory = folder / "models";
    Models() {
        fs::create_directories(tinyDirectory);
        fs::create_directories(directory);
        testsupport::writeWhisperModel(tinyDirectory / (f16Model + ".bin"), testsupport::WhisperModelShape::tiny());
        testsupport::WhisperModelShape shape = testsupport::WhisperModelShape::smallEnglish();
        if (kavelbench::smokeRun()) shape = testsupport::WhisperModelShape::quantisable();
        testsupport::writeWhisperModel(directory / (f16Model + ".bin"), shape.speaking(10));
        testsupport::quantiseWhisperModel(directory / (f16Model + ".bin"), directory / (q5_1Model + ".bin"));
    }
    static Models& shared() {
        static Models models;
        return models;
    }
    static kavel::app::WhisperCppTranscriber::Settings settings(const fs::path& models) {
        return {.hubAddress = "http://127.0.0.1:9", .modelsDirectory = models};
    }
};

/// whisper.cpp's API, from this build or from the baseline library.
struct WhisperApi {
    decltype(&whisper_context_default_params) contextDefaults = whisper_context_default_params;
    decltype(&whisper_init_from_file_with_params) initFromFile = whisper_init_from_file_with_params;
    decltype(&whisper_full_default_params) fullDefaults = whisper_full_default_params;
    decltype(&whisper_full) full = whisper_full;
    decltype(&whisper_full_n_segments) segmentCount = whisper_full_n_segments;
    decltype(&whisper_full_get_segment_text) segmentText = whisper_full_get_segment_text;
    decltype(&whisper_free) free = whisper_free;

    /// The earlier build, or nothing (with the reason) when its library cannot be loaded.
    static const WhisperApi* baseline(std::string& reason) {
        return fromLibrary("KAVEL_WHISPER_BASELINE_LIBRARY", KAVEL_WHISPER_BASELINE_LIBRARY,
                           "scripts/build-whisper-cpp", reason);
    }
    /// The same whisper.cpp built for this machine's CPU, or nothing (with the reason).
    static const WhisperApi* native(std::string& reason) {
        return fromLibrary("KAVEL_WHISPER_NATIVE_LIBRARY", KAVEL_WHISPER_NATIVE_LIBRARY,
                           "scripts/build-whisper-cpp --native-baseline", reason);
    }

private:
    /// The API of the shared library named by `variable`, else at `path`; loaded once.
    static const WhisperApi* fromLibrary(const char* variable, const char* path, const char* howToBuild,
                                         std::string& reason) {
        static std::map<std::string, std::pair<std::optional<WhisperApi>, std::string>> libraries;
        const char* chosen = std::getenv(variable);
        const std::string file = chosen && *chosen ? chosen : path;
        auto found = libraries.find(file);
        if (found == libraries.end()) found = libraries.emplace(file, load(file, howToBuild)).first;
        reason = found->second.second;
        return found->second.first ? &*found->second.first : nullptr;
    }
    static std::pair<std::optional<WhisperApi>, std::string> load(const std::string& path, const char* howToBuild) {
        // Its own symbols (bound within it, and not made global): its GGML never meets the one
        // this program links.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) return {std::nullopt, "no " + path + " (run " + howToBuild + "): " + std::string(dlerror())};
        WhisperApi loaded;
        const auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            if (!function) throw std::runtime_error(path + " lacks " + name);
        };
        bind(loaded.contextDefaults, "whisper_context_default_params");
        bind(loaded.initFromFile, "whisper_init_from_file_with_params");
        bind(loaded.fullDefaults, "whisper_full_default_params");
        bind(loaded.full, "whisper_full");
        bind(loaded.segmentCount, "whisper_full_n_segments");
        bind(loaded.segmentText, "whisper_full_get_segment_text");
        bind(loaded.free, "whisper_free");
        decltype(&whisper_log_set) logSet = nullptr;
        bind(logSet, "whisper_log_set");
        logSet(quiet, nullptr);
        return {loaded, ""};
    }
};

/// A context called directly, as whisper.cpp's command-line program does: language "en" and the
/// backend's thread count for this process.
struct DirectContext {
    const WhisperApi api;
    whisper_context* context = nullptr;
    whisper_full_params parameters{};

    DirectContext(const WhisperApi& whisper, const fs::path& model) : api(whisper) {
        whisper_context_params contextParameters = api.contextDefaults();
        contextParameters.use_gpu = false;
        context = api.initFromFile(model.c_str(), contextParameters);
        if (!context) throw std::runtime_error("whisper.cpp could not read " + model.string());
        parameters = api.fullDefaults(WHISPER_SAMPLING_GREEDY);
        parameters.language = "en";
        parameters.n_threads = kavel::app::WhisperContext::threadsForUsableCores();
    }
    ~DirectContext() { api.free(context); }
    DirectContext(const DirectContext&) = delete;
    DirectContext& operator=(const DirectContext&) = delete;

    int full(const std::vector<float>& samples) {
        if (api.full(context, parameters, samples.data(), static_cast<int>(samples.size())) != 0)
            throw std::runtime_error("whisper_full failed");
        return api.segmentCount(context);
    }
    /// The release path's steps around the recognition: the WAV file written and read back, the
    /// segments' texts joined and trimmed.
    std::string releaseToText(const fs::path& folder, const std::vector<float>& signal) {
        const fs::path file = folder / "release.wav";
        writeWav(file, signal);
        const auto samples = TemporaryWav::readSamples(TemporaryWav::readFile(file));
        const int segments = full(samples);
        std::string joined;
        for (int i = 0; i < segments; ++i)
            if (const char* text = api.segmentText(context, i)) joined += text;
        fs::remove(file);
        return kavel::app::text::trimWhitespaceAndNewlines(joined);
    }
};

/// The application's release path: a coordinator with the whisper backend on one model.
struct Release {
    testsupport::TemporaryDirectory home;
    testsupport::ScopedEnvironment environment;
    std::unique_ptr<kavel::app::TranscriptionCoordinator> coordinator;
    kavel::app::BackendOption option;

    explicit Release(const std::string& model) : option{.backend = "whisper", .model = model} {
        environment.set("HOME", home.path().string()).set("REGISTRY_URL", "http://127.0.0.1:9");
        environment.set("TMPDIR", home.path().string()).unset("XDG_RUNTIME_DIR");
        coordinator = std::make_unique<kavel::app::TranscriptionCoordinator>(
            kavel::app::TranscriptionCoordinator::Options{.whisper = Models::settings(Models::shared().directory)});
        coordinator->preloadOnboarding(option);
    }
    ~Release() {
        coordinator->shutdown();
        coordinator->waitForShutdown();
    }
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;

    std::string run(const std::vector<float>& samples) {
        return coordinator->transcribeDictation(samples, option, false, {}).text;
    }
};

/// Keeps one set of loaded models at a time, of whichever benchmark (the small model's contexts are large).
struct Loaded {
    std::string key;
    std::shared_ptr<void> sides;
};
Loaded loaded;

template <typename T>
T& current(const std::string& key, const std::function<std::shared_ptr<T>()>& make) {
    if (!loaded.sides || loaded.key != key) {
        loaded.sides.reset();
        loaded.sides = make();
        loaded.key = key;
    }
    return *static_cast<T*>(loaded.sides.get());
}

void TranscribeOverhead(benchmark::State& state) {
    Models& models = Models::shared();
    static kavel::app::WhisperCppTranscriber backend(Models::settings(models.tinyDirectory));
    backend.loadModel(f16Model);  // once: the loaded file is kept
    static DirectContext direct(WhisperApi{}, models.tinyDirectory / (f16Model + ".bin"));
    const fs::path wav = models.folder / "minute.wav";
    writeWav(wav, voiceLikeSignal(audioSamples));
    const auto samples = TemporaryWav::readSamples(TemporaryWav::readFile(wav));
    double backendBest = 1e300, directBest = 1e300;
    std::size_t backendSegments = 0;
    int directSegments = 0;
    bool backendFirst = true;
    for (auto _ : state) {
        // Alternating the order keeps warm caches from favouring one side.
        for (int side = 0; side < 2; ++side) {
            const auto start = Clock::now();
            if ((side == 0) == backendFirst) {
                backendSegments = backend.transcribe(wav).segments.size();
                backendBest = std::min(backendBest, secondsOf(start));
            } else {
                directSegments = direct.full(samples);
                directBest = std::min(directBest, secondsOf(start));
            }
        }
        backendFirst = !backendFirst;
    }
    if (backendSegments != static_cast<std::size_t>(directSegments)) state.SkipWithError("the two sides disagree");
    state.counters["backend_s"] = backendBest;
    state.counters["direct_s"] = directBest;
    state.counters["segments"] = static_cast<double>(directSegments);
    state.counters["threads"] = direct.parameters.n_threads;
    state.counters["ratio"] = backendBest / directBest;
}
BENCHMARK(TranscribeOverhead)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(6));

struct DictationSides {
    Release release;
    DirectContext direct;
    explicit DictationSides(const std::string& model)
        : release(model), direct(WhisperApi{}, Models::shared().directory / (model + ".bin")) {}
};

void Dictation(benchmark::State& state) {
    const std::string model = state.range(0) == 16 ? f16Model : q5_1Model;
    auto& sides =
        current<DictationSides>("dictation " + model, [&] { return std::make_shared<DictationSides>(model); });
    const auto signal = voiceLikeSignal(static_cast<std::size_t>(state.range(1)) * TemporaryWav::sampleRate);
    const fs::path wav = Models::shared().folder / "dictation.wav";
    writeWav(wav, signal);
    const auto samples = TemporaryWav::readSamples(TemporaryWav::readFile(wav));
    Runs release, direct;
    std::string text;
    bool releaseFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const auto start = Clock::now();
            if ((side == 0) == releaseFirst) {
                text = sides.release.run(signal);
                release.values.push_back(secondsOf(start));
            } else {
                sides.direct.full(samples);
                direct.values.push_back(secondsOf(start));
            }
        }
        releaseFirst = !releaseFirst;
    }
    if (text.empty()) state.SkipWithError("no text recognised");
    release.report(state, "release_s");
    direct.report(state, "direct_s");
    state.counters["words"] = static_cast<double>(std::count(text.begin(), text.end(), ' ') + 1);
    state.counters["threads"] = sides.direct.parameters.n_threads;
    state.counters["offered"] = kavel::app::BackendOption::offered().model == model ? 1 : 0;
    state.counters["ratio"] = release.median() / direct.median();
}
BENCHMARK(Dictation)
    ->ArgNames({"model", "seconds"})
    ->ArgsProduct({{16, 5}, {3, 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kavelbench::iterations(3));

struct BuildSides {
    Release f16{f16Model};
    Release q5_1{q5_1Model};
    DirectContext baseline;
    explicit BuildSides(const WhisperApi& earlier)
        : baseline(earlier, Models::shared().directory / (baselineModel() + ".bin")) {}
    /// The model type offered before; KAVEL_WHISPER_BASELINE_MODEL=ggml-small.en compares another
    /// build (KAVEL_WHISPER_BASELINE_LIBRARY) on the 16-bit file.
    static std::string baselineModel() {
        const char* model = std::getenv("KAVEL_WHISPER_BASELINE_MODEL");
        return model && model == f16Model ? f16Model : q5_1Model;
    }
};

void ReleaseToText(benchmark::State& state) {
    std::string reason;
    const WhisperApi* earlier = WhisperApi::baseline(reason);
    if (!earlier) {
        state.SkipWithError(reason.c_str());
        return;
    }
    const int cores = static_cast<int>(state.range(1));
    // The contexts take their thread count when loaded: they are loaded on these cores.
    testsupport::PinnedToCores pinned(cores);
    if (pinned.count() < cores) {
        state.SkipWithError("this process may use fewer cores");
        return;
    }
    auto& sides =
        current<BuildSides>("build " + std::to_string(cores), [&] { return std::make_shared<BuildSides>(*earlier); });
    const auto signal = voiceLikeSignal(static_cast<std::size_t>(state.range(0)) * TemporaryWav::sampleRate);
    const bool f16Offered = kavel::app::BackendOption::offered().model == f16Model;
    Runs f16, q5_1, baseline, speedup, offeredVersusBaseline;
    std::map<int, std::string> texts;
    int first = 0;
    for (auto _ : state) {
        double seconds[3] = {};
        for (int step = 0; step < 3; ++step) {
            const int side = (first + step) % 3;
            const auto start = Clock::now();
            texts[side] = side == 0   ? sides.f16.run(signal)
                          : side == 1 ? sides.q5_1.run(signal)
                                      : sides.baseline.releaseToText(Models::shared().folder.path(), signal);
            seconds[side] = secondsOf(start);
        }
        first = (first + 1) % 3;
        f16.values.push_back(seconds[0]);
        q5_1.values.push_back(seconds[1]);
        baseline.values.push_back(seconds[2]);
        speedup.values.push_back(seconds[1] / seconds[0]);
        offeredVersusBaseline.values.push_back((f16Offered ? seconds[0] : seconds[1]) / seconds[2]);
    }
    // The coordinator's clean-up may touch the text's form, not its words.
    const auto words = [&](int side) { return std::count(texts[side].begin(), texts[side].end(), ' ') + 1; };
    if (texts[0].empty() || texts[0] != texts[1] || words(1) != words(2)) state.SkipWithError("the sides disagree");
    f16.report(state, "f16_s");
    q5_1.report(state, "q5_1_s");
    baseline.report(state, "baseline_s");
    speedup.report(state, "f16_speedup");
    offeredVersusBaseline.report(state, "offered_vs_baseline");
    state.counters["cores"] = pinned.count();
    state.counters["threads"] = sides.baseline.parameters.n_threads;
    state.counters["f16_offered"] = f16Offered ? 1 : 0;
    state.counters["words"] = static_cast<double>(words(0));
}
BENCHMARK(ReleaseToText)
    ->ArgNames({"seconds", "cores"})
    ->Args({3, 4})
    ->Args({10, 4})
    ->Args({3, 2})
    ->Args({10, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kavelbench::iterations(3));

/// A context of this build's whisper.cpp on GGML's CPU code of another kind, beside contexts on the
/// chosen code, in the same process: whisper.cpp takes the first CPU device GGML lists, so the
/// chosen code's registration leaves the list while the context is made, and comes back after.
/// Both libraries stay loaded (this function holds them) while the contexts live.
std::unique_ptr<DirectContext> contextOnCpuCode(const std::string& kind, const fs::path& model) {
    const auto& chosen = kavel::app::WhisperCpuCode::load();
    const fs::path other = chosen.file().parent_path() / ("libggml-cpu-" + kind + ".so");
    const auto hold = [](const fs::path& file) {
        static std::map<fs::path, void*> held;
        void*& handle = held[file];
        if (!handle) handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error("cannot load " + file.string() + ": " + dlerror());
    };
    hold(chosen.file());
    hold(other);
    ggml_backend_reg_t chosenRegistration = ggml_backend_reg_by_name("CPU");
    ggml_backend_unload(chosenRegistration);
    ggml_backend_reg_t registration = ggml_backend_load(other.c_str());
    std::unique_ptr<DirectContext> context;
    std::string failure;
    try {
        if (!registration) throw std::runtime_error("GGML does not load " + other.string());
        context = std::make_unique<DirectContext>(WhisperApi{}, model);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (registration) ggml_backend_unload(registration);
    ggml_backend_register(chosenRegistration);
    if (!context) throw std::runtime_error(failure);
    return context;
}

struct CpuCodeSides {
    DirectContext chosen;
    std::unique_ptr<DirectContext> portable;
    std::unique_ptr<DirectContext> native;
    explicit CpuCodeSides(const WhisperApi* nativeBuild)
        : chosen(WhisperApi{}, Models::shared().directory / (f16Model + ".bin")),
          portable(contextOnCpuCode("haswell", Models::shared().directory / (f16Model + ".bin"))) {
        if (nativeBuild)
            native = std::make_unique<DirectContext>(*nativeBuild, Models::shared().directory / (f16Model + ".bin"));
    }
};

void CpuCode(benchmark::State& state) {
#if !defined(__x86_64__)
    state.SkipWithError("the AVX2 code is x86-64's");
    return;
#endif
    std::string reason;
    const WhisperApi* nativeBuild = WhisperApi::native(reason);
    const int cores = static_cast<int>(state.range(1));
    testsupport::PinnedToCores pinned(cores);
    if (pinned.count() < cores) {
        state.SkipWithError("this process may use fewer cores");
        return;
    }
    auto& sides = current<CpuCodeSides>("cpu code " + std::to_string(cores),
                                        [&] { return std::make_shared<CpuCodeSides>(nativeBuild); });
    const auto signal = voiceLikeSignal(static_cast<std::size_t>(state.range(0)) * TemporaryWav::sampleRate);
    const fs::path folder = Models::shared().folder.path();
    DirectContext* contexts[3] = {&sides.chosen, sides.portable.get(), sides.native.get()};
    const int count = sides.native ? 3 : 2;
    Runs seconds[3], versusNative, versusPortable;
    std::string texts[3];
    int first = 0;
    for (auto _ : state) {
        double took[3] = {};
        for (int step = 0; step < count; ++step) {
            const int side = (first + step) % count;
            const auto start = Clock::now();
            texts[side] = contexts[side]->releaseToText(folder, signal);
            took[side] = secondsOf(start);
            seconds[side].values.push_back(took[side]);
        }
        first = (first + 1) % count;
        versusPortable.values.push_back(took[0] / took[1]);
        if (sides.native) versusNative.values.push_back(took[0] / took[2]);
    }
    if (texts[0].empty() || texts[0] != texts[1] || (sides.native && texts[0] != texts[2]))
        state.SkipWithError("the sides disagree");
    seconds[0].report(state, "chosen_s");
    seconds[1].report(state, "portable_s");
    seconds[2].report(state, "native_s");
    versusPortable.report(state, "chosen_vs_portable");
    versusNative.report(state, "chosen_vs_native");
    const auto& chosen = kavel::app::WhisperCpuCode::load();
    const bool avx512 = std::ranges::count(chosen.features(), "AVX512") > 0;
    state.counters["avx512"] = avx512 ? 1 : 0;
    state.counters["threads"] = sides.chosen.parameters.n_threads;
    state.SetLabel("chosen " + chosen.kind() + (avx512 ? "" : ": no AVX-512 here, chosen_vs_portable is about 1.0") +
                   (sides.native ? "" : "; " + reason));
}
BENCHMARK(CpuCode)
    ->ArgNames({"seconds", "cores"})
    ->Args({3, 4})
    ->Args({3, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kavelbench::iterations(5));

}  // namespace

int main(int argc, char** argv) {
    whisper_log_set(quiet, nullptr);
    ggml_log_set(quiet, nullptr);
    const auto& code = kavel::app::WhisperCpuCode::load();
    Models::shared();  // before any side points the temporary folder elsewhere
    benchmark::AddCustomContext("usable_cores", std::to_string(platform::ml::usableCoreCount()));
    benchmark::AddCustomContext("offered_model", kavel::app::BackendOption::offered().model);
    benchmark::AddCustomContext("cpu_code", code.kind());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    loaded.sides.reset();
    return 0;
}
