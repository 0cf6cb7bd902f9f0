#pragma once
// The views' actions carried out by the controller (and the clipboard and the application).
//
//   ControllerViewActions actions(controller, [&] { tray.rebuildMenu(); }, [&] { views.openKavel(); });
//
// Thread-safety: GUI thread only.
#include "KavelNativeApp/Controller/KavelController.h"
#include "KavelNativeApp/Views/ViewActions.h"

#include <functional>

namespace kavel::views {

class ControllerViewActions final : public ViewActions {
public:
    /// `openKavel` is what "Open Kavel" opens (none: the dashboard).
    ControllerViewActions(app::KavelController& controller, std::function<void()> rebuildMenu,
                          std::function<void()> openKavel = {});

    void updateConfig(const std::function<void(app::AppConfig&)>& change) override;
    void updateDictationHotkey(const app::HotkeyConfig& hotkey) override;
    void shortcutRecordingStarted() override;
    void shortcutRecordingEnded() override;
    void filterDictations(std::optional<SystemTime> from, std::optional<SystemTime> to) override;
    void syncAppState() override;
    void loadMoreDictations() override;
    void deleteDictation(int64_t id) override;
    void clearDictationHistory() override;
    void copyText(const std::string& text) override;
    void warmTranscriptionBackend(std::optional<app::BackendOption> backend, bool force) override;
    void requestMicrophonePermission() override;
    void requestAccessibilityPermission() override;
    /// X11 has no listen-event prompt; access is what the session grants.
    void requestListenEventAccessIfNeeded() override {}
    void openSystemSettings(const std::string& paneAnchor) override;
    void schedulePermissionRefreshPolling() override;
    app::PermissionReadiness currentPermissionReadiness() override;
    void rebuildStatusMenu() override;
    std::string storedUserName() override;
    void persistOnboardingUserNameDraft(const std::string& name) override;
    void downloadModelForOnboarding(const app::BackendOption& backend, Progress progress, Finished finished) override;
    void completeOnboarding(const std::string& userName, const app::BackendOption& backend,
                            const app::HotkeyConfig& hotkey) override;
    void openHistoryWindow(std::optional<app::DashboardTab> tab) override;
    void checkForUpdates() override;
    void quit() override;

private:
    app::KavelController& controller_;
    // Expired once the controller is being destroyed: the windows it owns may still end a
    // recording as they go.
    std::weak_ptr<const void> controllerAlive_;
    std::function<void()> rebuildMenu_;
    std::function<void()> openKavel_;
};

}  // namespace kavel::views
