// The transcription runtime's own cost, as shares of the recognition it wraps, on synthetic Parakeet
// models of the real sizes (realistic compute) run through the model runtime.
//
// DictationPostProcessing: filler filter + custom words (500 entries) + transcript formatter over a
//   200-word transcript (200 word-piece segments), per dictation. Baseline in the same run: the
//   Parakeet recognition of the same 60 s of audio (best of three). Counter share = post-processing
//   / recognition (target: at most 0.01).
// MeetingChunkService: one 60 s meeting chunk through transcribeMeetingChunk (detector gate, WAV
//   routing, Parakeet, clean-up). Baseline in the same run: the engine calls alone on the same file
//   and the same loaded models (VadManager::process + the Parakeet recogniser's transcribe). The
//   model predictions of each run are timed where they run (the model runtime's prediction tally),
//   so each side's time outside its predictions comes from one and the same run, free of the
//   predictions' own swings. Counter outside_share = (service outside − engine outside) / service
//   (target: at most 0.03): the time the runtime adds around the engine; outside_share_cpu is the
//   same in CPU seconds (the process's, less the predictions' threads'), which also counts the
//   process's other threads. Best of the runs, in alternating order. The engine's own overhead
//   beside its predictions is measured by ParakeetBenchmark.
// Both run with one intra-op thread (OMP_NUM_THREADS=1, OPENBLAS_NUM_THREADS=1 unless set).
// The smoke run (KAVEL_BENCHMARK_SMOKE) takes 10 s of audio and runs each side once.
#include "BrenvoAudio/ASR/AsrManager.h"
#include "KavelNativeApp/Runtime/CustomWordMatcher.h"
#include "KavelNativeApp/Runtime/FillerWordFilter.h"
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "KavelNativeApp/Runtime/TranscriptFormatter.h"
#include "KavelNativeApp/Runtime/TranscriptionCoordinator.h"
#include "Platform/ML/PredictionTally.h"
#include "TestSupport/Diarization/DiarizationTestModels.h"
#include "TestSupport/Parakeet/ParakeetTestModels.h"
#include "TestSupport/TemporaryDirectory.h"

#include "../BenchmarkSmoke.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A minute of audio; 10 s in the smoke run.
const std::size_t audioSamples = (kavelbench::smokeRun() ? 10 : 60) * 16000;

double secondsOf(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Setup {
    testsupport::TemporaryDirectory home;
    fs::path modelFolder;
    fs::path minute;  // 60 s of token-encoded audio as a WAV file (10 s in the smoke run)
    std::optional<kavel::app::TranscriptionCoordinator> coordinator;
    const kavel::app::BackendOption option{.backend = "brenvoaudio", .model = "parakeet-tdt-0.6b-v3"};
};

Setup& setup() {
    static Setup* instance = [] {
        setenv("OMP_NUM_THREADS", "1", 0);
        setenv("OPENBLAS_NUM_THREADS", "1", 0);
        auto* s = new Setup();
        setenv("HOME", s->home.path().c_str(), 1);
        setenv("TMPDIR", s->home.path().c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
        const fs::path models = s->home / "Library/Application Support/BrenvoAudio/Models";
        testsupport::ParakeetModelOptions options;
        options.realisticCompute = true;
        s->modelFolder = testsupport::writeParakeetRepository(
            models / std::string(brenvo::repository(brenvo::AsrModelVersion::v3).folderName()), options);
        testsupport::writeCompiledModel(models / "silero-vad-coreml", testsupport::energyVadModel());
        std::vector<testsupport::TokenEvent> events;
        const long frames = static_cast<long>(audioSamples / 1280);  // 0.08 s encoder frames
        for (long frame = 2; frame < frames - 10; frame += 4)
            events.push_back({.frame = frame, .token = static_cast<int>(10 + frame % 200)});
        const auto samples = testsupport::tokenAudio(audioSamples, events);
        s->minute = s->home / "minute.wav";
        const auto bytes = kavel::app::TemporaryWav::encode(samples);
        std::ofstream(s->minute, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        s->coordinator.emplace();
        s->coordinator->preload(s->option);  // the diarizer's load fails (no models): only logged
        return s;
    }();
    return *instance;
}

std::string transcriptOf200Words(std::vector<kavel::app::SpeechSegment>& segments) {
    const char* words[] = {"the",  "meeting", "um",   "numbers", "quarter", "you",  "know,", "revenue",
                           "grew", "cavel",   "team", "plan",    "uh",      "next", "steps", "month"};
    std::string text;
    for (int i = 0; i < 200; ++i) {
        const std::string word = words[i % 16];
        text += (i ? " " : "") + word;
        segments.push_back({i * 0.3, i * 0.3 + 0.25, " " + word, true});
    }
    return text;
}

std::vector<kavel::app::CustomWord> fiveHundredCustomWords() {
    std::mt19937 random(7);
    std::vector<kavel::app::CustomWord> words;
    for (int i = 0; i < 500; ++i) {
        std::string word;
        const int length = 4 + static_cast<int>(random() % 6);
        for (int c = 0; c < length; ++c) word += static_cast<char>('a' + random() % 26);
        words.push_back(
            kavel::app::CustomWord::make(word, i % 2 ? std::optional<std::string>("X" + word) : std::nullopt));
    }
    words.push_back(kavel::app::CustomWord::make("cavel", "Kavel"));
    return words;
}

void DictationPostProcessing(benchmark::State& state) {
    Setup& s = setup();
    brenvo::AsrManager asr(brenvo::ASRConfig::defaultConfig());
    asr.initialize(brenvo::AsrModels::load(s.modelFolder, std::nullopt, brenvo::AsrModelVersion::v3));
    double recognition = 1e300;
    for (int run = 0; run < (kavelbench::smokeRun() ? 1 : 3); ++run) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(asr.transcribe(s.minute, brenvo::AudioSource::system));
        recognition = std::min(recognition, secondsOf(start));
    }
    std::vector<kavel::app::SpeechSegment> segments;
    const std::string text = transcriptOf200Words(segments);
    const auto customWords = fiveHundredCustomWords();
    const auto meetingStart = std::chrono::system_clock::now();

    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string cleaned =
            kavel::app::CustomWordMatcher::apply(kavel::app::FillerWordFilter::apply(text), customWords);
        benchmark::DoNotOptimize(cleaned);
        benchmark::DoNotOptimize(kavel::app::TranscriptFormatter::merge(segments, {}, std::nullopt, meetingStart));
        total += secondsOf(start);
    }
    const double perDictation = total / static_cast<double>(state.iterations());
    state.counters["recognition_s"] = recognition;
    state.counters["post_processing_s"] = perDictation;
    state.counters["share"] = perDictation / recognition;
}
BENCHMARK(DictationPostProcessing)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(20));

// The best of the runs of one side: whole time, and time outside the model predictions.
struct SideTimes {
    double seconds = 1e300, cpuSeconds = 1e300, outside = 1e300, outsideCpu = 1e300;

    template <typename Work>
    void run(Work work) {
        platform::ml::PredictionTally::start();
        const auto start = Clock::now();
        const double cpu = processCpuSeconds();
        work();
        const double cpuSpent = processCpuSeconds() - cpu;
        const double spent = secondsOf(start);
        double predictions = 0, predictionsCpu = 0;
        for (const auto& [model, totals] : platform::ml::PredictionTally::stop()) {
            predictions += totals.seconds;
            predictionsCpu += totals.threadCPUSeconds;
        }
        seconds = std::min(seconds, spent);
        cpuSeconds = std::min(cpuSeconds, cpuSpent);
        outside = std::min(outside, spent - predictions);
        outsideCpu = std::min(outsideCpu, cpuSpent - predictionsCpu);
    }
};

void MeetingChunkService(benchmark::State& state) {
    Setup& s = setup();
    const auto vad = s.coordinator->getVadManager();
    SideTimes service, engine;
    const auto runService = [&] {
        service.run(
            [&] { benchmark::DoNotOptimize(s.coordinator->transcribeMeetingChunk(s.minute, s.option, false, {})); });
    };
    const auto runEngine = [&] {
        engine.run([&] {
            benchmark::DoNotOptimize(vad->process(s.minute));
            // The same loaded recogniser the service uses, so both sides run on the same models.
            benchmark::DoNotOptimize(s.coordinator->brenvoTranscriber().transcribe(s.minute));
        });
    };
    bool serviceFirst = true;
    for (auto _ : state) {
        // Alternating the order keeps warm caches from favouring one side.
        if (serviceFirst) {
            runService();
            runEngine();
        } else {
            runEngine();
            runService();
        }
        serviceFirst = !serviceFirst;
    }
    state.counters["service_s"] = service.seconds;
    state.counters["engine_s"] = engine.seconds;
    state.counters["service_outside_s"] = service.outside;
    state.counters["engine_outside_s"] = engine.outside;
    state.counters["outside_share"] = (service.outside - engine.outside) / service.seconds;
    state.counters["outside_share_cpu"] = (service.outsideCpu - engine.outsideCpu) / service.cpuSeconds;
}
BENCHMARK(MeetingChunkService)->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(3));

}  // namespace

BENCHMARK_MAIN();
