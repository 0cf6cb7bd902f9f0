// One hour of meeting audio fed through MeetingSession's chunk path, faster than real time: a
// hand-driven microphone delivers 60 s of speech-like audio that the synthetic Parakeet models
// recognise, the 60 s rotation timer runs on a virtual clock, and each closed chunk is transcribed
// in the background while the next one is recorded. The system audio holds one minute.
//
// Counters:
//   rss_growth_mb_per_hour   resident memory after the stop minus before the start (target ≤ 64)
//   stop_overhead_share      the stop's time (stop() and storing the meeting) outside recognition
//                            and language-model calls, as a share of the whole (target ≤ 0.05);
//                            both parts are measured in the same run
//   audio_seconds_per_second meeting audio handled per wall-clock second (faster than real time: > 1)
// The smoke run (KAVEL_BENCHMARK_SMOKE) records five minutes instead of the hour.
#include "KavelCore/DictationStore.h"
#include "KavelNativeApp/Meetings/MeetingSession.h"
#include "LoadedRuntime.h"
#include "MeetingsTestSupport.h"
#include "RuntimeFixture.h"
#include "TestSupport/VirtualClockExecutor.h"

#include "../BenchmarkSmoke.h"

#include <unistd.h>
#include <chrono>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Adds up the time spent inside the runtime's calls.
class TimedTranscriber final : public kavel::app::MeetingTranscriber {
public:
    explicit TimedTranscriber(std::shared_ptr<kavel::app::MeetingTranscriber> inner) : inner_(std::move(inner)) {}
    template <typename F>
    auto timed(F call) -> decltype(call()) {
        const auto start = Clock::now();
        auto result = call();
        seconds = seconds + secondsSince(start);
        return result;
    }
    std::shared_ptr<brenvo::VadManager> vadManager() override { return inner_->vadManager(); }
    kavel::app::SpeechTranscriptionResult transcribeChunk(const std::filesystem::path& file) override {
        return timed([&] { return inner_->transcribeChunk(file); });
    }
    kavel::app::SpeechTranscriptionResult transcribeWhole(const std::filesystem::path& file) override {
        return timed([&] { return inner_->transcribeWhole(file); });
    }
    std::optional<std::vector<brenvo::TimedSpeakerSegment>> diarize(const std::filesystem::path& file) override {
        return timed([&] { return inner_->diarize(file); });
    }
    std::atomic<double> seconds{0};

private:
    std::shared_ptr<kavel::app::MeetingTranscriber> inner_;
};

void MeetingHourThroughTheChunkPath(benchmark::State& state) {
    kavel::app::testing::RuntimeEnvironment runtime(kavel::app::testing::Detector::none);
    auto coordinator = kavel::app::testing::loadedParakeetCoordinator();
    testsupport::FakeLanguageModelServer server;
    server.reply("/v1/chat/completions", {.body = R"({"choices":[{"message":{"content":"Long Meeting"}}]})"});
    server.reply("/v1/responses", {.body = R"({"output_text":"## Meeting Summary\nLong."})"});
    const auto summaries = std::make_shared<kavel::app::MeetingSummaryClient>(kavel::app::testing::clientFor(server));
    kavel::DictationStore store(runtime.temporaryRoot() / "kavel.db");
    store.migrateIfNeeded();
    const std::vector<float> minute = kavel::app::testing::parakeetAudio({10, 12, 13, 20, 12}, 60 * 16000);
    const int minutes = static_cast<int>(state.range(0));

    for (auto _ : state) {
        auto main = std::make_shared<testsupport::VirtualClockExecutor>();
        auto transcriber = std::make_shared<TimedTranscriber>(kavel::app::makeCoordinatorMeetingTranscriber(
            coordinator, {.backend = "brenvoaudio",
                          .model = "BrenvoInference/parakeet-tdt-0.6b-v2-coreml",
                          .multilingual = false,
                          .customWords = {}}));
        kavel::app::MeetingSession::Services services{
            .transcriber = transcriber, .summaryClient = summaries, .mainExecutor = main};
        const auto [mic, system] = kavel::app::testing::useFakeRecorders(services);
        kavel::app::AppConfig config;
        config.openAIAPIKey = "sk-benchmark";
        const kavel::app::BackendOption parakeet{.backend = "brenvoaudio",
                                                 .model = "BrenvoInference/parakeet-tdt-0.6b-v2-coreml"};
        kavel::app::MeetingSession session("Meeting", std::nullopt, parakeet, config, std::move(services));
        const double residentBefore = residentMegabytes();
        const auto started = Clock::now();
        session.start();
        while (main->pendingCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        system->deliver(minute);
        for (int m = 0; m < minutes; ++m) {
            mic->deliver(minute);
            if (m + 1 < minutes) main->advance(60);
        }
        const auto stopStarted = Clock::now();
        const double modelBefore = transcriber->seconds;
        const auto result = session.stop();
        store.insertMeeting(result.title, result.calendarEventID, result.startTime, result.endTime,
                            result.rawTranscript, result.formattedNotes, result.micAudioPath, result.systemAudioPath);
        const double stopSeconds = secondsSince(stopStarted);
        const double modelSeconds = transcriber->seconds - modelBefore;
        // The language-model part of the stop, measured alone on the same transcript.
        const auto languageModelStarted = Clock::now();
        const auto title = summaries->generateTitle(result.rawTranscript, config);
        summaries->summarize(result.rawTranscript, title.value_or("Meeting"), config);
        const double languageModelSeconds = secondsSince(languageModelStarted);
        const double total = secondsSince(started);

        state.counters["rss_growth_mb_per_hour"] = (residentMegabytes() - residentBefore) * 60.0 / minutes;
        state.counters["stop_overhead_share"] =
            std::max(0.0, stopSeconds - modelSeconds - languageModelSeconds) / stopSeconds;
        state.counters["audio_seconds_per_second"] = minutes * 60.0 / total;
    }
}

BENCHMARK(MeetingHourThroughTheChunkPath)
    ->Arg(kavelbench::smokeRun() ? 5 : 60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
