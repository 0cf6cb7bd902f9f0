#pragma once
// What the home page shows, derived from the application state: greeting, status title and tone,
// status text, missing-permission notice, the three figures and the recent dictations.
//
//   auto title = kavel::views::HomePresenter::statusTitle(DictationState::idle, readiness);
//   auto figures = kavel::views::HomePresenter::figures(stats);   // "Total words", ...
//
// Thread-safety: pure functions.
#include "KavelCore/DictationRecord.h"
#include "KavelCore/DictationStats.h"
#include "KavelNativeApp/Controller/AppStateTypes.h"
#include "KavelNativeApp/Controller/KavelTheme.h"

#include <optional>
#include <string>
#include <vector>

namespace kavel::views {

using app::DictationState;
using app::PermissionReadiness;
using app::ThemeColor;
using app::TranscriptionReadiness;

struct HomeFigure {
    std::string label;
    std::string value;
    bool operator==(const HomeFigure&) const = default;
};

struct HomePresenter {
    static std::string greeting(int hour);
    /// The greeting alone for an empty name; otherwise greeting, ", " and the name as stored.
    static std::string greetingLine(int hour, const std::string& userName);
    static std::string speakHint(const std::string& hotkeyLabel);
    /// Whether the microphone cannot record: on this desktop a microphone that needs settings
    /// means that no sound server answers.
    static bool noSoundServer(const PermissionReadiness& permissions);
    /// `noSoundServer`: a ready engine is no ready dictation; the idle status names the missing
    /// server in the warning colour instead.
    static std::string statusTitle(DictationState state, const TranscriptionReadiness& readiness,
                                   bool noSoundServer = false);
    static ThemeColor statusTone(DictationState state, const TranscriptionReadiness& readiness,
                                 bool noSoundServer = false);
    /// The short readiness text at the right of the status header.
    static std::string readinessTitle(const TranscriptionReadiness& readiness, bool noSoundServer = false);
    /// Without a sound server a ready engine's body is the server's reason text.
    static std::string mainStatusBody(const TranscriptionReadiness& readiness, bool noSoundServer = false);
    static std::optional<std::string> permissionNotice(const PermissionReadiness& permissions);
    /// The first tile counts every stored word, so it is labelled as a total: the statistics hold
    /// no count for the current day.
    static std::vector<HomeFigure> figures(const kavel::DictationStats& stats);
    static std::vector<kavel::DictationRecord> recentDictations(const std::vector<kavel::DictationRecord>& rows);
    static std::string emptyRecentText(const std::string& hotkeyLabel);
};

/// The dot colour of a readiness where only the readiness counts (sidebar pill, settings health);
/// with `noSoundServer` a ready engine is shown in the warning colour.
ThemeColor readinessTone(const TranscriptionReadiness& readiness, bool noSoundServer = false);

}  // namespace kavel::views
