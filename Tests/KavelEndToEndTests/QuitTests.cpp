// Quitting the real program while it sets up: SIGTERM and the tray menu's Quit (clicked in the
// test tray host through XTest) while the offered model downloads from a slow or a stalled
// loopback hub. The transfer is cancelled: the process ends without waiting for it, the partial
// download is gone, and the next start runs; a start made while the running program quits runs
// once that one has ended. The quit's speed (within 2 s in every phase) is measured by the
// QuitLatency benchmark; these tests check what keeps it, with bounds only a hang crosses.
#include "QuitPhases.h"
#include "TestSupport/HangBound.h"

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

/// The bytes per second of the slow hub: the whole file takes ten minutes, so the transfer is
/// still under way when the quit comes, however many tries the tray menu takes.
std::uintmax_t slowRate(std::uintmax_t fileSize) {
    return fileSize / 600 + 1;
}

/// The offered model's file on the hub, slowed (ten minutes for the file) or stalled after half of it.
void slowDown(testsupport::FakeModelHub& hub, HubSpeed speed, std::uintmax_t fileSize) {
    const std::string path = testsupport::FakeModelHub::filePath(whisperRepository, offeredModelFile);
    if (speed == HubSpeed::slow)
        hub.throttle(path, slowRate(fileSize));
    else
        hub.stall(path);
}

/// Waits until the download has got far enough: a second of a slow one, or the stall.
bool downloadUnderWay(const ProgramHome& program, HubSpeed speed, std::uintmax_t fileSize) {
    if (speed == HubSpeed::stalled) return eventually([&] { return downloadedBytes(program) >= fileSize / 2; }, 60);
    return eventually([&] { return downloadedBytes(program) >= slowRate(fileSize); }, 60);
}

/// Whether the program has begun its orderly shutdown or ended.
bool quitting(BackgroundProcess& program, const fs::path& log) {
    return readAll(log).find("[kavel-native] shutdown complete") != std::string::npos || program.exited(0).has_value();
}

/// Right-clicks the program's icon in the tray host and clicks the menu's last item, "Quit", until
/// the program quits: the menu shows when the program gets to draw it and is rebuilt as it opens,
/// so a click that missed is made again. The time of the last click, or none when no click
/// made the program quit.
std::optional<std::chrono::steady_clock::time_point> quitThroughTrayMenu(BackgroundProcess& program,
                                                                         const fs::path& log) {
    const pid_t pid = program.pid();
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
    std::optional<std::chrono::steady_clock::time_point> clicked;
    const bool quit = eventually(
        [&] {
            if (quitting(program, log)) return true;
            const auto icons = trayIconWindowsOf("Kavel");
            if (icons.size() != 1) return false;
            std::optional<ScreenRect> opened = menu();
            if (!opened) {
                xdotool({"mousemove", std::to_string(icons[0].centreX()), std::to_string(icons[0].centreY()), "click",
                         "3"});
                if (!eventually([&] { return (opened = menu()).has_value(); }, 3)) return false;
            }
            xdotool({"mousemove", std::to_string(opened->centreX()), std::to_string(opened->y + opened->height - 12)});
            clicked = std::chrono::steady_clock::now();
            xdotool({"click", "1"});
            return eventually([&] { return quitting(program, log); }, 5);
        },
        60);
    return quit ? clicked : std::nullopt;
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
TEST_P(QuitDuringTheDownload, CancelsTheTransferLeavesNoPartialFileAndTheNextStartShowsItsWindow) {
    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false})");
    testsupport::FakeModelHub hub;
    serveOfferedWhisperModel(hub, root / "whisper");
    const std::uintmax_t fileSize = fs::file_size(root / "whisper" / offeredModelFile);
    slowDown(hub, GetParam().hub, fileSize);
    auto environment = program.environment(hub);

    const fs::path firstLog = root / "first.log";
    BackgroundProcess first(KAVEL_APP, {}, environment, firstLog);
    ASSERT_TRUE(first.running());
    ASSERT_TRUE(downloadUnderWay(program, GetParam().hub, fileSize)) << readAll(firstLog);

    std::chrono::steady_clock::time_point quitAt;
    if (GetParam().quit == QuitBy::signal) {
        quitAt = std::chrono::steady_clock::now();
        first.signal(SIGTERM);
    } else {
        const auto clicked = quitThroughTrayMenu(first, firstLog);
        ASSERT_TRUE(clicked.has_value())
            << "no click of the tray menu's Quit made it quit (tray icons: " << trayIconsOf("Kavel") << ")\n"
            << xdotool({"search", "--onlyvisible", "--pid", std::to_string(first.pid())}).standardOutput
            << readAll(firstLog);
        quitAt = *clicked;
    }
    // The stalled transfer never ends by itself and the slow one takes minutes: only a quit that
    // waits for the download crosses the bound or finds the file complete.
    const auto status = first.exited(testsupport::hangBound.count());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - quitAt).count();
    std::cout << "[quit] " << GetParam().name << ": ended " << took << " s after the quit\n";
    ASSERT_TRUE(status.has_value()) << "still running " << testsupport::hangBound.count() << " s after the quit\n"
                                    << readAll(firstLog);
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
        const std::uintmax_t fileSize = fs::file_size(root / "whisper" / offeredModelFile);
        slowDown(hub, HubSpeed::stalled, fileSize);
        auto environment = program.environment(hub);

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

struct PhaseCase {
    QuitPhase phase;
    const char* name;
};

class QuitInAPhase : public testing::TestWithParam<PhaseCase> {
protected:
    static void SetUpTestSuite() {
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
        if (GetParam().phase != QuitPhase::modelLoad && !std::getenv("KAVEL_TEST_PULSE"))
            GTEST_SKIP() << "needs the test PulseAudio (scripts/with-services)";
    }
    static testsupport::TemporaryDirectory* models_;
};

testsupport::TemporaryDirectory* QuitInAPhase::models_ = nullptr;

// A SIGTERM in each phase (QuitPhases.h) ends the process: the orderly shutdown, then, should the
// engine still be busy (a model load or a recognition cannot be interrupted), the teardown's
// deadline ends it at once: nothing follows its line. A recording's audio is dropped, as the
// orderly shutdown does with it.
TEST_P(QuitInAPhase, EndsWithoutWaitingForTheEngine) {
    testsupport::TemporaryDirectory root;
    QuitPhaseProgram program(root.path(), models_->path() / offeredModelFile);
    ASSERT_TRUE(program.reach(GetParam().phase)) << readAll(program.log);
    const bool stillInPhase = program.stillIn(GetParam().phase);
    const auto quitAt = std::chrono::steady_clock::now();
    program.app.signal(SIGTERM);
    const auto status = program.app.exited(testsupport::hangBound.count());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - quitAt).count();
    if (GetParam().phase == QuitPhase::recording) QuitPhaseProgram::releaseKey();
    std::cout << "[quit] " << GetParam().name << ": ended " << took << " s after the quit"
              << (stillInPhase ? "" : " (the phase had ended before the quit)") << "\n";
    const std::string log = readAll(program.log);
    ASSERT_TRUE(status.has_value()) << log;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log;
    EXPECT_THAT(log, testing::HasSubstr("[kavel-native] shutdown complete\n"));
    for (const std::string deadlineLine :
         {"[kavel-native] the speech engine is still busy; ending without waiting for it\n",
          "[kavel-native] the teardown is slow; ending without waiting for it\n"}) {
        const size_t at = log.find(deadlineLine);
        if (at == std::string::npos) continue;
        EXPECT_EQ(at + deadlineLine.size(), log.size()) << "the process went on after the teardown's deadline\n" << log;
    }
    const auto listed = program.home.cli({"dictations", "list"});
    ASSERT_EQ(listed.status, 0) << listed.standardError;
    // A recording is dropped at quit; a recognition under way may still finish and be stored, once.
    EXPECT_LE(nlohmann::json::parse(listed.standardOutput)["data"].size(),
              GetParam().phase == QuitPhase::transcribing ? 1u : 0u)
        << listed.standardOutput;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, QuitInAPhase,
                         testing::Values(PhaseCase{QuitPhase::modelLoad, "ModelLoad"},
                                         PhaseCase{QuitPhase::recording, "Recording"},
                                         PhaseCase{QuitPhase::transcribing, "Transcribing"}),
                         [](const testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

}  // namespace
