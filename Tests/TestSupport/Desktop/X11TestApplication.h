#pragma once
// What the suites on the test X server share: one xcb QApplication per process, started under a
// lock the suites take in turn, an event loop that runs while the test waits, and programs
// (xdotool, xclip) run while that loop keeps serving the clipboard. Header only: the suites that
// include it link Qt.
//
//   static void SetUpTestSuite() { testsupport::startX11TestApplication(); }
#include "Platform/Core/Environment.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// ctest runs tests side by side, each in its own process; focus and clipboard belong to the whole
// display, and a clipboard client started early holds a stale X timestamp that loses selection
// ownership to later owners. One process at a time, from before Qt starts.
inline void startX11TestApplication() {
    if (!platform::environmentHas("KAVEL_X11_UP") || QCoreApplication::instance()) return;
    const std::string lock = "/tmp/kavel-x11-tests" + platform::environmentValue("DISPLAY").value_or("") + ".lock";
    static int lockFd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd >= 0) flock(lockFd, LOCK_EX);  // released when the process ends
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "KavelDesktopTest";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

// Lets the Qt event loop run (the clipboard answers other clients from it) until `done` holds;
// false when it never does within a generous limit.
inline bool processEventsUntil(const std::function<bool()>& done, double limitSeconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(2000);
    }
    return true;
}

// Runs a program to its end while the event loop keeps serving the clipboard; its standard output.
inline std::string runServingEvents(std::vector<std::string> arguments, const std::string& input = "",
                                    bool serveEvents = true) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    if (spawned != 0) return "";
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    // Wait for the program itself, not for end of file: a program that leaves a child behind
    // (xclip serving its selection) keeps the pipe open.
    std::string output;
    int status = 0;
    for (bool exited = false; !exited;) {
        if (serveEvents) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        exited = waitpid(pid, &status, WNOHANG) == pid;
        pollfd fd{out[0], POLLIN, 0};
        while (poll(&fd, 1, exited ? 0 : 5) > 0) {
            char buffer[4096];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            output.append(buffer, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    return output;
}

}  // namespace testsupport
