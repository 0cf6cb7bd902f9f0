// The desktop program's resident memory (VmRSS) over meetings in one process, the real program as a
// process under the test X server and PulseAudio (scripts/with-services), against a loopback hub.
//
// ThreeMeetingsInOneProcess: a returning user with the tiny whisper model on disk records three
// meetings of 5 minutes one after the other (the test hook's SIGUSR1 starts and stops each), with
// the test microphone's speech loop on the microphone and espeak-ng speech played to the speakers
// (the null sink whose monitor is the system audio). The memory is read once each meeting is
// stored and the program is idle again (its completion notice gone). Counters: ready_MB (before the first meeting),
// after_meeting_1_MB … after_meeting_3_MB, first_meeting_MB (after the first minus ready) and
// later_meetings_MB (after the third minus after the first; target ≤ 20, the label says whether
// it is met).
//
// KAVEL_BENCHMARK_SMOKE: meetings of 10 s. KAVEL_MEETING_SECONDS sets another length.
#include "../BenchmarkSmoke.h"
#include "ResidentProgram.h"
#include "TestSupport/AudioFixtures.h"

#include <benchmark/benchmark.h>

#include <iostream>

namespace {

using namespace residentmemory;

constexpr double targetMegabytes = 20;

int meetingSeconds() {
    if (const char* given = std::getenv("KAVEL_MEETING_SECONDS")) return std::max(1, std::atoi(given));
    return kavelbench::smokeRun() ? 10 : 300;
}

/// Speech of another voice for the speakers, about 6 s a sentence, repeated to last `seconds`.
fs::path speakersSpeech(const fs::path& folder, int seconds) {
    const fs::path sentence = testsupport::makeSpeech(
        folder, "call", "The other side of the call answers every question and asks a new one.", {.sampleRate = 16000});
    const fs::path whole = folder / "call-long.wav";
    const auto made = testsupport::runProcess(
        "/usr/bin/sox", {sentence.string(), whole.string(), "pad", "0", "1", "repeat", std::to_string(seconds / 4)});
    if (made.status != 0) throw std::runtime_error("sox: " + made.standardError);
    return whole;
}

void ThreeMeetingsInOneProcess(benchmark::State& state) {
    if (!servicesUp(state)) return;
    const int seconds = meetingSeconds();
    for (auto _ : state) {
        testsupport::TemporaryDirectory root;
        testsupport::FakeModelHub hub;
        // No language-model keys: the notes are the raw transcript and nothing leaves the machine.
        RunningProgram running(root.path(), hub, {"KAVEL_TEST_HOOKS=1", "OPENAI_API_KEY=", "OPENROUTER_API_KEY="});
        const fs::path models = running.program.home() / ".cache/kavel/models";
        fs::create_directories(models);
        testsupport::writeTinyWhisperModel(models / offeredModelFile);
        const fs::path speech = speakersSpeech(root.path(), seconds);
        if (!running.start()) {
            state.SkipWithError(("the program did not get ready: " + readAll(running.log)).c_str());
            return;
        }
        const auto storedMeetings = [&] {
            const auto listed = running.program.cli({"meetings", "list"});
            return listed.status == 0 ? nlohmann::json::parse(listed.standardOutput)["data"].size() : size_t{0};
        };
        const auto startedMeetings = [&] {
            return running.countOf("[meeting] started") + running.countOf("[meeting] VAD not available");
        };
        std::this_thread::sleep_for(std::chrono::seconds(5));  // idle: the last reports and redraws are done
        state.counters["ready_MB"] = residentKilobytes(running.app->pid()) / 1024;
        std::vector<double> resident;
        for (size_t meeting = 1; meeting <= 3; ++meeting) {
            running.app->signal(SIGUSR1);
            if (!eventually([&] { return startedMeetings() == meeting; }, 60)) {
                state.SkipWithError(("meeting " + std::to_string(meeting) + " did not start").c_str());
                return;
            }
            {
                BackgroundProcess speakers("/usr/bin/paplay", {speech.string()}, {}, root / "paplay.log");
                std::this_thread::sleep_for(std::chrono::seconds(seconds));
                running.app->signal(SIGUSR1);
            }
            if (!eventually([&] { return storedMeetings() == meeting; }, 900)) {
                state.SkipWithError(("meeting " + std::to_string(meeting) + " was not stored").c_str());
                return;
            }
            // Idle again: the completion notice (15 s on screen) has gone and the last redraws are done.
            eventually([] { return xdotool({"search", "--name", "Transcription complete"}).status == 0; }, 10);
            eventually([] { return xdotool({"search", "--name", "Transcription complete"}).status != 0; }, 60);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            resident.push_back(residentKilobytes(running.app->pid()));
            state.counters["after_meeting_" + std::to_string(meeting) + "_MB"] = resident.back() / 1024;
        }
        const double later = (resident[2] - resident[0]) / 1024;
        state.counters["first_meeting_MB"] = resident[0] / 1024 - state.counters["ready_MB"];
        state.counters["later_meetings_MB"] = later;
        state.counters["meeting_seconds"] = seconds;
        state.counters["system_audio_transcribed"] =
            static_cast<double>(running.countOf("[meeting] transcribing system audio (batch)"));
        state.SetLabel(std::string(later <= targetMegabytes ? "target met" : "target missed") +
                       ": after the third meeting within 20 MB of after the first");
    }
}

}  // namespace

BENCHMARK(ThreeMeetingsInOneProcess)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
