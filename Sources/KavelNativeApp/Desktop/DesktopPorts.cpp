/*
 * Adapts the controller's ports to a Linux desktop: pasting, permission checks, activation
 * tracking, the recording indicator and a tray icon. Most methods translate between the
 * controller's types and those of the platform or Qt layer and forward the call. The X11 session
 * is shared between the ports, and window changes reported on another thread are posted to the
 * main executor before the session is read. Where the desktop offers no matching action, the port
 * writes a line to standard error so the request still leaves a trace.
 */
#include "KavelNativeApp/Desktop/DesktopPorts.h"

#include "Platform/AudioCapture/PulseAudioInput.h"
#include "Platform/Core/StandardError.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QProcess>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QStringList>
#include <QSystemTrayIcon>

#include <unistd.h>

namespace kavel::app {

namespace {

void logLine(const std::string& text) {
    platform::writeStandardError(text + "\n");
}

platform::DesktopApplication toDesktop(const DesktopTarget& target) {
    return {target.window, target.processID, target.identifier};
}

}  // namespace

// paste_ is built from pasteboard_ and the session, so both members must stay declared before it.
PasteDelivery::PasteDelivery(platform::MainExecutor& main, std::shared_ptr<platform::X11DesktopSession> desktop)
    : desktop_(std::move(desktop)), paste_(pasteboard_, *desktop_, main, std::string(ownIdentifier)) {}

PasteResult PasteDelivery::paste(const std::string& text, const std::optional<DesktopTarget>& target) {
    std::optional<platform::DesktopApplication> application;
    if (target) application = toDesktop(*target);
    // The cast carries the number over unchanged, so the two enums must keep their values in step;
    // reordering one alone would silently report the wrong result.
    return static_cast<PasteResult>(paste_.paste(text, application));
}

PasteResult PasteDelivery::copyOnly(const std::string& text) {
    return static_cast<PasteResult>(paste_.copyOnly(text));
}

std::optional<DesktopTarget> PasteDelivery::frontmostApplication() {
    auto front = desktop_->frontmostApplication();
    if (!front) return std::nullopt;
    return DesktopTarget{front->window, front->processID, front->identifier};
}

// A target is refused if its application has ended, if it has this process's id, or if it carries
// this program's identifier. The last test also catches another running copy: a target with a
// different process id but the identifier "Kavel" still gives false.
bool PasteDelivery::isExternalTarget(const DesktopTarget& target) {
    const auto application = toDesktop(target);
    if (desktop_->isTerminated(application)) return false;
    if (target.processID && *target.processID == static_cast<int>(::getpid())) return false;
    return target.identifier != std::optional<std::string>(ownIdentifier);
}

LinuxPermissionProvider::LinuxPermissionProvider(std::shared_ptr<platform::X11DesktopSession> desktop,
                                                 std::shared_ptr<platform::KeyEventSource> keys)
    : desktop_(std::move(desktop)), keys_(std::move(keys)) {}

// Probed afresh on each call, with no cached answer, so a later poll sees a change. The microphone
// check opens a PulseAudio input and wants a sample rate above zero; an exception, as when no
// sound server answers, is reported as settingsRequired instead of reaching the caller.
PermissionReadiness LinuxPermissionProvider::current() {
    PermissionReadiness readiness;
    try {
        platform::PulseAudioInput source;
        readiness.microphone =
            source.outputFormat().sampleRate > 0 ? PermissionState::granted : PermissionState::settingsRequired;
    } catch (const std::exception&) {
        readiness.microphone = PermissionState::settingsRequired;
    }
    readiness.inputMonitoring = keys_->hasListenAccess() ? PermissionState::granted : PermissionState::settingsRequired;
    readiness.accessibility =
        desktop_->isAccessibilityTrusted() ? PermissionState::granted : PermissionState::settingsRequired;
    return readiness;
}

// The callback runs before this returns, so the caller must be ready for the answer inside its own
// call.
void LinuxPermissionProvider::requestMicrophone(std::function<void()> answered) {
    logLine("[kavel-native] microphone access needs no prompt on this desktop");
    if (answered) answered();
}

void LinuxPermissionProvider::requestAccessibility() {
    logLine("[kavel-native] synthetic input needs no prompt on this desktop");
}

// Returns true only when a program was started; false tells the caller that nothing opened.
bool LinuxPermissionProvider::openSettingsPane(const std::string& anchor) {
    if (anchor == "Privacy_Microphone") {
        // The desktop's sound settings, where one is installed; the polling that follows the
        // request picks up a sound server once it runs.
        for (const QStringList& command : {QStringList{"pavucontrol"}, QStringList{"gnome-control-center", "sound"}}) {
            const QString program = QStandardPaths::findExecutable(command.front());
            if (program.isEmpty()) continue;
            // mid(1) drops the program name and leaves its arguments: none for pavucontrol,
            // "sound" for gnome-control-center. A program that is found but fails to start falls
            // through to the next one.
            if (QProcess::startDetached(program, command.mid(1))) {
                logLine("[kavel-native] opened the sound settings: " + command.join(' ').toStdString());
                return true;
            }
        }
        logLine("[kavel-native] no sound settings program found (pavucontrol, gnome-control-center)");
        return false;
    }
    logLine("[kavel-native] no settings pane to open for " + anchor);
    return false;
}

DesktopActivationObserver::DesktopActivationObserver(platform::MainExecutor& main,
                                                     std::shared_ptr<platform::X11DesktopSession> desktop,
                                                     std::shared_ptr<platform::ActiveWindowObserver> observer)
    : main_(main), desktop_(std::move(desktop)), observer_(std::move(observer)) {}

DesktopActivationObserver::~DesktopActivationObserver() {
    stop();
}

// A second start without a stop does nothing, because alive_ doubles as the running flag.
void DesktopActivationObserver::start() {
    if (alive_) return;
    alive_ = std::make_shared<Alive>();
    // The change arrives on the observer's thread; the window is read on ours, where the session lives.
    observer_->start([this, weak = std::weak_ptr<Alive>(alive_)] {
        // Only the weak token decides whether the posted task may touch this object. Locking it on
        // the main thread, where stop() also runs, means the object cannot go away between the
        // check and the call.
        main_.post([this, weak] {
            if (weak.lock()) activeWindowChanged();
        });
    });
}

// The observer stops first so no new changes come in; dropping the token then cancels tasks
// already queued. A later start makes a new token, so tasks from the earlier run stay cancelled.
void DesktopActivationObserver::stop() {
    observer_->stop();
    alive_.reset();
}

// Reports this application only on the change from outside to inside: moving from one of its
// windows to another fires nothing. Other applications are reported on every change, so going from
// an editor to a browser gives two calls. With no window in front, ownInFront_ keeps its last
// value.
void DesktopActivationObserver::activeWindowChanged() {
    const auto front = desktop_->frontmostApplication();
    if (!front) return;
    const bool own = front->processID == static_cast<int>(::getpid());
    if (own && !ownInFront_ && onDidBecomeActive) onDidBecomeActive();
    if (!own && onApplicationActivated)
        onApplicationActivated(DesktopTarget{front->window, front->processID, front->identifier});
    // Updated last, because the test above compares against the previous window.
    ownInFront_ = own;
}

void LoggingUpdater::checkForUpdates() {
    logLine("[kavel-native] updates come from the system's package manager");
}

FloatingIndicatorPort::FloatingIndicatorPort(ConfigStore& configStore, platform::MainExecutor& main)
    : engine_(std::make_unique<QQmlEngine>()),
      panel_(std::make_unique<FloatingIndicatorController>(configStore, *engine_, main)) {
    // The controller sets its handlers on the port after construction: look them up at click time.
    panel_->onStopMeeting = [this] {
        if (onStopMeeting) onStopMeeting();
    };
    panel_->onDiscardMeeting = [this] {
        if (onDiscardMeeting) onDiscardMeeting();
    };
    panel_->onStopToggleDictation = [this] {
        if (onStopToggleDictation) onStopToggleDictation();
    };
    panel_->onCancelToggleDictation = [this] {
        if (onCancelToggleDictation) onCancelToggleDictation();
    };
}

// The panel is closed and released before engine_, which it was built on and refers to.
FloatingIndicatorPort::~FloatingIndicatorPort() {
    panel_->close();
    panel_.reset();
}

void FloatingIndicatorPort::setState(DictationState state, const AppConfig& config) {
    panel_->setState(state, config);
}
// Sends the panel its own current state again, so a changed config takes effect without a change
// of state.
void FloatingIndicatorPort::refresh(const AppConfig& config) {
    panel_->setState(panel_->state(), config);
}
void FloatingIndicatorPort::showWarning(const std::string& text, const std::string& icon, double seconds) {
    panel_->showWarning(text, icon, seconds);
}
void FloatingIndicatorPort::setPowerProvider(std::function<float()> provider) {
    panel_->powerProvider = std::move(provider);
}
void FloatingIndicatorPort::setIsToggleDictation(bool on) {
    panel_->isToggleDictation = on;
}
void FloatingIndicatorPort::setHotkeyLabel(const std::string& label) {
    panel_->hotkeyLabel = label;
}
void FloatingIndicatorPort::setIsMeetingRecording(bool on) {
    panel_->isMeetingRecording = on;
}
void FloatingIndicatorPort::close() {
    panel_->close();
}

void LoggingIndicator::showWarning(const std::string& text, const std::string& icon, double) {
    logLine("[kavel-native] indicator warning: " + icon + " " + text);
}

TrayInterface::TrayInterface(const RuntimePaths& paths) : paths_(paths) {}

// Deleting a null pointer is harmless, so this also holds when no status item was created.
TrayInterface::~TrayInterface() {
    delete tray_;
}

// Repeated calls keep the first icon. Without a configured icon path the tray item is still
// created, with an empty icon.
void TrayInterface::createStatusItem() {
    if (tray_) return;
    QIcon icon;
    if (paths_.menuIcon) icon = QIcon(QString::fromStdString(paths_.menuIcon->string()));
    tray_ = new QSystemTrayIcon(icon);
    auto* menu = new QMenu();
    menu->addAction(QStringLiteral("Quit Kavel"), qApp, &QApplication::quit);
    tray_->setContextMenu(menu);
    tray_->show();
    logLine("[kavel-native] status item shown");
}

// The title appears as the icon's tooltip. One set before the status item exists is dropped, not
// remembered for later.
void TrayInterface::setStatusTitle(const std::string& title) {
    if (tray_) tray_->setToolTip(QString::fromStdString(title));
}

void TrayInterface::showHistoryWindow() {
    logLine("[kavel-native] dashboard requested");
}

void TrayInterface::showOnboardingWindow() {
    logLine("[kavel-native] onboarding requested");
}

}  // namespace kavel::app
