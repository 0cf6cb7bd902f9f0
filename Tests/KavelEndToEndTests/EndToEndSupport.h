#pragma once
// The end-to-end tests' fixtures: the desktop program (and other programs) as background
// processes with their standard error in a file, a home of its own against a loopback hub, and
// the X server looked at and driven through xdotool and xwininfo.
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/HangBound.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/TinyWhisperModel.h"
#include "TestSupport/TrayHost.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace endtoend {

namespace fs = std::filesystem;

inline const std::string whisperRepository = "ggerganov/whisper.cpp";
inline const std::string offeredModelFile = "ggml-small.en.bin";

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
    pid_t pid() const { return pid_; }
    void signal(int number) const {
        if (pid_ > 0) ::kill(pid_, number);
    }
    /// The wait status once the program has ended by itself within `seconds`; none while it runs.
    std::optional<int> exited(double seconds) {
        if (pid_ <= 0) return status_;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        status_ = status;
        return status_;
    }
    /// Sends SIGTERM and waits for the exit: the wait status. A program still running after 60 s
    /// is killed (its status then says so), so a hung shutdown fails the test instead of stalling it.
    int end() {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        status_ = status;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

inline std::string readAll(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) return {};
    return testsupport::readFile(file);
}

/// Polls `condition` every 50 ms for at most `seconds` (the other processes work in real time).
inline bool eventually(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

inline testsupport::ProcessResult xdotool(const std::vector<std::string>& arguments) {
    return testsupport::runProcess("/usr/bin/xdotool", arguments);
}

inline size_t count(const std::string& text, const std::string& needle) {
    size_t found = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++found;
    return found;
}

inline size_t visibleWindowsOf(pid_t pid) {
    const auto found = xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}).standardOutput;
    return static_cast<size_t>(std::count(found.begin(), found.end(), '\n'));
}

/// The program's environment for a run against the loopback hub (for the engine and for whisper),
/// in a home and temporary folder of its own.
struct ProgramHome {
    explicit ProgramHome(const fs::path& root) : root(root) {
        fs::create_directories(home());
        fs::create_directories(root / "tmp");
    }
    fs::path home() const { return root / "home"; }
    fs::path support() const { return home() / "Library/Application Support/Kavel"; }
    std::vector<std::string> environment(const testsupport::FakeModelHub& hub) const {
        return environment(hub.baseURL());
    }
    std::vector<std::string> environment(const std::string& hubURL) const {
        // The program ends by a signal while Qt keeps caches and worker threads still wind down: under
        // the sanitizers no exit-time leak check (whose tracer has crashed stopping those threads)
        // decides its exit status. Memory errors are still checked. Qt Quick draws in software: the
        // test X server has no GPU, and Mesa's software GL driver, unloaded at exit, would leave
        // allocations that the sanitizers cannot name.
        return {
            "HOME=" + home().string(),         "TMPDIR=" + (root / "tmp").string(), "REGISTRY_URL=" + hubURL,
            "KAVEL_WHISPER_HUB_URL=" + hubURL, "ASAN_OPTIONS=detect_leaks=0",       "QT_QUICK_BACKEND=software",
        };
    }
    testsupport::ProcessResult cli(const std::vector<std::string>& arguments) const {
        testsupport::ProcessOptions options;
        options.environment = {{"HOME", home().string()}};
        return testsupport::runProcess(KAVEL_CLI, arguments, options);
    }
    nlohmann::json config() const {
        const std::string text = readAll(support() / "config.json");
        return text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text, nullptr, false);
    }
    fs::path root;
};

/// Serves the tiny whisper model as the offered model file of the hub's whisper.cpp repository.
inline void serveOfferedWhisperModel(testsupport::FakeModelHub& hub, const fs::path& folder) {
    fs::create_directories(folder);
    testsupport::writeTinyWhisperModel(folder / offeredModelFile);
    hub.serveRepository(whisperRepository, folder);
}

inline std::string firstWindow(const std::string& name) {
    const auto found = xdotool({"search", "--name", name}).standardOutput;
    return found.substr(0, found.find('\n'));
}

/// A click at a point of the window (its own coordinates).
inline void click(const std::string& window, int x, int y) {
    xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    xdotool({"click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

inline size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

/// Presses `key` down through XTest until the program logging to `log` starts a recording: a
/// press the program has not got to yet (it warms up, or watches a new key) records nothing, so it
/// is let go and made again. A press its key monitor took is held until its recording starts,
/// however late; one it took only as it was let go may have started a recording that the release
/// stops, and the next press waits for that stop. Whether a recording started (bounded only
/// against a hang).
inline bool pressUntilRecording(const std::string& key, const fs::path& log) {
    const auto recordings = [&] { return occurrences(readAll(log), "[kavel-native] recording start\n"); };
    const auto ends = [&] {
        const std::string text = readAll(log);
        return occurrences(text, "[kavel-native] stop\n") + occurrences(text, "[kavel-native] cancel\n");
    };
    const auto pressesTaken = [&] { return occurrences(readAll(log), "[hotkey] target key "); };
    const double hangBound = testsupport::hangBound.count();
    size_t before = recordings();
    return eventually(
        [&] {
            const size_t taken = pressesTaken();
            const size_t ended = ends();
            if (xdotool({"keydown", key}).status != 0) return false;
            if (eventually([&] { return recordings() > before || pressesTaken() > taken; }, 10) &&
                eventually([&] { return recordings() > before; }, hangBound))
                return true;
            xdotool({"keyup", key});
            if (recordings() > before) {
                eventually([&] { return ends() > ended; }, hangBound);
                before = recordings();
            }
            return false;
        },
        2 * hangBound);
}

/// The visible windows of the process named `name` (a regular expression), as xdotool finds them.
inline bool showsWindow(pid_t pid, const std::string& name) {
    return xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", name}).status == 0;
}

/// A window on the screen: its top left corner (screen coordinates) and size.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

/// The icons docked in the test tray host whose window belongs to the program (its class).
inline std::vector<ScreenRect> trayIconWindowsOf(const std::string& windowClass) {
    const auto tree = testsupport::runProcess("/usr/bin/xwininfo", {"-root", "-tree"}).standardOutput;
    std::vector<ScreenRect> icons;
    std::string::size_type panelIndent = std::string::npos;
    for (size_t at = 0; at < tree.size();) {
        const size_t end = std::min(tree.find('\n', at), tree.size());
        const std::string line = tree.substr(at, end - at);
        at = end + 1;
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) continue;
        if (panelIndent != std::string::npos && indent <= panelIndent) panelIndent = std::string::npos;
        if (panelIndent == std::string::npos) {
            if (line.find("\"panel\"") != std::string::npos) panelIndent = indent;
            continue;
        }
        if (line.find("\"" + windowClass + "\")") == std::string::npos) continue;
        // "…("Kavel" "Kavel")  24x24+0+0  +1056+0": the size, then the place on the screen.
        ScreenRect icon;
        const size_t size = line.find(")  ");
        if (size == std::string::npos ||
            std::sscanf(line.c_str() + size + 3, "%dx%d%*d%*d %d%d", &icon.width, &icon.height, &icon.x, &icon.y) != 4)
            continue;
        icons.push_back(icon);
    }
    return icons;
}

inline size_t trayIconsOf(const std::string& windowClass) {
    return trayIconWindowsOf(windowClass).size();
}

/// The geometry xdotool gives for a window.
inline ScreenRect windowGeometry(const std::string& window) {
    const auto shell = xdotool({"getwindowgeometry", "--shell", window}).standardOutput;
    const auto value = [&](const std::string& name) {
        const size_t at = shell.find(name + "=");
        return at == std::string::npos ? 0 : std::atoi(shell.c_str() + at + name.size() + 1);
    };
    return {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
}

/// The window manager's close of a window (openbox turns Alt+F4 into a close request).
inline void closeThroughWindowManager(const std::string& window) {
    xdotool({"windowactivate", "--sync", window});
    xdotool({"key", "alt+F4"});
}

inline size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace endtoend
