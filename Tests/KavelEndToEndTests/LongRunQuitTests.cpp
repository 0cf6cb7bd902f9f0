// A quit of the real program that has dictated many times, when idle and in the middle of a
// dictation's recognition. Idle, the teardown after the orderly shutdown has nothing to wait for:
// the program ends with 0 without its deadline and prints nothing after the shutdown's last line.
// During a recognition, the engine's shutdown aborts it at its next step (a pass of whisper.cpp's
// encoder is not interrupted), and the program ends with 0 after its orderly shutdown. The time a
// quit takes is printed; the verdict is the mechanism, not the clock. A quit during a recognition
// made of many short steps shows that the abort, not the recognition's end, ends it.
#include "EndToEndSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace {

using namespace endtoend;

constexpr int dictationCount = 30;
const std::string quitsLastLine = "[kavel-native] shutdown complete\n";
const std::string deadlineNotice = "the speech engine is still busy; ending without waiting for it";
// What the teardown deadline leaves when the engine is idle and the teardown is only slow (a loaded
// machine): the one line that may follow the shutdown's last.
const std::string slowTeardownNotice = "[kavel-native] the teardown is slow; ending without waiting for it\n";
const std::string dictationEnd = "[kavel-native] dictation timing: ";

enum class When { idle, duringADictation };

struct WhenCase {
    When when;
    const char* name;
};

class QuitAfterManyDictations : public testing::TestWithParam<WhenCase> {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !std::getenv("KAVEL_TEST_PULSE") || !fs::exists("/usr/bin/xdotool"))
            GTEST_SKIP() << "needs the test X server and PulseAudio (scripts/with-services)";
    }
};

TEST_P(QuitAfterManyDictations, EndsWithoutTheTeardownDeadline) {
    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false,
                               "dictation_hotkey": {"keyCode": 58, "label": "Left Option"}})");
    const fs::path models = program.home() / ".cache/kavel/models";
    fs::create_directories(models);
    testsupport::writeTinyWhisperModel(models / offeredModelFile);
    testsupport::FakeModelHub hub;  // serves nothing: the detector and diarizer loads fail at once
    auto environment = program.environment(hub);
    const fs::path appLog = root / "kavel.log";
    BackgroundProcess app(KAVEL_APP, {}, environment, appLog);
    const auto logged = [&](const std::string& line) { return occurrences(readAll(appLog), line); };
    ASSERT_TRUE(eventually([&] { return logged("[kavel-native] Diarization load failed") > 0; }, 120))
        << readAll(appLog);
    ASSERT_TRUE(eventually([&] { return logged("[whisper.cpp] model ready") > 0; }, 120)) << readAll(appLog);

    // A hold of about 1.3 s of recording: the tiny model hears " Hello" in a second or more.
    const auto record = [&] {
        const bool recording = pressUntilRecording("Alt_L", appLog);
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        EXPECT_EQ(xdotool({"keyup", "Alt_L"}).status, 0);
        return recording;
    };
    // How many dictations have ended, with a text or without one: on a busy machine the microphone
    // may deliver nothing yet in a hold this short.
    const auto ended = [&] {
        return logged(dictationEnd) + logged("[kavel-native] stop without audio samples\n") +
               logged("[kavel-native] discarded short recording\n") + logged("[kavel-native] transcription failed: ");
    };
    for (int made = 0; made < dictationCount; ++made) {
        ASSERT_TRUE(record()) << "dictation " << made << "\n" << readAll(appLog);
        ASSERT_TRUE(eventually([&] { return ended() > static_cast<size_t>(made); }, 60)) << "dictation " << made << "\n"
                                                                                         << readAll(appLog);
    }
    if (GetParam().when == When::duringADictation) {
        // A hold whose audio goes to the recogniser (one the microphone gave nothing is made again).
        const auto recognitions = [&] { return logged("[kavel-native] transcribing with whisper.cpp"); };
        const size_t before = recognitions();
        ASSERT_TRUE(eventually(
            [&] {
                const size_t endedBefore = ended();
                if (!record()) return false;
                return eventually([&] { return recognitions() > before || ended() > endedBefore; }, 20) &&
                       recognitions() > before;
            },
            120))
            << readAll(appLog);
    }

    const auto quitAt = std::chrono::steady_clock::now();
    app.signal(SIGTERM);
    const auto status = app.exited(30);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - quitAt).count();
    std::cout << "[quit] " << GetParam().name << " after " << dictationCount << " dictations: ended " << took
              << " s after the quit\n";
    const std::string log = readAll(appLog);
    ASSERT_TRUE(status.has_value()) << "still running 30 s after the quit\n" << log;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log;
    EXPECT_THAT(log, testing::HasSubstr(quitsLastLine));
    if (GetParam().when == When::idle) {
        // Nothing ran, so nothing of the engine comes after the shutdown's last line.
        const size_t lastAt = log.rfind(quitsLastLine);
        ASSERT_NE(lastAt, std::string::npos) << log;
        const std::string afterLast = log.substr(lastAt + quitsLastLine.size());
        EXPECT_TRUE(afterLast.empty() || afterLast == slowTeardownNotice) << log;
        EXPECT_THAT(log, testing::Not(testing::HasSubstr(deadlineNotice)));
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, QuitAfterManyDictations,
                         testing::Values(WhenCase{When::idle, "Idle"},
                                         WhenCase{When::duringADictation, "DuringADictation"}),
                         [](const testing::TestParamInfo<WhenCase>& info) { return std::string(info.param.name); });

// A quit while the tiny model recognises a long hold in many windows, 100 ms apart: each step is a
// short encoder pass or decoder step followed by whisper.cpp's abort check, and together they take
// many times the teardown's limit. The quit ends the recognition at its next check, so the teardown
// ends in time and nothing of the engine follows the shutdown's last line; a recognition that went
// on would leave the deadline's line after it.
class QuitDuringALongRecognition : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !std::getenv("KAVEL_TEST_PULSE") || !fs::exists("/usr/bin/xdotool"))
            GTEST_SKIP() << "needs the test X server and PulseAudio (scripts/with-services)";
    }
    static constexpr int holdSeconds = 10;
};

TEST_F(QuitDuringALongRecognition, EndsItAtTheNextStepAndPrintsNothingAfterTheShutdown) {
    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false,
                               "dictation_hotkey": {"keyCode": 58, "label": "Left Option"}})");
    const fs::path models = program.home() / ".cache/kavel/models";
    fs::create_directories(models);
    testsupport::writeWhisperModel(models / offeredModelFile,
                                   testsupport::WhisperModelShape::tiny().windowAfterWindow(5));
    testsupport::FakeModelHub hub;  // serves nothing: the detector and diarizer loads fail at once
    auto environment = program.environment(hub);
    const fs::path appLog = root / "kavel.log";
    BackgroundProcess app(KAVEL_APP, {}, environment, appLog);
    const auto logged = [&](const std::string& line) { return occurrences(readAll(appLog), line); };
    ASSERT_TRUE(eventually([&] { return logged("[kavel-native] Diarization load failed") > 0; }, 120))
        << readAll(appLog);
    ASSERT_TRUE(eventually([&] { return logged("[whisper.cpp] model ready") > 0; }, 120)) << readAll(appLog);

    // A long hold, whose audio goes to the recogniser (one the microphone gave nothing is made again).
    const auto recognitions = [&] { return logged("[kavel-native] transcribing with whisper.cpp"); };
    const auto ended = [&] {
        return logged(dictationEnd) + logged("[kavel-native] stop without audio samples\n") +
               logged("[kavel-native] discarded short recording\n") + logged("[kavel-native] transcription failed: ");
    };
    ASSERT_TRUE(eventually(
        [&] {
            const size_t endedBefore = ended();
            if (!pressUntilRecording("Alt_L", appLog)) return false;
            std::this_thread::sleep_for(std::chrono::seconds(holdSeconds));
            EXPECT_EQ(xdotool({"keyup", "Alt_L"}).status, 0);
            return eventually([&] { return recognitions() > 0 || ended() > endedBefore; }, 20) && recognitions() > 0;
        },
        120))
        << readAll(appLog);

    const auto quitAt = std::chrono::steady_clock::now();
    app.signal(SIGTERM);
    const auto status = app.exited(30);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - quitAt).count();
    std::cout << "[quit] during the recognition of a " << holdSeconds << " s hold: ended " << took
              << " s after the quit\n";
    const std::string log = readAll(appLog);
    ASSERT_TRUE(status.has_value()) << "still running 30 s after the quit\n" << log;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log;
    const size_t lastAt = log.rfind(quitsLastLine);
    ASSERT_NE(lastAt, std::string::npos) << log;
    const std::string afterLast = log.substr(lastAt + quitsLastLine.size());
    EXPECT_TRUE(afterLast.empty() || afterLast == slowTeardownNotice) << log;
    EXPECT_THAT(log, testing::Not(testing::HasSubstr(deadlineNotice)));
}

}  // namespace
