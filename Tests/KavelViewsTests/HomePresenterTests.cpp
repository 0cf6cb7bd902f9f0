/*
 * Checks the greeting, status texts and tones, permission notice, figures and recent list that
 * HomePresenter computes from plain values. The greeting test that starts from an instant needs a
 * known time zone and so runs on FixedZone; the others use plain TEST. They sit under separate
 * suite names because GoogleTest does not allow TEST and TEST_F to share one.
 */
#include "FixedZone.h"
#include "KavelNativeApp/Views/HomePresenter.h"
#include "KavelNativeApp/Views/LocalCalendar.h"

using namespace kavel::views;
using kavel::app::KavelTheme;
using kavel::app::PermissionState;
using kavel::views::viewtests::FixedZone;

// The hours sit on both sides of each change: afternoon starts at 12 and evening at 17. Midnight
// already counts as morning.
TEST(HomePresenter, GreetingFollowsTheHour) {
    const std::pair<int, const char*> table[] = {{0, "Good morning"},    {11, "Good morning"}, {12, "Good afternoon"},
                                                 {16, "Good afternoon"}, {17, "Good evening"}, {23, "Good evening"}};
    for (auto [hour, text] : table) EXPECT_EQ(HomePresenter::greeting(hour), text) << hour;
    EXPECT_EQ(HomePresenter::greetingLine(9, ""), "Good morning");
    // The name is not trimmed. Only an empty one drops the comma, so two blanks give the comma,
    // the separating space and the two blanks.
    EXPECT_EQ(HomePresenter::greetingLine(9, "  "), "Good morning,   ");
    EXPECT_EQ(HomePresenter::greetingLine(18, "Ada"), "Good evening, Ada");
}

TEST_F(FixedZone, GreetingHourIsTheLocalHour) {
    // 10:30 UTC is 11:30 in Berlin in winter, 12:30 in summer.
    EXPECT_EQ(HomePresenter::greeting(localHour(at("2026-01-10T10:30:00Z"))), "Good morning");
    // The UTC hour is 10 in both checks, so code that forgot the local conversion would pass the
    // first and fail this one.
    EXPECT_EQ(HomePresenter::greeting(localHour(at("2026-07-10T10:30:00Z"))), "Good afternoon");
}

// A state other than idle wins over the readiness: recording with a failed engine still says
// "Recording". Only the idle rows look at the readiness, and a failure there shares its tone with
// recording.
TEST(HomePresenter, StatusTitleAndToneByStateThenReadiness) {
    using R = TranscriptionReadiness;
    struct Row {
        DictationState state;
        R readiness;
        const char* title;
        kavel::app::ThemeColor tone;
    } table[] = {
        {DictationState::preparing, R::ready(), "Preparing", KavelTheme::transcribing()},
        {DictationState::recording, R::failed("x"), "Recording", KavelTheme::recording()},
        {DictationState::transcribing, R::ready(), "Transcribing", KavelTheme::transcribing()},
        {DictationState::idle, R::downloading(0.2, ""), "Downloading", KavelTheme::transcribing()},
        {DictationState::idle, R::failed("boom"), "Attention needed", KavelTheme::recording()},
        {DictationState::idle, R::notDownloaded(), "Setup required", KavelTheme::transcribing()},
        {DictationState::idle, R::warmingUp(), "Loading", KavelTheme::transcribing()},
        {DictationState::idle, R::ready(), "Ready", KavelTheme::success()},
    };
    for (const auto& row : table) {
        EXPECT_EQ(HomePresenter::statusTitle(row.state, row.readiness), row.title);
        EXPECT_EQ(HomePresenter::statusTone(row.state, row.readiness), row.tone) << row.title;
    }
}

// Messages carried by a download or a failure are shown as they are; a download with an empty
// message falls back to the standard sentence.
TEST(HomePresenter, StatusBodyComesFromTheReadinessAlone) {
    using R = TranscriptionReadiness;
    EXPECT_EQ(HomePresenter::mainStatusBody(R::downloading(0.1, "")),
              "Kavel is downloading its local speech engine for first use.");
    EXPECT_EQ(HomePresenter::mainStatusBody(R::downloading(0.1, "Fetching")), "Fetching");
    EXPECT_EQ(HomePresenter::mainStatusBody(R::failed("Model missing")), "Model missing");
    EXPECT_EQ(HomePresenter::mainStatusBody(R::notDownloaded()),
              "Kavel has not finished setup yet. Complete onboarding to unlock dictation.");
    EXPECT_EQ(HomePresenter::mainStatusBody(R::warmingUp()),
              "Kavel is warming up its local speech engine. Dictation will unlock automatically.");
    EXPECT_EQ(HomePresenter::mainStatusBody(R::ready()),
              "Kavel is ready for fast, local dictation and calm background startup.");
}

// Permissions are checked in the order microphone, Input Monitoring, Accessibility, which is also
// the order of the braces. Accessibility stays missing until the last case, so each notice shows
// which gap takes precedence.
TEST(HomePresenter, PermissionNoticeNamesTheFirstMissingPermission) {
    PermissionReadiness p{PermissionState::requestable, PermissionState::granted, PermissionState::settingsRequired};
    EXPECT_EQ(HomePresenter::permissionNotice(p),
              "Microphone access is still required before Kavel can capture speech.");
    p.microphone = PermissionState::granted;
    EXPECT_EQ(HomePresenter::permissionNotice(p), "Accessibility is still required for auto-paste into other apps.");
    // Accessibility is still missing too, yet Input Monitoring is the one named.
    p.inputMonitoring = PermissionState::settingsRequired;
    EXPECT_EQ(HomePresenter::permissionNotice(p),
              "Input Monitoring is still required so Kavel can hear your hold-to-talk shortcut.");
    // A microphone that needs settings has no sound server behind it: the notice names that.
    p.microphone = PermissionState::settingsRequired;
    EXPECT_EQ(HomePresenter::permissionNotice(p),
              "No sound server found: start PulseAudio or PipeWire's PulseAudio service");
    // With nothing missing there is no notice at all: nullopt, not an empty string.
    p = {PermissionState::granted, PermissionState::granted, PermissionState::granted};
    EXPECT_EQ(HomePresenter::permissionNotice(p), std::nullopt);
}

// The speed is cut, not rounded: 152.9 gives 152.
TEST(HomePresenter, FiguresLabelTheWordTotalAsATotal) {
    kavel::DictationStats stats;
    stats.totalWords = 12345;
    stats.totalSessions = 42;
    stats.averageWPM = 152.9;
    std::vector<HomeFigure> expected{
        {"Total words", "12345"}, {"Total transcriptions", "42"}, {"Average speed", "152 wpm"}};
    EXPECT_EQ(HomePresenter::figures(stats), expected);
    EXPECT_EQ(HomePresenter::figures({})[2].value, "0 wpm");
    // Converting an infinite double to an integer is undefined in C++, so this value has to be
    // caught before the conversion; it shows as 0.
    stats.averageWPM = std::numeric_limits<double>::infinity();
    EXPECT_EQ(HomePresenter::figures(stats)[2].value, "0 wpm");
}

TEST(HomePresenter, RecentListHoldsAtMostFiveRows) {
    std::vector<kavel::DictationRecord> rows(7);
    // The ids run 7, 6, 5 and so on down to 1. The list takes the first five in the order given, 7
    // to 3, so the caller must pass the newest rows first.
    for (int i = 0; i < 7; ++i) rows[i].id = 7 - i;
    auto recent = HomePresenter::recentDictations(rows);
    ASSERT_EQ(recent.size(), 5u);
    EXPECT_EQ(recent.front().id, 7);
    EXPECT_EQ(recent.back().id, 3);
    rows.resize(3);
    EXPECT_EQ(HomePresenter::recentDictations(rows).size(), 3u);
    EXPECT_TRUE(HomePresenter::recentDictations({}).empty());
    EXPECT_EQ(HomePresenter::emptyRecentText("Fn"), "No transcriptions yet. Hold Fn and start speaking.");
}
