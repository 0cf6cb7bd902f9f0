/*
 * Maps state and tab values to fixed strings and back, compares readiness values and builds their
 * display text. Each reverse lookup runs rawValue over a list of candidates, so the spelling lives
 * in one place, but a new enumerator must also join that list to be found.
 */
#include "KavelNativeApp/Controller/AppStateTypes.h"

#include <cmath>
#include <limits>

namespace kavel::app {

std::string_view rawValue(DictationState state) {
    switch (state) {
        case DictationState::idle:
            return "idle";
        case DictationState::preparing:
            return "preparing";
        case DictationState::recording:
            return "recording";
        case DictationState::transcribing:
            return "transcribing";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "idle";
}

std::optional<DictationState> dictationStateFromRawValue(std::string_view raw) {
    for (auto s :
         {DictationState::idle, DictationState::preparing, DictationState::recording, DictationState::transcribing})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

bool TranscriptionReadiness::operator==(const TranscriptionReadiness& other) const {
    if (kind != other.kind) return false;
    // The fraction counts only here: two failed values with the same message are equal whatever
    // their fractions.
    if (kind == Case::downloading) return fraction == other.fraction && message == other.message;
    if (kind == Case::failed) return message == other.message;
    return true;
}

std::string TranscriptionReadiness::title() const {
    switch (kind) {
        case Case::downloading: {
            double percent = fraction * 100.0;
            long long whole = 0;
            // NaN or infinity leaves whole at 0, because converting either to an integer is
            // undefined.
            if (std::isfinite(percent)) {
                constexpr double limit = 9.2e18;  // inside the range of a signed 64-bit integer
                // Clamps before the cast, as an out-of-range conversion is undefined too, then
                // drops the decimals: 0.999 gives 99, not 100.
                whole = static_cast<long long>(std::trunc(std::fmax(-limit, std::fmin(limit, percent))));
            }
            return (message.empty() ? std::string("Downloading") : message) + " " + std::to_string(whole) + "%";
        }
        case Case::failed:
            return message;
        case Case::notDownloaded:
            return "Not downloaded";
        case Case::warmingUp:
            return "Warming up";
        case Case::ready:
            return "Ready";
    }
    return "";
}

const std::array<DashboardTab, 5>& allDashboardTabs() {
    static const std::array<DashboardTab, 5> tabs = {DashboardTab::home, DashboardTab::history,
                                                     DashboardTab::dictionary, DashboardTab::settings,
                                                     DashboardTab::meetings};
    return tabs;
}

std::string_view rawValue(DashboardTab tab) {
    switch (tab) {
        case DashboardTab::home:
            return "home";
        case DashboardTab::history:
            return "history";
        case DashboardTab::dictionary:
            return "dictionary";
        case DashboardTab::settings:
            return "settings";
        case DashboardTab::meetings:
            return "meetings";
    }
    return "home";
}

std::optional<DashboardTab> dashboardTabFromRawValue(std::string_view raw) {
    for (DashboardTab tab : allDashboardTabs())
        if (rawValue(tab) == raw) return tab;
    // Matching is exact, so "Home" or an empty text ends here.
    return std::nullopt;
}

}  // namespace kavel::app
