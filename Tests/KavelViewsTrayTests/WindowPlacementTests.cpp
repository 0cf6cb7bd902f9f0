// The dashboard and first-run windows on small screens: each on an Xvfb screen of its own with
// openbox, as a user with a 1280 x 800 or 1024 x 768 display sees them. Every window, frame and
// title bar included, lies inside the screen's available area, at the size the page asks for or
// shrunk to the area.
#include "TestSupport/Subprocess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

testsupport::ProcessOptions onDisplay(const std::string& display) {
    testsupport::ProcessOptions options;
    options.environment["DISPLAY"] = display;
    return options;
}

// The program's full path, "" when it is not installed (runProcess does not search PATH).
std::string located(const char* program) {
    auto found = testsupport::runProcess("/bin/sh", {"-c", std::string("command -v ") + program});
    std::string path = found.status == 0 ? found.standardOutput : "";
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
}

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
            int displayFd = -1) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment(extraEnvironment);
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (displayFd >= 0) posix_spawn_file_actions_adddup2(&actions, displayFd, 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Xvfb on a display number of its own choosing, and openbox on it; stopped in reverse order.
struct VirtualScreen {
    pid_t server = -1, windowManager = -1;
    std::string display;

    VirtualScreen(int width, int height) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        server = spawn({"Xvfb", "-displayfd", "3", "-screen", "0",
                        std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
                       {}, fds[1]);
        close(fds[1]);
        pollfd ready{fds[0], POLLIN, 0};
        std::string number;
        char c = 0;
        while (server > 0 && poll(&ready, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        if (!number.empty()) display = ":" + number;
        close(fds[0]);
        if (display.empty()) return;
        // Ready once openbox has announced itself on the root window; one that ended early (a busy
        // machine) is started again.
        const std::string xprop = located("xprop");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (windowManager <= 0 || waitpid(windowManager, nullptr, WNOHANG) == windowManager)
                windowManager = spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + display});
            auto check = testsupport::runProcess(xprop, {"-root", "_NET_SUPPORTING_WM_CHECK"}, onDisplay(display));
            if (check.standardOutput.find("window id") != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        display.clear();
    }
    ~VirtualScreen() {
        stop(windowManager);
        stop(server);
    }
};

struct Placed {
    int x = 0, y = 0, width = 0, height = 0, contentWidth = 0, contentHeight = 0, minimumWidth = 0, minimumHeight = 0;
};

}  // namespace

TEST(WindowPlacement, EveryWindowFitsSmallScreens) {
    for (const char* program : {"Xvfb", "openbox", "xprop"})
        if (located(program).empty()) GTEST_SKIP() << program << " is not installed";
    struct Case {
        int width, height;
    };
    for (const Case& c : {Case{1280, 800}, Case{1024, 768}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        VirtualScreen screen(c.width, c.height);
        ASSERT_FALSE(screen.display.empty()) << "no X server or window manager";
        // The probe only reports geometry; Qt's raster engine keeps its caches to the end of the
        // process, which the sanitizer build's leak check would count against it.
        auto options = onDisplay(screen.display);
        options.environment["ASAN_OPTIONS"] = "detect_leaks=0";
        const auto probe = testsupport::runProcess(KAVEL_WINDOW_PROBE, {}, options);
        ASSERT_EQ(probe.status, 0) << probe.standardError;

        std::istringstream lines(probe.standardOutput);
        std::string kind;
        int ax = 0, ay = 0, aw = 0, ah = 0;
        std::map<std::string, Placed> windows;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream in(line);
            in >> kind;
            if (kind == "available") {
                in >> ax >> ay >> aw >> ah;
                continue;
            }
            Placed p;
            std::string word;
            in >> word >> p.x >> p.y >> p.width >> p.height >> word >> p.contentWidth >> p.contentHeight >> word >>
                p.minimumWidth >> p.minimumHeight;
            windows[kind] = p;
        }
        ASSERT_GT(aw, 0) << probe.standardOutput;
        ASSERT_EQ(windows.size(), 2u) << probe.standardOutput;
        const std::map<std::string, std::pair<int, int>> wanted{{"dashboard", {1120, 790}}, {"onboarding", {720, 620}}};
        for (const auto& [name, p] : windows) {
            SCOPED_TRACE(name + "\n" + probe.standardOutput);
            EXPECT_GE(p.x, ax);
            EXPECT_GE(p.y, ay) << "the title bar and its close button are above the screen";
            EXPECT_LE(p.x + p.width, ax + aw);
            EXPECT_LE(p.y + p.height, ay + ah) << "the bottom of the window is below the screen";
            EXPECT_GT(p.height, p.contentHeight) << "framed by the window manager";
            // The page's own size where it fits, else all the room there is.
            const auto [w, h] = wanted.at(name);
            EXPECT_EQ(p.contentWidth, std::min(w, aw - (p.width - p.contentWidth)));
            EXPECT_EQ(p.contentHeight, std::min(h, ah - (p.height - p.contentHeight)));
            EXPECT_LE(p.minimumWidth, p.contentWidth);
            EXPECT_LE(p.minimumHeight, p.contentHeight);
        }
    }
}
