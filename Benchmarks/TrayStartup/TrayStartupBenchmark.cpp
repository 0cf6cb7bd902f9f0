// Start-up to the tray icon: the time from starting the desktop program until its icon is docked
// and visible in the tray, against the same time for an empty Qt tray program (built beside this
// benchmark) on the same X server, in the same run. Both are whole processes; the program starts
// as a user's does after onboarding, with no model on disk and no model service answering, so no
// backend is warmed up.
//
// The icon counts as shown when a window of the started process has been reparented into a window
// of the tray host (the owner of _NET_SYSTEM_TRAY_S0) and is viewable, which it is only once the
// host has docked and mapped it. A window's owner is told by the client bits of its id (the X
// server's usual 21-bit resource mask), which other windows of the program, framed by the window
// manager, do not share with the tray host.
//
// Counters: program_ms and empty_tray_ms (means), and ratio = program / empty tray (target ≤ 2).
// For the record, status_item_ms: when the program's own status item (with its menu) replaced the
// launcher's icon, after the speech engine's libraries were loaded.
// Needs the test X server and its tray host (scripts/with-services).
#include "../BenchmarkSmoke.h"
#include "TestSupport/TemporaryDirectory.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Windows come and go while we look at them; such errors are answers here.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

std::optional<unsigned long> cardinal(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &remaining,
                           &data) != Success ||
        !data || count == 0) {
        if (data) XFree(data);
        return std::nullopt;
    }
    const unsigned long value = format == 32 ? *reinterpret_cast<unsigned long*>(data) : 0;
    XFree(data);
    return value;
}

struct TrayTimes {
    double firstIcon = 0;                // seconds to the first docked icon
    std::optional<double> replacedIcon;  // seconds to a second docked icon, when asked to wait for one
};

/// Starts `program`, waits until its tray icon is shown (and, with `waitForReplacement`, until a
/// second icon window is docked: the program's own status item taking over from the launcher's),
/// then ends it. None when no icon appeared within 30 s.
std::optional<TrayTimes> trayTimes(Display* display, const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment, const fs::path& errorLog,
                                   bool waitForReplacement) {
    const Window root = DefaultRootWindow(display);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Window trayHost = XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False));
    if (trayHost == None) return std::nullopt;
    const auto client = [](Window window) { return window & ~static_cast<Window>(0x1FFFFF); };
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True);  // forget windows made before this run

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Ours first, then the inherited ones we do not set.
    std::vector<std::string> env(environment);
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool overridden = false;
        for (const auto& given : environment) overridden = overridden || given.rfind(name, 0) == 0;
        if (!overridden) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto started = Clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;

    std::optional<TrayTimes> times;
    Window firstIcon = None;
    std::vector<Window> candidates;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    const auto done = [&] { return times && (!waitForReplacement || times->replacedIcon); };
    while (!done() && Clock::now() - started < std::chrono::seconds(30)) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == CreateNotify) candidates.push_back(event.xcreatewindow.window);
        }
        for (auto it = candidates.begin(); it != candidates.end();) {
            const auto owner = cardinal(display, *it, pidAtom);
            if (owner && *owner != static_cast<unsigned long>(pid)) {
                it = candidates.erase(it);  // someone else's window
                continue;
            }
            XWindowAttributes attributes{};
            Window rootReturn = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (owner && *it != firstIcon && XGetWindowAttributes(display, *it, &attributes) &&
                attributes.map_state == IsViewable &&
                XQueryTree(display, *it, &rootReturn, &parent, &children, &count)) {
                if (children) XFree(children);
                if (parent != root && client(parent) == client(trayHost)) {
                    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
                    if (!times) {
                        times = TrayTimes{seconds, std::nullopt};
                        firstIcon = *it;
                    } else {
                        times->replacedIcon = seconds;
                    }
                    break;
                }
            }
            ++it;
        }
        poll(&connection, 1, 1);  // wake on the next event, or look again after 1 ms
    }

    kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    XSelectInput(display, root, NoEventMask);
    if (times && waitForReplacement && !times->replacedIcon) return std::nullopt;
    return times;
}

void TrayStartup(benchmark::State& state) {
    if (!std::getenv("KAVEL_TRAY_UP")) {
        state.SkipWithError("needs the test X server with a tray host (scripts/with-services)");
        return;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("the X server does not answer");
        return;
    }
    XSetErrorHandler(ignoreErrors);
    testsupport::TemporaryDirectory root;
    const fs::path support = root / "home/Library/Application Support/Kavel";
    fs::create_directories(support);
    fs::create_directories(root / "tmp");
    testsupport::writeFile(support / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false})");
    // Port 9 (discard) has no listener on loopback: every model service is unreachable, the
    // engine's and whisper.cpp's alike, so the program never reaches outside the machine.
    const std::string unreachable = "http://127.0.0.1:9";
    const std::vector<std::string> environment{"HOME=" + (root / "home").string(), "TMPDIR=" + (root / "tmp").string(),
                                               "REGISTRY_URL=" + unreachable, "MODEL_REGISTRY_URL=" + unreachable,
                                               "KAVEL_WHISPER_HUB_URL=" + unreachable};
    const fs::path errorLog = root / "programs.log";

    double programTotal = 0, emptyTotal = 0, statusItemTotal = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto program = trayTimes(display, KAVEL_APP, {}, environment, errorLog, true);
        const auto empty = trayTimes(display, EMPTY_TRAY_PROGRAM, {KAVEL_MENU_ICON}, environment, errorLog, false);
        if (!program || !empty) {
            const std::string log = testsupport::readFile(errorLog);
            state.SkipWithError(
                ("no tray icon within 30 s: " + log.substr(log.size() > 2000 ? log.size() - 2000 : 0)).c_str());
            break;
        }
        state.SetIterationTime(program->firstIcon);
        programTotal += program->firstIcon;
        statusItemTotal += *program->replacedIcon;
        emptyTotal += empty->firstIcon;
        ++runs;
    }
    XCloseDisplay(display);
    if (runs == 0) return;
    state.counters["program_ms"] = 1000 * programTotal / runs;
    state.counters["empty_tray_ms"] = 1000 * emptyTotal / runs;
    state.counters["ratio"] = programTotal / emptyTotal;
    state.counters["status_item_ms"] = 1000 * statusItemTotal / runs;
}

BENCHMARK(TrayStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kavelbench::iterations(12));

}  // namespace

BENCHMARK_MAIN();
