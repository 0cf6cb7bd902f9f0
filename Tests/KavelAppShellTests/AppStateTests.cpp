/*
 * Checks the application state object, the text forms of its value types and the theme palette.
 * Signals are counted by a helper that is connected before the setters run, so an expected number
 * covers the announcements since then. The counts add up over a test and so depend on the order of
 * the setter calls.
 */
#include "KavelNativeApp/Controller/KavelTheme.h"
#include "KavelNativeApp/Controller/Qt/AppState.h"

#include <gtest/gtest.h>

using namespace kavel::app;

namespace {
// Counts the announcements of one signal.
template <typename Signal>
std::shared_ptr<int> countEmissions(AppState& state, Signal signal) {
    // The lambda holds its own shared_ptr copy, so the counter stays valid for as long as the
    // connection or the caller needs it.
    auto count = std::make_shared<int>(0);
    QObject::connect(&state, signal, [count] { ++*count; });
    return count;
}
}  // namespace

TEST(AppState, StartsAtItsInitialValues) {
    AppState state;
    EXPECT_TRUE(state.hasMoreDictations());
    EXPECT_EQ(state.dictationPageSize(), 50);
    EXPECT_EQ(state.selectedTab(), DashboardTab::home);
    EXPECT_EQ(state.transcriptionReadiness(), TranscriptionReadiness::notDownloaded());
    EXPECT_EQ(state.permissionReadiness().microphone, PermissionState::requestable);
    EXPECT_EQ(state.permissionReadiness().accessibility, PermissionState::settingsRequired);
    EXPECT_EQ(state.selectedBackend(), BackendOption::offered());
    EXPECT_EQ(state.selectedMeetingSummaryBackend().backend, "openai");
}

TEST(AppState, ComparableValuesAnnounceOnlyChangesListsAndConfigAlways) {
    AppState state;
    auto dictation = countEmissions(state, &AppState::dictationStateChanged);
    auto config = countEmissions(state, &AppState::configChanged);
    auto rows = countEmissions(state, &AppState::dictationRowsChanged);
    auto readiness = countEmissions(state, &AppState::transcriptionReadinessChanged);
    // A new state is already idle, so this sets an equal value and nothing is announced.
    state.setDictationState(DictationState::idle);
    EXPECT_EQ(*dictation, 0);
    state.setDictationState(DictationState::recording);
    EXPECT_EQ(*dictation, 1);
    // The same config, and below it an empty list, still count as one announcement each.
    state.setConfig(state.config());
    EXPECT_EQ(*config, 1);
    state.setDictationRows({});
    EXPECT_EQ(*rows, 1);
    // Equality takes in the message as well as the fraction: the first call announces, the repeat
    // does not, and "b" in place of "a" does, which makes 2.
    state.setTranscriptionReadiness(TranscriptionReadiness::downloading(0.5, "a"));
    state.setTranscriptionReadiness(TranscriptionReadiness::downloading(0.5, "a"));
    state.setTranscriptionReadiness(TranscriptionReadiness::downloading(0.5, "b"));
    EXPECT_EQ(*readiness, 2);
}

TEST(AppStateTypes, ReadinessTitlesAndRawValues) {
    using R = TranscriptionReadiness;
    // The percentage is cut, not rounded: 0.999 gives 99 and 1.0 gives 100. NaN reads as 0.
    EXPECT_EQ(R::downloading(0.423, "").title(), "Downloading 42%");
    EXPECT_EQ(R::downloading(0.999, "").title(), "Downloading 99%");
    EXPECT_EQ(R::downloading(1.0, "").title(), "Downloading 100%");
    EXPECT_EQ(R::downloading(0.5, "Loading Kavel...").title(), "Loading Kavel... 50%");
    EXPECT_EQ(R::downloading(std::nan(""), "").title(), "Downloading 0%");
    EXPECT_EQ(R::failed("Model missing").title(), "Model missing");
    EXPECT_EQ(R::notDownloaded().title(), "Not downloaded");
    EXPECT_EQ(R::warmingUp().title(), "Warming up");
    EXPECT_EQ(R::ready().title(), "Ready");
    // Raw values are case-sensitive, so "Home" is no tab.
    EXPECT_EQ(dashboardTabFromRawValue("Home"), std::nullopt);
    EXPECT_EQ(dashboardTabFromRawValue("meetings"), DashboardTab::meetings);
    EXPECT_EQ(allDashboardTabs().size(), 5u);
    EXPECT_EQ(dictationStateFromRawValue("transcribing"), DictationState::transcribing);
    EXPECT_EQ(dictationStateFromRawValue("done"), std::nullopt);
}

TEST(KavelTheme, FixedPalette) {
    EXPECT_EQ(KavelTheme::backgroundRaised(), (ThemeColor{255, 255, 255, 1.0}));
    EXPECT_EQ(KavelTheme::accentSubtle().opacity, 0.16);
    // The subtle accent must follow accent() in colour and differ in opacity, so its channels are
    // compared with accent() and not with fixed numbers.
    EXPECT_EQ(KavelTheme::accentSubtle().red, KavelTheme::accent().red);
    EXPECT_EQ(KavelTheme::accentSubtle().green, KavelTheme::accent().green);
    EXPECT_EQ(KavelTheme::accentSubtle().blue, KavelTheme::accent().blue);
    EXPECT_EQ(KavelTheme::textPrimary(), (ThemeColor{45, 42, 38, 1.0}));
    EXPECT_EQ(KavelTheme::success(), (ThemeColor{92, 184, 92, 1.0}));
}
