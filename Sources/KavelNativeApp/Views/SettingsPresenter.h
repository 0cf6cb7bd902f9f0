#pragma once
// The settings page's derived texts: the permission control, the engine health row, the hold
// slider's caption and steps, and the sidebar's status line, header and version.
//
//   auto health = SettingsPresenter::healthRow(readiness);   // {tone, "Ready", no Retry}
//
// Thread-safety: pure functions.
#include "KavelNativeApp/Controller/AppStateTypes.h"
#include "KavelNativeApp/Controller/KavelTheme.h"

#include <optional>
#include <string>

namespace kavel::views {

struct PermissionControl {
    app::ThemeColor dot;
    std::string text;
    std::optional<std::string> buttonTitle;
    std::string note = {};  // a line under the row; empty for none
    bool operator==(const PermissionControl&) const = default;
};

struct HealthRow {
    app::ThemeColor dot;
    std::string title;
    bool showsRetry = false;
    bool operator==(const HealthRow&) const = default;
};

struct SettingsPresenter {
    static PermissionControl permissionControl(app::PermissionState state);
    /// The microphone's control: without a sound server (the only reason it is missing on this
    /// desktop) it names the server and tells how to start one, as the first-run card does; once
    /// its button found no sound settings program, the status says that.
    static PermissionControl microphoneControl(app::PermissionState state, bool soundSettingsMissing);
    static HealthRow healthRow(const app::TranscriptionReadiness& readiness);
    /// The stored seconds as a whole number (fraction dropped), then " seconds".
    static std::string holdCaption(double seconds);
    /// The slider's value: the nearest 15 s step within 15 to 180.
    static double holdSliderStep(double value);
    static std::string supportDirectoryLine(const std::string& path) { return "App data: " + path; }
};

struct SidebarPresenter {
    /// `noSoundServer`: a ready engine cannot dictate, and the line says why instead of "Hold …".
    static std::string statusLine(const app::TranscriptionReadiness& readiness, const std::string& hotkeyLabel,
                                  bool noSoundServer = false);
    /// None for an empty name; a name of blanks still counts.
    static std::optional<std::string> subtitle(const std::string& userName);
    /// "v" and the short version string when the build carries one, else "v0.1.4".
    static std::string version(const std::optional<std::string>& shortVersion);
};

}  // namespace kavel::views
