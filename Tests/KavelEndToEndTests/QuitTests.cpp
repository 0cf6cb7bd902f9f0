// Quitting the real program while it sets up: SIGTERM and the tray menu's Quit (clicked in the
// test tray host through XTest) while the offered model downloads from a slow or a stalled
// loopback hub. The process ends within 2 s, the partial download is gone, and the next start
// runs; a start made while the running program quits runs once that one has ended.
#include "EndToEndSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace {

using namespace endtoend;

enum class HubSpeed { slow, stalled };
enum class QuitBy { signal, trayMenu };

struct QuitCase {
    HubSpeed hub;
    QuitBy quit;
    const char* name;
};

constexpr double quitLimitSeconds = 2.0;

fs::path modelsFolder(const ProgramHome& program) {
    return program.home() / ".cache/kavel/models";
}

/// The partial files of downloads in the models folder, with their sizes.
std::vector<std::pair<fs::path, std::uintmax_t>> partialDownloads(const ProgramHome& program) {
    std::vector<std::pair<fs::path, std::uintmax_t>> found;
    std::error_code error;
    for (fs::directory_iterator entry(modelsFolder(program), error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().extension() != ".download") continue;
        std::error_code sizeError;
        found.emplace_back(entry->path(), fs::file_size(entry->path(), sizeError));
    }
    return found;
}

std::uintmax_t downloadedBytes(const ProgramHome& program) {
    std::uintmax_t bytes = 0;
    for (const auto& [path, size] : partialDownloads(program)) bytes += size;
    return bytes;
}

/// The offered model's file on the hub, slowed (about 1 MB/s) or stalled after half of it.
void slowDown(testsupport::FakeModelHub& hub, HubSpeed speed) {
    const std::string path = testsupport::FakeModelHub::filePath(whisperRepository, offeredModelFile);
    if (speed == HubSpeed::slow)
        hub.throttle(path, 1'000'000);
    else
        hub.stall(path);
}

/// Waits until the download has got far enough: a second of a slow one, or the stall.
bool downloadUnderWay(const ProgramHome& program, HubSpeed speed, std::uintmax_t fileSize) {
    if (speed == HubSpeed::stalled) return eventually([&] { return downloadedBytes(program) >= fileSize / 2; }, 60);
    return eventually([&] { return downloadedBytes(program) >= 1'000'000; }, 60);
}

/// Right-clicks the program's icon in the tray host and clicks the menu's last item, "Quit". The
/// time of the click, or none when the menu did not open.
std::optional<std::chrono::steady_clock::time_point> chooseQuitInTrayMenu(pid_t pid) {
    std::vector<ScreenRect> icons;
    if (!eventually([&] { return (icons = trayIconWindowsOf("Kavel")).size() == 1; }, 30)) return std::nullopt;
    // The menu is the process's one visible window of a menu's shape (no other window is open).
    const auto menu = [&]() -> std::optional<ScreenRect> {
        const auto found = xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}).standardOutput;
        for (size_t at = 0; at < found.size();) {
            const size_t end = std::min(found.find('\n', at), found.size());
            const ScreenRect window = windowGeometry(found.substr(at, end - at));
            at = end + 1;
            if (window.height >= 100 && window.width >= 80 && window.width < 600) return window;
        }
        return std::nullopt;
    };
    std::optional<ScreenRect> opened;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
        xdotool({"mousemove", std::to_string(icons[0].centreX()), std::to_string(icons[0].centreY()), "click", "3"});
        eventually([&] { return (opened = menu()).has_value(); }, 3);
    }
    if (!opened) return std::nullopt;
    // Let the menu settle (it is rebuilt as it opens), then point at its last row and click.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (const auto settled = menu()) opened = settled;
    xdotool({"mousemove", std::to_string(opened->centreX()), std::to_string(opened->y + opened->height - 12)});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto clicked = std::chrono::steady_clock::now();
    xdotool({"click", "1"});
    return clicked;
}

class QuitDuringTheDownload : public testing::TestWithParam<QuitCase> {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !fs::exists("/usr/bin/xdotool"))
            GTEST_SKIP() << "needs the test X server (scripts/with-services)";
        if (GetParam().quit == QuitBy::trayMenu) KAVEL_REQUIRE_TRAY_HOST();
    }
};

// Onboarding done, no model on disk: the warm-up at start downloads it. The quit comes in the
// middle of that download.
TEST_P(QuitDuringTheDownload, EndsWithinTwoSecondsLeavesNoPartialFileAndTheNextStartShowsItsWindow) {
    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false})");
    testsupport::FakeModelHub hub;
    serveOfferedWhisperModel(hub, root / "whisper");
    slowDown(hub, GetParam().hub);
    const std::uintmax_t fileSize = fs::file_size(root / "whisper" / offeredModelFile);
    auto environment = program.environment(hub);
    environment.push_back("QT_QUICK_BACKEND=software");
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");  // ended by a signal, as in the meeting test

    const fs::path firstLog = root / "first.log";
    BackgroundProcess first(KAVEL_APP, {}, environment, firstLog);
    ASSERT_TRUE(first.running());
    ASSERT_TRUE(downloadUnderWay(program, GetParam().hub, fileSize)) << readAll(firstLog);

    std::chrono::steady_clock::time_point quitAt;
    if (GetParam().quit == QuitBy::signal) {
        quitAt = std::chrono::steady_clock::now();
        first.signal(SIGTERM);
    } else {
        const auto clicked = chooseQuitInTrayMenu(first.pid());
        ASSERT_TRUE(clicked.has_value())
            << "the tray menu did not open (tray icons: " << trayIconsOf("Kavel") << ")\n"
            << xdotool({"search", "--onlyvisible", "--pid", std::to_string(first.pid())}).standardOutput
            << readAll(firstLog);
        quitAt = *clicked;
    }
    const auto status = first.exited(30);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - quitAt).count();
    std::cout << "[quit] " << GetParam().name << ": ended " << took << " s after the quit\n";
    ASSERT_TRUE(status.has_value()) << "still running 30 s after the quit\n" << readAll(firstLog);
    EXPECT_LT(took, quitLimitSeconds) << readAll(firstLog);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << readAll(firstLog);
    EXPECT_THAT(readAll(firstLog), testing::HasSubstr("[kavel-native] shutdown complete\n"));
    EXPECT_THAT(partialDownloads(program), testing::IsEmpty());
    EXPECT_FALSE(fs::exists(modelsFolder(program) / offeredModelFile));

    // The next start is not blocked: it runs and shows its dashboard.
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": true})");
    const fs::path nextLog = root / "next.log";
    BackgroundProcess next(KAVEL_APP, {}, environment, nextLog);
    EXPECT_TRUE(eventually([&] { return showsWindow(next.pid(), "^Kavel$"); }, 30)) << readAll(nextLog);
    EXPECT_FALSE(next.exited(0).has_value()) << readAll(nextLog);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, QuitDuringTheDownload,
                         testing::Values(QuitCase{HubSpeed::slow, QuitBy::signal, "SlowHubSigterm"},
                                         QuitCase{HubSpeed::stalled, QuitBy::signal, "StalledHubSigterm"},
                                         QuitCase{HubSpeed::slow, QuitBy::trayMenu, "SlowHubTrayQuit"},
                                         QuitCase{HubSpeed::stalled, QuitBy::trayMenu, "StalledHubTrayQuit"}),
                         [](const testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

/// The state letter of a process in /proc ('T' while it is stopped), or 0 once it is gone.
char processState(pid_t pid) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

// The second start comes while the running program quits: once that one has done its orderly
// shutdown it is held (SIGSTOP) before it can end, so the second start surely finds it quitting.
// The running one no longer answers; the second start waits for it, says so, and runs once the
// first has ended. A first run that ends before the hold lands gave no overlap: that try is
// made again.
TEST(EndToEnd, AStartWhileTheRunningOneIsQuittingRunsOnceItHasEnded) {
    if (!std::getenv("DISPLAY") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server (scripts/with-services)";
    for (int attempt = 1;; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        testsupport::TemporaryDirectory root;
        ProgramHome program(root.path());
        testsupport::writeFile(program.support() / "config.json",
                               R"({"has_completed_onboarding": true, "open_dashboard_on_launch": true})");
        testsupport::FakeModelHub hub;
        serveOfferedWhisperModel(hub, root / "whisper");
        slowDown(hub, HubSpeed::stalled);
        const std::uintmax_t fileSize = fs::file_size(root / "whisper" / offeredModelFile);
        auto environment = program.environment(hub);
        environment.push_back("QT_QUICK_BACKEND=software");
        environment.push_back("ASAN_OPTIONS=detect_leaks=0");

        const fs::path firstLog = root / "first.log";
        BackgroundProcess first(KAVEL_APP, {}, environment, firstLog);
        const pid_t firstPid = first.pid();
        ASSERT_TRUE(eventually([&] { return showsWindow(firstPid, "^Kavel$"); }, 30)) << readAll(firstLog);
        ASSERT_TRUE(downloadUnderWay(program, HubSpeed::stalled, fileSize)) << readAll(firstLog);

        first.signal(SIGTERM);
        // Watched closely: the process ends soon after this line.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool shutDown = false;
        while (!shutDown && std::chrono::steady_clock::now() < deadline) {
            shutDown = readAll(firstLog).find("[kavel-native] shutdown complete") != std::string::npos;
            if (!shutDown) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        first.signal(SIGSTOP);
        ASSERT_TRUE(shutDown) << readAll(firstLog);
        if (!eventually([&] { return processState(firstPid) == 'T'; }, 2)) {
            ASSERT_LT(attempt, 5) << "the first run ended before it could be held, " << attempt << " times";
            continue;
        }
        const fs::path secondLog = root / "second.log";
        BackgroundProcess second(KAVEL_APP, {}, environment, secondLog);
        const bool waited =
            eventually([&] { return readAll(secondLog).find("this start waits") != std::string::npos; }, 30);
        first.signal(SIGCONT);
        EXPECT_TRUE(waited) << readAll(secondLog);
        EXPECT_TRUE(first.exited(30).has_value()) << readAll(firstLog);
        EXPECT_TRUE(eventually([&] { return showsWindow(second.pid(), "^Kavel$"); }, 30))
            << readAll(secondLog) << "--- the first run\n"
            << readAll(firstLog);
        EXPECT_FALSE(second.exited(0).has_value()) << readAll(secondLog);
        const std::string running = "[kavel-native] Kavel (process " + std::to_string(firstPid) + ")";
        EXPECT_THAT(
            readAll(secondLog),
            testing::HasSubstr(running + " did not answer (it may be quitting); this start waits 10 s for it to end\n" +
                               running + " has ended; this start goes on\n"));
        return;
    }
}

enum class Phase { modelLoad, recording, transcribing };

struct PhaseCase {
    Phase phase;
    const char* name;
};

class QuitInAPhase : public testing::TestWithParam<PhaseCase> {
protected:
    static void SetUpTestSuite() {
        // A model of small.en's real size (about 460 MB): whisper.cpp takes a while to load it
        // and to recognise a dictation with it, as with the real file.
        models_ = new testsupport::TemporaryDirectory();
        testsupport::writeWhisperModel(models_->path() / offeredModelFile,
                                       testsupport::WhisperModelShape::smallEnglish());
    }
    static void TearDownTestSuite() {
        delete models_;
        models_ = nullptr;
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !fs::exists("/usr/bin/xdotool"))
            GTEST_SKIP() << "needs the test X server (scripts/with-services)";
        if (GetParam().phase != Phase::modelLoad && !std::getenv("KAVEL_TEST_PULSE"))
            GTEST_SKIP() << "needs the test PulseAudio (scripts/with-services)";
    }
    static testsupport::TemporaryDirectory* models_;
};

testsupport::TemporaryDirectory* QuitInAPhase::models_ = nullptr;

// The model is on disk and onboarding done: the start loads the model (which cannot be
// interrupted), then a hold records, then the release hands the recording to whisper.cpp. A
// SIGTERM in each phase ends the process within 2 s; a recording's audio is dropped, as the
// orderly shutdown does with it.
TEST_P(QuitInAPhase, EndsWithinTwoSeconds) {
    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false,
                               "dictation_hotkey": {"keyCode": 58, "label": "Left Option"}})");
    fs::create_directories(modelsFolder(program));
    fs::create_hard_link(models_->path() / offeredModelFile, modelsFolder(program) / offeredModelFile);
    testsupport::FakeModelHub hub;
    auto environment = program.environment(hub);
    environment.push_back("QT_QUICK_BACKEND=software");
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    const fs::path appLog = root / "kavel.log";
    BackgroundProcess app(KAVEL_APP, {}, environment, appLog);
    const auto logged = [&](const std::string& line) { return readAll(appLog).find(line) != std::string::npos; };

    if (GetParam().phase == Phase::modelLoad) {
        ASSERT_TRUE(eventually([&] { return logged("[whisper.cpp] loading model"); }, 60)) << readAll(appLog);
    } else {
        ASSERT_TRUE(eventually([&] { return logged("[whisper.cpp] model ready"); }, 120)) << readAll(appLog);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(xdotool({"keydown", "Alt_L"}).status, 0);
        ASSERT_TRUE(eventually([&] { return logged("[kavel-native] recording start"); }, 10)) << readAll(appLog);
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        if (GetParam().phase == Phase::transcribing) {
            xdotool({"keyup", "Alt_L"});
            ASSERT_TRUE(eventually([&] { return logged("[kavel-native] transcribing with whisper.cpp"); }, 10))
                << readAll(appLog);
        }
    }
    const bool stillInPhase = GetParam().phase == Phase::modelLoad      ? !logged("[whisper.cpp] model ready")
                              : GetParam().phase == Phase::transcribing ? !logged("[kavel-native] whisper.cpp result")
                                                                        : true;
    const auto quitAt = std::chrono::steady_clock::now();
    app.signal(SIGTERM);
    const auto status = app.exited(30);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - quitAt).count();
    if (GetParam().phase == Phase::recording) xdotool({"keyup", "Alt_L"});
    std::cout << "[quit] " << GetParam().name << ": ended " << took << " s after the quit"
              << (stillInPhase ? "" : " (the phase had ended before the quit)") << "\n";
    ASSERT_TRUE(status.has_value()) << readAll(appLog);
    EXPECT_LT(took, quitLimitSeconds) << readAll(appLog);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << readAll(appLog);
    EXPECT_TRUE(logged("[kavel-native] shutdown complete\n")) << readAll(appLog);
    const auto listed = program.cli({"dictations", "list"});
    ASSERT_EQ(listed.status, 0) << listed.standardError;
    // A recording is dropped at quit; a recognition under way may still finish and be stored, once.
    EXPECT_LE(nlohmann::json::parse(listed.standardOutput)["data"].size(),
              GetParam().phase == Phase::transcribing ? 1u : 0u)
        << listed.standardOutput;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, QuitInAPhase,
                         testing::Values(PhaseCase{Phase::modelLoad, "ModelLoad"},
                                         PhaseCase{Phase::recording, "Recording"},
                                         PhaseCase{Phase::transcribing, "Transcribing"}),
                         [](const testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

}  // namespace
