// One dictation along the main road, with every part real: the desktop program as a process, the
// X server and window manager, the PulseAudio microphone (looping espeak-ng speech), the hotkey
// held through XTest, Parakeet on synthetic token-encoded models fetched from a loopback hub, the
// paste into another program's text field, and the row in kavel.db read back by kavel-cli.
#include "BrenvoAudio/ModelNames.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/Parakeet/ParakeetTestModels.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;

/// A program running in the background with its standard error in a file; ended on destruction.
class BackgroundProcess {
public:
    BackgroundProcess(const fs::path& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const fs::path& errorFile) {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('=') + 1);
            const bool overridden = std::any_of(environment.begin(), environment.end(),
                                                [&](const std::string& given) { return given.rfind(name, 0) == 0; });
            if (!overridden) env.push_back(entry);
        }
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BackgroundProcess() { end(); }
    bool running() const { return pid_ > 0; }
    int end() {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = status;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

std::string readAll(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) return {};
    return testsupport::readFile(file);
}

/// Polls `condition` every 50 ms for at most `seconds` (the other processes work in real time).
bool eventually(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

testsupport::ProcessResult xdotool(const std::vector<std::string>& arguments) {
    return testsupport::runProcess("/usr/bin/xdotool", arguments);
}

TEST(EndToEnd, HoldTheKeySpeakReleaseAndTheTextIsPastedAndStored) {
    if (!std::getenv("DISPLAY") || !std::getenv("KAVEL_TEST_PULSE") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server and PulseAudio (scripts/with-services)";

    testsupport::TemporaryDirectory root;
    const fs::path home = root / "home";
    const fs::path support = home / "Library/Application Support/Kavel";
    fs::create_directories(support);
    fs::create_directories(root / "tmp");
    testsupport::writeFile(support / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false,
                               "dictation_hotkey": {"keyCode": 58, "label": "Left Option"}})");

    testsupport::FakeModelHub hub;
    hub.serveRepository(brenvo::Repo(brenvo::Repo::parakeetV2).remotePath(),
                        testsupport::writeParakeetRepository(root / "repo", {.blankId = 1024}));

    const fs::path pasted = root / "pasted.txt";
    BackgroundProcess target(KAVEL_PASTE_TARGET, {pasted.string()}, {}, root / "target.log");
    ASSERT_TRUE(eventually([] { return xdotool({"search", "--name", "Kavel Paste Target"}).status == 0; }, 20));

    const std::vector<std::string> environment{"HOME=" + home.string(), "TMPDIR=" + (root / "tmp").string(),
                                               "REGISTRY_URL=" + hub.baseURL()};
    const fs::path appLog = root / "kavel.log";
    BackgroundProcess app(KAVEL_APP, {}, environment, appLog);
    ASSERT_TRUE(app.running());
    ASSERT_TRUE(eventually([&] { return readAll(appLog).find("[brenvoaudio] models ready") != std::string::npos; }, 60))
        << readAll(appLog);
    // The hotkey monitor and the readiness are set on the program's main loop right after.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto window = xdotool({"search", "--name", "Kavel Paste Target"}).standardOutput;
    xdotool({"windowactivate", "--sync", window.substr(0, window.find('\n'))});
    // Left Alt stands for the left Option key. (Fn arrives as the Menu key, which opens the text
    // field's context menu, and that menu's keyboard grab would hide the release.) The speech loop
    // of the test microphone lasts 4 s, so a 4.5 s hold always records some of it.
    ASSERT_EQ(xdotool({"keydown", "Alt_L"}).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    ASSERT_EQ(xdotool({"keyup", "Alt_L"}).status, 0);

    ASSERT_TRUE(eventually([&] { return !readAll(pasted).empty(); }, 30)) << readAll(appLog);
    const std::string text = readAll(pasted);

    testsupport::ProcessOptions cli;
    cli.environment = {{"HOME", home.string()}};
    const auto listed = testsupport::runProcess(KAVEL_CLI, {"dictations", "list"}, cli);
    ASSERT_EQ(listed.status, 0) << listed.standardError;
    const auto rows = nlohmann::json::parse(listed.standardOutput)["data"];
    ASSERT_EQ(rows.size(), 1u) << listed.standardOutput;
    const auto stored =
        testsupport::runProcess(KAVEL_CLI, {"dictations", "get", std::to_string(rows[0]["id"].get<int64_t>())}, cli);
    ASSERT_EQ(stored.status, 0) << stored.standardError;
    EXPECT_THAT(stored.standardOutput, testing::HasSubstr(nlohmann::json(text).dump()));
    const std::string log = readAll(appLog);
    EXPECT_THAT(log, testing::HasSubstr("[kavel-native] recording start\n"));
    EXPECT_THAT(log, testing::HasSubstr("[kavel-native] dictation timing: backend=Kavel, "));
}

TEST(EndToEnd, WithoutADisplayTheProgramSaysSoAndLeavesNothingBehind) {
    testsupport::TemporaryDirectory root;
    testsupport::ProcessOptions options;
    options.environment = {{"DISPLAY", std::nullopt}, {"HOME", root.path().string()}, {"TMPDIR", root.path().string()}};
    options.workingDirectory = root.path();
    const auto result = testsupport::runProcess(KAVEL_APP, {}, options);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.standardError, testing::HasSubstr("Kavel needs an X11 display"));
    EXPECT_TRUE(fs::is_empty(root.path()));
}

}  // namespace
