/*
 * Decides what the onboarding page shows from plain inputs, keeping no state of its own.
 * ViewModel::onboarding passes the step index and inputs to primaryButton, and makes a card per
 * permission by feeding the result of stateOf into permissionCard. allGranted is the one test
 * behind both the button of step 2 and the footer, so the two cannot disagree.
 * ViewModel::onboardingPrimary compares the title of step 1 with "Continue", so that text steers
 * the flow as well as labelling the button.
 */
#include "KavelNativeApp/Views/OnboardingPresenter.h"

#include "KavelCore/UnicodeText.h"

namespace kavel::views {

using app::PermissionState;

std::optional<PrimaryButton> OnboardingPresenter::primaryButton(int step, const PrimaryButtonInputs& in) {
    switch (step) {
        case 0:
            // Spaces and line breaks alone do not count as a name: "  " leaves the button
            // disabled, " Jo " enables it.
            return PrimaryButton{"Continue", !kavel::detail::trimWhitespaceAndNewlines(in.userName).empty()};
        case 1:
            // Tested before readiness, so a running download keeps the button disabled even when
            // isModelReady is already true.
            if (in.isDownloadingModel) return PrimaryButton{"Preparing Kavel...", false};
            return PrimaryButton{in.isModelReady ? "Continue" : "Set Up Kavel", true};
        case 2:
            return PrimaryButton{"Continue", allGranted(in.permissions)};
        case 3:
            return PrimaryButton{"Finish", true};
        default:
            return std::nullopt;
    }
}

bool OnboardingPresenter::allGranted(const app::PermissionReadiness& p) {
    return p.microphone == PermissionState::granted && p.inputMonitoring == PermissionState::granted &&
           p.accessibility == PermissionState::granted;
}

app::PermissionState OnboardingPresenter::stateOf(PermissionKind kind, const app::PermissionReadiness& p) {
    switch (kind) {
        case PermissionKind::inputMonitoring:
            return p.inputMonitoring;
        case PermissionKind::microphone:
            return p.microphone;
        case PermissionKind::accessibility:
            return p.accessibility;
    }
    // Reached only by a value outside the three enumerators; such a kind counts as not granted.
    return PermissionState::settingsRequired;
}

std::string OnboardingPresenter::permissionButtonTitle(PermissionState state) {
    return state == PermissionState::requestable ? "Grant Access" : "Open System Settings";
}

PermissionCard OnboardingPresenter::permissionCard(PermissionKind kind, PermissionState state,
                                                   bool soundSettingsMissing) {
    PermissionCard card;
    switch (kind) {
        case PermissionKind::inputMonitoring:
            card = {
                "keyboard.fill", "Input Monitoring", "Lets Kavel notice your hold-to-talk shortcut.", false, "", ""};
            break;
        case PermissionKind::microphone:
            card = {"mic.fill", "Microphone", "Lets Kavel hear your voice when you speak.", false, "", ""};
            break;
        case PermissionKind::accessibility:
            card = {"hand.raised.fill",
                    "Accessibility",
                    "Lets Kavel paste transcribed text into other apps.",
                    false,
                    "",
                    ""};
            break;
    }
    // The microphone needs a sound server, not a permission: say so where the card is read.
    if (kind == PermissionKind::microphone && state == PermissionState::settingsRequired)
        card.description = noSoundServerText;
    // The state now fills the fields the kind left blank. A microphone in settingsRequired with
    // soundSettingsMissing ends with the sound server description, noSoundSettingsText in place of
    // "Needs action", and the button "Open System Settings".
    card.granted = state == PermissionState::granted;
    card.statusText = card.granted ? "Granted" : "Needs action";
    if (kind == PermissionKind::microphone && state == PermissionState::settingsRequired && soundSettingsMissing)
        card.statusText = noSoundSettingsText;
    card.buttonTitle = card.granted ? "" : permissionButtonTitle(state);
    return card;
}

std::string OnboardingPresenter::permissionsFooter(const app::PermissionReadiness& p) {
    return allGranted(p)
               ? "All required permissions are ready. You can continue."
               : "Continue unlocks as soon as Microphone, Input Monitoring, and Accessibility are all granted.";
}

app::BackendOption OnboardingPresenter::offeredBackend() {
    return app::BackendOption::offered();
}

std::string OnboardingPresenter::recordButtonTitle(bool recording) {
    return recording ? "Press a modifier key..." : "Change Shortcut";
}

}  // namespace kavel::views
