#pragma once
// The views' actions with every call doing nothing: a stand-in controller for view tests, which
// override only the calls they record or act on.
//
//   struct QuitActions : testsupport::IdleViewActions {
//       bool quitCalled = false;
//       void quit() override { quitCalled = true; }
//   };
//
// Header only; the suite links the views. Thread-safety: as ViewActions (GUI thread).
#include "KavelNativeApp/Views/ViewActions.h"

namespace testsupport {

struct IdleViewActions : kavel::views::ViewActions {
    void updateConfig(const std::function<void(kavel::app::AppConfig&)>&) override {}
    void updateDictationHotkey(const kavel::app::HotkeyConfig&) override {}
    void filterDictations(std::optional<kavel::views::SystemTime>, std::optional<kavel::views::SystemTime>) override {}
    void syncAppState() override {}
    void loadMoreDictations() override {}
    void deleteDictation(int64_t) override {}
    void clearDictationHistory() override {}
    void copyText(const std::string&) override {}
    void warmTranscriptionBackend(std::optional<kavel::app::BackendOption>, bool) override {}
    void requestMicrophonePermission() override {}
    void requestAccessibilityPermission() override {}
    void requestListenEventAccessIfNeeded() override {}
    void openSystemSettings(const std::string&) override {}
    void schedulePermissionRefreshPolling() override {}
    kavel::app::PermissionReadiness currentPermissionReadiness() override { return {}; }
    void rebuildStatusMenu() override {}
    std::string storedUserName() override { return ""; }
    void persistOnboardingUserNameDraft(const std::string&) override {}
    void downloadModelForOnboarding(const kavel::app::BackendOption&, Progress, Finished) override {}
    void completeOnboarding(const std::string&, const kavel::app::BackendOption&,
                            const kavel::app::HotkeyConfig&) override {}
    void openHistoryWindow(std::optional<kavel::app::DashboardTab>) override {}
    void checkForUpdates() override {}
    void quit() override {}
};

}  // namespace testsupport
