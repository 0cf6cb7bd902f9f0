#pragma once
// The small enumerations and records the interface shows and the controller sets: dictation state,
// speech-engine readiness (with its display text), permission states and dashboard tabs.
//
//   kavel::app::TranscriptionReadiness r = kavel::app::TranscriptionReadiness::downloading(0.423, "");
//   r.title();                                    // "Downloading 42%"
//   kavel::app::dashboardTabFromRawValue("home"); // DashboardTab::home
//
// Thread-safety: plain values.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kavel::app {

enum class DictationState { idle, preparing, recording, transcribing };
std::string_view rawValue(DictationState state);
std::optional<DictationState> dictationStateFromRawValue(std::string_view raw);

struct TranscriptionReadiness {
    enum class Case { downloading, failed, notDownloaded, warmingUp, ready };
    Case kind = Case::notDownloaded;
    double fraction = 0;  // downloading only
    std::string message;  // downloading and failed only

    static TranscriptionReadiness downloading(double fraction, std::string message) {
        return {Case::downloading, fraction, std::move(message)};
    }
    static TranscriptionReadiness failed(std::string message) { return {Case::failed, 0, std::move(message)}; }
    static TranscriptionReadiness notDownloaded() { return {Case::notDownloaded, 0, ""}; }
    static TranscriptionReadiness warmingUp() { return {Case::warmingUp, 0, ""}; }
    static TranscriptionReadiness ready() { return {Case::ready, 0, ""}; }

    /// Same case and equal payloads; payloads of other cases are not compared.
    bool operator==(const TranscriptionReadiness& other) const;
    /// "Downloading 42%", the failure message, "Not downloaded", "Warming up", "Ready". A fraction
    /// that is not finite shows as 0%, and one beyond the range of a percentage is clamped.
    std::string title() const;
};

enum class PermissionState { granted, requestable, settingsRequired };

struct PermissionReadiness {
    PermissionState microphone = PermissionState::requestable;
    PermissionState inputMonitoring = PermissionState::settingsRequired;
    PermissionState accessibility = PermissionState::settingsRequired;
    bool operator==(const PermissionReadiness&) const = default;
};

enum class DashboardTab { home, history, dictionary, settings, meetings };
const std::array<DashboardTab, 5>& allDashboardTabs();
std::string_view rawValue(DashboardTab tab);
std::optional<DashboardTab> dashboardTabFromRawValue(std::string_view raw);

}  // namespace kavel::app
