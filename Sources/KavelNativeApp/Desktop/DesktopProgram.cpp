// The desktop program itself, loaded by its launcher (main.cpp) once the tray icon is up: a tray
// application around KavelController and the meeting controller, which share one transcription
// coordinator. SIGTERM and SIGINT quit through the orderly shutdown (a meeting still recording is
// stopped and stored). With KAVEL_TEST_HOOKS=1 in the environment, SIGUSR1 toggles a meeting
// recording: nothing on screen starts one, and the end-to-end tests need to. A later start of the
// program (main.cpp) asks this one to open its window, which it does as "Open Kavel" does.
#include "KavelNativeApp/Desktop/DesktopProgram.h"
#include "KavelNativeApp/Controller/AppIdentity.h"
#include "KavelNativeApp/Controller/KavelController.h"
#include "KavelNativeApp/Controller/NoticeTexts.h"
#include "KavelNativeApp/Controller/Qt/AppFonts.h"
#include "KavelNativeApp/Controller/Qt/QtMainExecutor.h"
#include "KavelNativeApp/Desktop/DesktopMeetings.h"
#include "KavelNativeApp/Desktop/DesktopPorts.h"
#include "KavelNativeApp/Desktop/DesktopViews.h"
#include "KavelNativeApp/Desktop/LaterStartListener.h"
#include "KavelNativeApp/Desktop/ProgramSignals.h"
#include "KavelNativeApp/Desktop/RuntimeAdapters.h"
#include "KavelNativeApp/Desktop/TeardownDeadline.h"
#include "Platform/Core/Environment.h"
#include "Platform/Core/LoopThreadExecutor.h"
#include "Platform/Core/StandardError.h"
#include "Platform/Desktop/X11ActiveWindowObserver.h"
#include "Platform/Secrets/LibsecretStore.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

namespace fs = std::filesystem;
using namespace kavel::app;

namespace {

// The application delegate: resolves the resources, builds the controller, hands it the updater,
// and shuts it down when the application is about to quit.
class AppDelegate {
public:
    bool applicationDidFinishLaunching(const fs::path& executableDirectory) {
        RuntimePaths runtime;
        try {
            runtime = RuntimePaths::resolve(executableDirectory, fs::current_path());
        } catch (const std::exception& error) {
            QMessageBox alert;
            alert.setText(QString::fromStdString(AppIdentity::displayName() + " failed to start"));
            alert.setInformativeText(QString::fromStdString(error.what()));
            alert.exec();
            return false;
        }
        std::shared_ptr<Updater> updater;
        if (!runtime.bundlePath)
            platform::writeStandardError("[kavel-native] updater disabled for local debug/source run\n");
        else
            updater = std::make_shared<LoggingUpdater>();
        AppFonts::registerFonts(runtime);
        if (runtime.appIcon) {
            QIcon icon(QString::fromStdString(runtime.appIcon->string()));
            if (!icon.isNull()) QApplication::setWindowIcon(icon);
        }

        main_ = std::make_shared<QtMainExecutor>();
        auto desktop = std::make_shared<platform::X11DesktopSession>();
        auto keys = std::make_shared<platform::X11KeyEventSource>();
        ControllerServices services;
        services.main = main_;
        services.background = std::make_shared<platform::LoopThreadExecutor>();
        auto configStore = std::make_shared<ConfigStore>();
        services.configStore = configStore;
        auto dictationStore = std::make_shared<kavel::DictationStore>();
        services.dictationStore = dictationStore;
        // Dictation and meetings share one coordinator, so one loaded backend serves both.
        auto coordinator = makeTranscriptionCoordinator(main_);
        // What a run ended mid-transfer (killed, crashed, or past the quit's deadline) left behind.
        removeLeftoverDownloads(*coordinator);
        services.runtime = makeCoordinatorSpeechRuntime(coordinator);
        services.recorder = makeMicrophoneDictationRecorder();
        services.hotkey = std::make_shared<HotkeyMonitorControl>(*main_, keys);
        services.delivery = std::make_shared<PasteDelivery>(*main_, desktop);
        auto indicator = std::make_shared<FloatingIndicatorPort>(*configStore, *main_);
        services.indicator = indicator;
        // The tray, dashboard and onboarding windows; they reach the controller once it exists.
        auto views = std::make_shared<kavel::views::DesktopViews>(dictationStore, runtime.menuIcon);
        services.interface = views;
        services.permissions = std::make_shared<LinuxPermissionProvider>(desktop, keys);
        services.activations = std::make_shared<DesktopActivationObserver>(
            *main_, desktop, std::make_shared<platform::X11ActiveWindowObserver>());
        services.updater = updater;
        meetings_ = std::make_unique<DesktopMeetings>(main_, coordinator, dictationStore, *indicator, *views);
        services.meetings = meetings_->control();
        services.isChatGPTAuthenticated = [meetings = meetings_.get()] { return meetings->hasChatGPTAccessToken(); };
        controller_ = std::make_unique<KavelController>(runtime, std::move(services));
        views->attach(*controller_);
        views_ = views;
        meetings_->attach(*controller_);
        controller_->start();
        return true;
    }

    void applicationWillTerminate() {
        if (!controller_) return;
        controller_->shutdown();
        meetings_->closeNotice();
        platform::writeStandardError("[kavel-native] shutdown complete\n");
    }

    /// A notice of the start itself, once the windows exist.
    void showNotice(const std::string& title, const std::string& text) {
        if (views_) views_->showNotice(title, text);
    }

    void toggleMeetingRecording() {
        if (meetings_) meetings_->meetings().toggleMeetingRecording();
    }

    /// A later start's request: the dashboard, or the first-run window while that is not done.
    bool openKavel() {
        if (!views_) return false;
        platform::writeStandardError("[kavel-native] another start asked to open " + AppIdentity::displayName() + "\n");
        views_->openKavel();
        return true;
    }

private:
    std::shared_ptr<QtMainExecutor> main_;
    std::unique_ptr<KavelController> controller_;
    std::shared_ptr<kavel::views::DesktopViews> views_;
    // Destroyed before the controller: its host calls into the controller.
    std::unique_ptr<DesktopMeetings> meetings_;
};

// The steps of a quit that matter are done by the time the main loop returns: the settings and the
// database are written and a recording meeting is stopped and stored. What is left frees memory
// and joins the runtime's threads, and a pass of whisper.cpp's encoder cannot be interrupted, so a
// teardown that takes longer than this ends the process without waiting (the lock goes with it).
// The line it leaves names the speech engine only when the engine is working.
constexpr std::chrono::milliseconds teardownLimit{1000};

}  // namespace

int kavelDesktopMain(QApplication& application, QSystemTrayIcon* launchIcon, int instanceListener,
                     const std::string& lockNotice) {
    std::unique_ptr<QSystemTrayIcon> placeholder(launchIcon);
    QApplication::setApplicationName(QString::fromStdString(AppIdentity::displayName()));
    QApplication::setDesktopFileName(QStringLiteral("Kavel"));

    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    auto delegate = std::make_unique<AppDelegate>();
    std::unique_ptr<LaterStartListener> laterStarts;
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&delegate, &laterStarts, &instanceListener] {
        // A start from now on must not be told that this one opens its window: it finds nobody
        // answering and waits until this process has ended.
        if (laterStarts) laterStarts->close();
        if (instanceListener >= 0 && !laterStarts) ::close(instanceListener);
        instanceListener = -1;
        delegate->applicationWillTerminate();
    });
    const bool testHooks = platform::environmentValue("KAVEL_TEST_HOOKS") == std::optional<std::string>("1");
    std::vector<int> handled{SIGTERM, SIGINT};
    if (testHooks) handled.push_back(SIGUSR1);
    ProgramSignals programSignals(handled, [&delegate](int signal) {
        if (signal == SIGUSR1) {
            delegate->toggleMeetingRecording();
            return;
        }
        platform::writeStandardError(std::string("[kavel-native] ") + ProgramSignals::name(signal) +
                                     " received, quitting\n");
        QCoreApplication::quit();
    });
    const bool launched = delegate->applicationDidFinishLaunching(error ? fs::path() : executable.parent_path());
    // The status item now stands in the tray (or the launch failed): the launcher's icon goes.
    placeholder.reset();
    if (!launched) return 1;
    if (!lockNotice.empty()) delegate->showNotice(NoticeTexts::lockStandInTitle, lockNotice);
    // Requests that came while the program started wait in the socket and are served first.
    laterStarts = std::make_unique<LaterStartListener>(instanceListener, [&delegate](const std::string& request) {
        return request == desktopProgramOpenRequest && delegate && delegate->openKavel();
    });
    const int status = application.exec();
    const TeardownDeadline deadline(teardownLimit, status);
    laterStarts.reset();
    // What the shutdown posted (the runtime's release) runs now, and what the services post while
    // they are destroyed is delivered before the application goes: blocks left in Qt's queue would
    // otherwise be destroyed inside the application's own teardown, which cannot take new posts.
    QCoreApplication::sendPostedEvents();
    delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    return status;
}
