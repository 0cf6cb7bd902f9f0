/*
 * Carries out what the views ask for, mostly by handing each request straight to the controller on
 * the caller's thread. Copying text and quitting go to Qt instead, and the status menu and the
 * main window are reached through callbacks given at construction. The controller is held by
 * reference, so it must outlive the calls forwarded to it, except for the two shortcut recording
 * calls, which first test a liveness token.
 */
#include "KavelNativeApp/Desktop/ControllerViewActions.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

namespace kavel::views {

// The token is taken here, while the controller surely exists, and kept weak so that holding it
// does not prolong what it tracks.
ControllerViewActions::ControllerViewActions(app::KavelController& controller, std::function<void()> rebuildMenu,
                                             std::function<void()> openKavel)
    : controller_(controller),
      controllerAlive_(controller.aliveToken()),
      rebuildMenu_(std::move(rebuildMenu)),
      openKavel_(std::move(openKavel)) {}

void ControllerViewActions::updateConfig(const std::function<void(app::AppConfig&)>& change) {
    controller_.updateConfig(change);
}
void ControllerViewActions::updateDictationHotkey(const app::HotkeyConfig& hotkey) {
    controller_.updateDictationHotkey(hotkey);
}
// May arrive while the controller is being torn down; an expired token turns the call into a
// no-op. Start pauses the hotkey and the matching end resumes it.
void ControllerViewActions::shortcutRecordingStarted() {
    if (!controllerAlive_.expired()) controller_.pauseHotkeyForShortcutRecording();
}
void ControllerViewActions::shortcutRecordingEnded() {
    if (!controllerAlive_.expired()) controller_.resumeHotkeyAfterShortcutRecording();
}
void ControllerViewActions::filterDictations(std::optional<SystemTime> from, std::optional<SystemTime> to) {
    controller_.filterDictations(from, to);
}
void ControllerViewActions::syncAppState() {
    controller_.syncAppState();
}
void ControllerViewActions::loadMoreDictations() {
    controller_.loadMoreDictations();
}
void ControllerViewActions::deleteDictation(int64_t id) {
    controller_.deleteDictation(id);
}
void ControllerViewActions::clearDictationHistory() {
    controller_.clearDictationHistory();
}

void ControllerViewActions::copyText(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void ControllerViewActions::warmTranscriptionBackend(std::optional<app::BackendOption> backend, bool force) {
    controller_.warmTranscriptionBackend(std::move(backend), force);
}
void ControllerViewActions::requestMicrophonePermission() {
    controller_.requestMicrophonePermission();
}
void ControllerViewActions::requestAccessibilityPermission() {
    controller_.requestAccessibilityPermission();
}
void ControllerViewActions::openSystemSettings(const std::string& anchor) {
    controller_.openSystemSettings(anchor);
}
void ControllerViewActions::schedulePermissionRefreshPolling() {
    controller_.schedulePermissionRefreshPolling();
}
app::PermissionReadiness ControllerViewActions::currentPermissionReadiness() {
    return controller_.currentPermissionReadiness();
}
// An empty std::function throws when called, so a missing callback means there is no menu to
// rebuild.
void ControllerViewActions::rebuildStatusMenu() {
    if (rebuildMenu_) rebuildMenu_();
}
std::string ControllerViewActions::storedUserName() {
    return controller_.appState().config().userName;
}
void ControllerViewActions::persistOnboardingUserNameDraft(const std::string& name) {
    controller_.persistOnboardingUserNameDraft(name);
}
void ControllerViewActions::downloadModelForOnboarding(const app::BackendOption& backend, Progress progress,
                                                       Finished finished) {
    controller_.downloadModelForOnboarding(backend, std::move(progress), std::move(finished));
}
void ControllerViewActions::completeOnboarding(const std::string& userName, const app::BackendOption& backend,
                                               const app::HotkeyConfig& hotkey) {
    // This action has no values for the last two optional arguments, so they are passed as unset.
    controller_.completeOnboarding(userName, backend, hotkey, std::nullopt, std::nullopt);
}
// A given tab always wins and goes to the controller, even when openKavel_ is set. Without a tab
// the callback decides what opens, and only when that is empty does the controller open its window
// with no tab named.
void ControllerViewActions::openHistoryWindow(std::optional<app::DashboardTab> tab) {
    if (tab)
        controller_.openHistoryWindow(*tab);
    else if (openKavel_)
        openKavel_();
    else
        controller_.openHistoryWindow();
}
void ControllerViewActions::checkForUpdates() {
    controller_.checkForUpdates();
}
void ControllerViewActions::quit() {
    QCoreApplication::quit();
}

}  // namespace kavel::views
