#pragma once
// Everything the dashboard, onboarding and status-menu views ask of the application: the
// controller implements it; the views never write config.json or the store themselves.
//
//   actions.updateConfig([](app::AppConfig& c) { c.openDashboardOnLaunch = false; });
//
// Thread-safety: called on the GUI thread only; callbacks are delivered there too.
#include "KavelNativeApp/Controller/AppStateTypes.h"
#include "KavelNativeApp/Controller/Models.h"
#include "KavelNativeApp/Views/LocalCalendar.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kavel::views {

class ViewActions {
public:
    using Progress = std::function<void(double fraction, std::optional<std::string> message)>;
    /// Called once: none on success, else the failure's readable description.
    using Finished = std::function<void(std::optional<std::string> error)>;

    virtual ~ViewActions() = default;

    // Settings and data.
    virtual void updateConfig(const std::function<void(app::AppConfig&)>& change) = 0;
    virtual void updateDictationHotkey(const app::HotkeyConfig& hotkey) = 0;
    /// A shortcut recorder started or stopped listening (balanced pairs). While one listens, the
    /// hotkey monitor lets the dictation key go, so the recorder hears every key, that one too.
    virtual void shortcutRecordingStarted() {}
    virtual void shortcutRecordingEnded() {}
    virtual void filterDictations(std::optional<SystemTime> from, std::optional<SystemTime> to) = 0;
    virtual void syncAppState() = 0;
    virtual void loadMoreDictations() = 0;
    virtual void deleteDictation(int64_t id) = 0;
    virtual void clearDictationHistory() = 0;
    virtual void copyText(const std::string& text) = 0;

    // Engine and permissions.
    virtual void warmTranscriptionBackend(std::optional<app::BackendOption> backend, bool force) = 0;
    virtual void requestMicrophonePermission() = 0;
    virtual void requestAccessibilityPermission() = 0;
    /// Asks for listen-event (input-monitoring) access when the process lacks it.
    virtual void requestListenEventAccessIfNeeded() = 0;
    virtual void openSystemSettings(const std::string& paneAnchor) = 0;
    virtual void schedulePermissionRefreshPolling() = 0;
    virtual app::PermissionReadiness currentPermissionReadiness() = 0;
    virtual void rebuildStatusMenu() = 0;

    // Onboarding.
    virtual std::string storedUserName() = 0;
    virtual void persistOnboardingUserNameDraft(const std::string& name) = 0;
    virtual void downloadModelForOnboarding(const app::BackendOption& backend, Progress progress,
                                            Finished finished) = 0;
    virtual void completeOnboarding(const std::string& userName, const app::BackendOption& backend,
                                    const app::HotkeyConfig& hotkey) = 0;

    // Windows and the application.
    virtual void openHistoryWindow(std::optional<app::DashboardTab> tab) = 0;
    virtual void checkForUpdates() = 0;
    virtual void quit() = 0;
};

}  // namespace kavel::views
