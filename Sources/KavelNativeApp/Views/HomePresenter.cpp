/*
 * Chooses the home page's texts, colours and figures from the application state and keeps no state
 * of its own. In the status title and tone the dictation state comes first, and readiness counts
 * only while dictation is idle. A missing sound server is read from the microphone permission by
 * noSoundServer; passed on as a flag, it changes only the ready case.
 */
#include "KavelNativeApp/Views/HomePresenter.h"

#include "KavelNativeApp/Views/OnboardingPresenter.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kavel::views {

using Case = TranscriptionReadiness::Case;
using app::KavelTheme;
using app::PermissionState;

std::string HomePresenter::greeting(int hour) {
    // Each limit is the first hour of the next part of the day: 11 is still morning, 12 is
    // afternoon and 17 is evening. The hours after midnight count as morning.
    if (hour < 12) return "Good morning";
    if (hour < 17) return "Good afternoon";
    return "Good evening";
}

std::string HomePresenter::greetingLine(int hour, const std::string& userName) {
    return userName.empty() ? greeting(hour) : greeting(hour) + ", " + userName;
}

std::string HomePresenter::speakHint(const std::string& hotkeyLabel) {
    return "Hold " + hotkeyLabel + " to speak. Kavel keeps transcription on this device.";
}

bool HomePresenter::noSoundServer(const PermissionReadiness& p) {
    return p.microphone == PermissionState::settingsRequired;
}

std::string HomePresenter::statusTitle(DictationState state, const TranscriptionReadiness& readiness,
                                       bool noSoundServer) {
    switch (state) {
        case DictationState::preparing:
            return "Preparing";
        case DictationState::recording:
            return "Recording";
        case DictationState::transcribing:
            return "Transcribing";
        case DictationState::idle:
            break;
    }
    switch (readiness.kind) {
        case Case::downloading:
            return "Downloading";
        case Case::failed:
            return "Attention needed";
        case Case::notDownloaded:
            return "Setup required";
        case Case::warmingUp:
            return "Loading";
        case Case::ready:
            // The sound server is named only once the engine is ready, so a download, a failure or
            // a missing setup is shown first.
            return noSoundServer ? "No sound server" : "Ready";
    }
    return "Ready";
}

ThemeColor HomePresenter::statusTone(DictationState state, const TranscriptionReadiness& readiness,
                                     bool noSoundServer) {
    // Follows the same order as statusTitle, so that the colour belongs to the text shown with it;
    // a change to one needs a look at the other.
    switch (state) {
        case DictationState::preparing:
        case DictationState::transcribing:
            return KavelTheme::transcribing();
        case DictationState::recording:
            return KavelTheme::recording();
        case DictationState::idle:
            break;
    }
    return readinessTone(readiness, noSoundServer);
}

ThemeColor readinessTone(const TranscriptionReadiness& readiness, bool noSoundServer) {
    switch (readiness.kind) {
        case Case::failed:
            return KavelTheme::recording();
        case Case::ready:
            return noSoundServer ? KavelTheme::recording() : KavelTheme::success();
        // Downloading, not downloaded and warming up share this colour, and a kind added later
        // would take it too.
        default:
            return KavelTheme::transcribing();
    }
}

std::string HomePresenter::readinessTitle(const TranscriptionReadiness& readiness, bool noSoundServer) {
    // The engine is ready, dictation is not: say which of the two is.
    if (readiness.kind == Case::ready && noSoundServer) return "Speech engine ready";
    return readiness.title();
}

std::string HomePresenter::mainStatusBody(const TranscriptionReadiness& readiness, bool noSoundServer) {
    switch (readiness.kind) {
        case Case::downloading:
            return readiness.message.empty() ? "Kavel is downloading its local speech engine for first use."
                                             : readiness.message;
        case Case::failed:
            // Unlike downloading, a failure has no stock sentence, so an empty message leaves the
            // body empty.
            return readiness.message;
        case Case::notDownloaded:
            return "Kavel has not finished setup yet. Complete onboarding to unlock dictation.";
        case Case::warmingUp:
            return "Kavel is warming up its local speech engine. Dictation will unlock automatically.";
        case Case::ready:
            if (noSoundServer) return OnboardingPresenter::noSoundServerText;
            return "Kavel is ready for fast, local dictation and calm background startup.";
    }
    return {};
}

std::optional<std::string> HomePresenter::permissionNotice(const PermissionReadiness& p) {
    // Only the first unmet need is reported. This test has to come before the next one, because
    // settingsRequired is also not granted and would otherwise read as missing microphone access.
    if (noSoundServer(p)) return OnboardingPresenter::noSoundServerText;
    if (p.microphone != PermissionState::granted)
        return "Microphone access is still required before Kavel can capture speech.";
    if (p.inputMonitoring != PermissionState::granted)
        return "Input Monitoring is still required so Kavel can hear your hold-to-talk shortcut.";
    if (p.accessibility != PermissionState::granted)
        return "Accessibility is still required for auto-paste into other apps.";
    return std::nullopt;
}

std::vector<HomeFigure> HomePresenter::figures(const kavel::DictationStats& stats) {
    // A speed that is not finite or beyond the integer range shows as 0 rather than wrapping.
    double wpm = std::trunc(stats.averageWPM);
    int64_t wholeWpm = 0;
    // Both bounds are exclusive because the largest int64_t becomes 2^63 as a double, which no
    // longer fits the integer type.
    if (std::isfinite(wpm) && wpm > static_cast<double>(std::numeric_limits<int64_t>::min()) &&
        wpm < static_cast<double>(std::numeric_limits<int64_t>::max()))
        wholeWpm = static_cast<int64_t>(wpm);
    return {
        {"Total words", std::to_string(stats.totalWords)},
        {"Total transcriptions", std::to_string(stats.totalSessions)},
        {"Average speed", std::to_string(wholeWpm) + " wpm"},
    };
}

std::vector<kavel::DictationRecord> HomePresenter::recentDictations(const std::vector<kavel::DictationRecord>& rows) {
    // The iterator is moved by 5 only when more than five rows exist; a shorter list is copied
    // whole. These are the latest dictations only if the rows come newest first.
    return {rows.begin(), rows.size() > 5 ? rows.begin() + 5 : rows.end()};
}

std::string HomePresenter::emptyRecentText(const std::string& hotkeyLabel) {
    return "No transcriptions yet. Hold " + hotkeyLabel + " and start speaking.";
}

}  // namespace kavel::views
