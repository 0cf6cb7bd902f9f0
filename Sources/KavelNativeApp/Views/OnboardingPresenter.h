#pragma once
// The onboarding frame's rules: the primary button of each step, the permission cards and footer,
// and the welcome step's name gating.
//
//   auto button = OnboardingPresenter::primaryButton(step, inputs);   // {"Continue", enabled}
//   auto card = OnboardingPresenter::permissionCard(PermissionKind::microphone, state);
//
// Thread-safety: pure functions.
#include "KavelNativeApp/Controller/AppStateTypes.h"
#include "KavelNativeApp/Controller/Models.h"
#include "KavelNativeApp/Controller/WarningTexts.h"

#include <optional>
#include <string>
#include <vector>

namespace kavel::views {

enum class PermissionKind { inputMonitoring, microphone, accessibility };

struct PrimaryButton {
    std::string title;
    bool enabled = false;
    bool operator==(const PrimaryButton&) const = default;
};

struct PrimaryButtonInputs {
    std::string userName;
    bool isDownloadingModel = false;
    bool isModelReady = false;
    app::PermissionReadiness permissions;
};

struct PermissionCard {
    std::string icon;
    std::string name;
    std::string description;
    bool granted = false;
    std::string statusText;   // "Granted" or "Needs action"
    std::string buttonTitle;  // empty when granted
    bool operator==(const PermissionCard&) const = default;
};

struct OnboardingPresenter {
    static constexpr int totalSteps = 4;
    /// The microphone card's text while no sound server answers (the only reason it is not granted
    /// on this desktop).
    static constexpr const char* noSoundServerText = app::WarningTexts::noSoundServer;
    /// The microphone's status once its button found no program that shows the sound settings.
    static constexpr const char* noSoundSettingsText = "No sound settings program found";
    /// None for a step index outside 0 to 3.
    static std::optional<PrimaryButton> primaryButton(int step, const PrimaryButtonInputs& inputs);
    static bool showsBackButton(int step) { return step >= 1; }
    static bool allGranted(const app::PermissionReadiness& permissions);
    static app::PermissionState stateOf(PermissionKind kind, const app::PermissionReadiness& permissions);
    /// `soundSettingsMissing`: the microphone's button found nothing to open.
    static PermissionCard permissionCard(PermissionKind kind, app::PermissionState state,
                                         bool soundSettingsMissing = false);
    static std::string permissionsFooter(const app::PermissionReadiness& permissions);
    /// "Grant Access" for a state the system can still ask, "Open System Settings" otherwise.
    static std::string permissionButtonTitle(app::PermissionState state);
    /// The backend onboarding sets up and completes with.
    static app::BackendOption offeredBackend();
    static std::string recordButtonTitle(bool recording);
};

}  // namespace kavel::views
