/*
 * Turns permission states, engine readiness and a few stored values into the texts and colours of
 * the settings page and sidebar. Nothing is kept between calls, so a result depends on the
 * arguments alone. The microphone's control starts from the general permission control and then
 * changes only its wording, taking the sound-server texts from OnboardingPresenter so that they
 * have a single source.
 */
#include "KavelNativeApp/Views/SettingsPresenter.h"

#include "KavelNativeApp/Views/HomePresenter.h"
#include "KavelNativeApp/Views/OnboardingPresenter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kavel::views {

using app::KavelTheme;
using app::PermissionState;
using Case = app::TranscriptionReadiness::Case;

PermissionControl SettingsPresenter::permissionControl(PermissionState state) {
    if (state == PermissionState::granted) return {KavelTheme::success(), "Granted", std::nullopt};
    return {KavelTheme::recording(), "Needs action", OnboardingPresenter::permissionButtonTitle(state)};
}

// Dot and button title stay as permissionControl set them. Only settingsRequired gets the
// sound-server wording; a granted microphone or another pending state passes through unchanged.
PermissionControl SettingsPresenter::microphoneControl(PermissionState state, bool soundSettingsMissing) {
    PermissionControl control = permissionControl(state);
    if (state != PermissionState::settingsRequired) return control;
    control.text = soundSettingsMissing ? OnboardingPresenter::noSoundSettingsText : "No sound server";
    control.note = OnboardingPresenter::noSoundServerText;
    return control;
}

HealthRow SettingsPresenter::healthRow(const app::TranscriptionReadiness& readiness) {
    bool retry = readiness.kind == Case::failed || readiness.kind == Case::notDownloaded;
    return {readinessTone(readiness), readiness.title(), retry};
}

std::string SettingsPresenter::holdCaption(double seconds) {
    double whole = std::trunc(seconds);
    long long shown = 0;
    // Casting a double that long long cannot hold is undefined, so NaN, infinities and magnitudes
    // from 9.0e18 up show as 0. 89.9 gives "89 seconds".
    if (std::isfinite(whole) && std::fabs(whole) < 9.0e18) shown = static_cast<long long>(whole);
    std::string text = std::to_string(shown);
    text += " seconds";
    return text;
}

double SettingsPresenter::holdSliderStep(double value) {
    // The clamp below would let NaN through, so non-finite input is answered first.
    if (!std::isfinite(value)) return 90;
    // 97.5 / 15 is 6.5, which rounds away from zero to 7 and gives 105; 5 rounds to 0 and the
    // clamp lifts it to 15.
    return std::clamp(std::round(value / 15) * 15, 15.0, 180.0);
}

std::string SidebarPresenter::statusLine(const app::TranscriptionReadiness& readiness, const std::string& hotkeyLabel,
                                         bool noSoundServer) {
    switch (readiness.kind) {
        case Case::downloading:
            return "Downloading Kavel";
        case Case::failed:
            return "Kavel needs attention";
        case Case::notDownloaded:
            return "Finish setup to start dictation";
        case Case::warmingUp:
            return "Loading Kavel";
        case Case::ready:
            // The sound server counts only once the engine is ready; until then the engine's own
            // state is the line.
            return noSoundServer ? "No sound server" : "Hold " + hotkeyLabel + " to transcribe";
    }
    return {};
}

std::optional<std::string> SidebarPresenter::subtitle(const std::string& userName) {
    if (userName.empty()) return std::nullopt;
    return "Private transcription for " + userName;
}

std::string SidebarPresenter::version(const std::optional<std::string>& shortVersion) {
    std::string text = "v";
    text += shortVersion.value_or("0.1.4");
    return text;
}

}  // namespace kavel::views
