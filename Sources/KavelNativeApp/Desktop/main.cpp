// The desktop program's launcher. Without an X display it says so and ends before touching any
// file. One Kavel runs per user and support folder: when one already runs, a second start asks it
// to open its window and ends at once, before the tray icon, the database, the hotkey or the
// microphone; when that one does not answer (it is quitting), this start waits for it to end.
// Otherwise it puts the tray icon up at once and only then loads the program's library
// (DesktopProgram.h): that library carries the speech engine, whose libraries take about a second
// to load and initialise, and the user should see Kavel in the tray meanwhile.
#include "KavelNativeApp/Controller/AppIdentity.h"
#include "KavelNativeApp/Controller/NoticeTexts.h"
#include "KavelNativeApp/Controller/RuntimePaths.h"
#include "KavelNativeApp/Desktop/DesktopProgram.h"
#include "Platform/Core/SingleInstance.h"
#include "Platform/Core/StandardError.h"

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <malloc.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int largeBlockBytes = 1 << 20;

bool hasDisplay() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    Display* display = XOpenDisplay(name);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

// The program's menu image, or none (the program reports a missing resource folder itself).
QIcon menuIcon(const fs::path& executableDirectory) {
    try {
        const auto paths = kavel::app::RuntimePaths::resolve(executableDirectory, fs::current_path());
        if (paths.menuIcon) return QIcon(QString::fromStdString(paths.menuIcon->string()));
    } catch (const std::exception&) {
    }
    return {};
}

// How long a start waits for a running program that did not take its request (one that is
// quitting stops answering) to end.
constexpr std::chrono::seconds endOfRunningWait{10};

// The running program opens its dashboard (or its first-run window) and this start ends with 0.
// One that does not answer is quitting, or hangs: this start waits for it to end and then runs
// itself (none), or gives up after a while and says so (1).
std::optional<int> handOver(platform::SingleInstance& instance) {
    const std::string name = kavel::app::AppIdentity::displayName();
    std::string running = name;
    if (const auto process = instance.runningProcess()) running += " (process " + std::to_string(*process) + ")";
    if (instance.ask(kavel::app::desktopProgramOpenRequest, std::chrono::seconds(5))) {
        platform::writeStandardError("[kavel-native] " + name + " is already running" + running.substr(name.size()) +
                                     ": asked it to open its window; this start ends\n");
        return 0;
    }
    const std::string why = instance.unreachable().empty() ? " did not answer (it may be quitting)"
                                                           : " cannot be reached (" + instance.unreachable() + ")";
    platform::writeStandardError("[kavel-native] " + running + why + "; this start waits " +
                                 std::to_string(endOfRunningWait.count()) + " s for it to end\n");
    if (instance.waitForRunningToEnd(endOfRunningWait)) {
        platform::writeStandardError("[kavel-native] " + running + " has ended; this start goes on\n");
        return std::nullopt;
    }
    platform::writeStandardError("[kavel-native] " + running +
                                 " is still running and does not answer; this start ends\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocks of a megabyte or more (a recognition's audio and mel buffers, a meeting's pieces) are
    // mapped on their own and go back to the system when freed. By default glibc raises this
    // threshold to the largest block freed so far, so after the first meeting such buffers came
    // from the heap and their pages stayed with the process, a little more after every meeting.
    mallopt(M_MMAP_THRESHOLD, largeBlockBytes);
    if (!hasDisplay()) {
        std::cerr << "Kavel needs an X11 display: DISPLAY is not set or its server does not answer. "
                     "Start it inside a desktop session (kavel-cli works without one).\n";
        return 2;
    }
    platform::SingleInstance instance(kavel::app::AppIdentity::supportDirectoryURL());
    if (instance.runningElsewhere()) {
        if (const auto status = handOver(instance)) return *status;
    } else if (const auto previous = instance.previousHolder()) {
        platform::writeStandardError("[kavel-native] " + kavel::app::AppIdentity::displayName() + " (process " +
                                     std::to_string(*previous) + ") was ending; this start ran once it had ended\n");
    }
    if (!instance.problem().empty())
        platform::writeStandardError("[kavel-native] single instance: " + instance.problem() + "\n");
    // Said here once and on screen by the program, which runs as usual.
    std::string lockNotice;
    if (const auto& standIn = instance.standIn()) {
        platform::writeStandardError("[kavel-native] single instance: " + standIn->refused.string() + " is " +
                                     standIn->kind + ", not a regular file: the lock is kept in " +
                                     standIn->lock.string() + " instead\n");
        lockNotice =
            kavel::app::NoticeTexts::lockStandIn(standIn->refused.string(), standIn->kind, standIn->lock.string());
    }
    // A quit request that arrives while the library loads waits until the program can shut down
    // in order (ProgramSignals unblocks it once its handlers are in place).
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    std::error_code error;
    const fs::path directory = fs::read_symlink("/proc/self/exe", error).parent_path();
    QSystemTrayIcon* launchIcon = nullptr;
    if (const QIcon icon = menuIcon(directory); !icon.isNull() && QSystemTrayIcon::isSystemTrayAvailable()) {
        launchIcon = new QSystemTrayIcon(icon);
        launchIcon->setToolTip(QStringLiteral("Kavel is starting"));
        launchIcon->show();
        // Hand the dock request to the X server now, before the library load keeps us busy.
        QCoreApplication::processEvents();
    }

    const fs::path library = directory / kavel::app::desktopProgramLibrary;
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = int (*)(QApplication&, QSystemTrayIcon*, int, const std::string&);
    auto entry = handle ? reinterpret_cast<Entry>(dlsym(handle, kavel::app::desktopProgramEntry)) : nullptr;
    if (!entry) {
        delete launchIcon;
        std::cerr << "Kavel failed to start: " << (handle ? "its library has no entry" : dlerror()) << "\n";
        return 1;
    }
    // The library stays loaded until the process ends: its objects live until exit. The lock
    // stays with `instance` until then too.
    return entry(application, launchIcon, instance.releaseListener(), lockNotice);
}
