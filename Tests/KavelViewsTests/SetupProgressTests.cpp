/*
 * Drives SetupProgress through start, applyReport, tick, setClock, fail and succeed, and checks
 * the phase and texts it derives from them. Time goes in as an argument, so estimates and stalls
 * are checked without waiting. Each scenario and table row begins with a new object, because
 * progress carries over from one report to the next and would leak into the following row.
 */
#include "FixedZone.h"
#include "KavelNativeApp/Views/SetupProgress.h"

using namespace kavel::views;
using namespace std::chrono_literals;

namespace {
// Elapsed times below are offsets from this one instant, which makes them exact and independent of
// the machine's clock.
const platform::SystemTime t0 = platform::SystemTime{} + 1000000s;
}

// headline(true) reads as ready though no start or report came before it: the caller's flag
// outweighs the idle phase.
TEST(SetupProgress, BeforeAnySetup) {
    SetupProgress s;
    EXPECT_EQ(s.headline(false), "One-time setup");
    EXPECT_EQ(s.headline(true), "Kavel is ready");
    EXPECT_EQ(s.statusText(), "Kavel needs a one-time setup on this computer.");
    EXPECT_FALSE(s.showProgressBar());
    EXPECT_EQ(s.estimateText(), std::nullopt);
    EXPECT_EQ(s.phaseLabel(), "Idle");
}

TEST(SetupProgress, ReportsMoveThePhaseByTheirFirstMatchingRule) {
    struct Row {
        double start;  // progress before the report
        double fraction;
        std::optional<std::string> message;
        SetupPhase phase;
        std::string percent;
        std::string status;
    } table[] = {
        {0, 0, "Preparing Kavel...", SetupPhase::preparing, "0%", "Preparing Kavel..."},
        {0, 0.3, "Downloading Kavel...", SetupPhase::downloading, "30%", "Downloading Kavel..."},
        {0.3, 0.2, "Downloading Kavel...", SetupPhase::downloading, "30%", "Downloading Kavel..."},
        {0.3, 0.5, "Loading Kavel...", SetupPhase::loading, "97%", "Loading Kavel..."},
        {0.99, 0.5, "  Loading Kavel...\n", SetupPhase::loading, "99%", "Loading Kavel..."},
        {0, 1, std::nullopt, SetupPhase::ready, "100%", "Kavel is ready on this computer."},
        {0, 0.4, "Kavel ready", SetupPhase::ready, "100%", "Kavel ready"},
        {0.5, -1, "PREPARE the engine", SetupPhase::preparing, "0%", "PREPARE the engine"},
        {0, 0.2, "", SetupPhase::downloading, "20%", "Downloading the Kavel speech engine to this computer."},
        {0.2, 0, std::nullopt, SetupPhase::preparing, "20%", "Preparing the Kavel speech engine on this computer."},
    };
    for (const auto& r : table) {
        SetupProgress s;
        s.start(t0);
        // The earlier progress is reached through a report of its own; a start of 0 sends none, so
        // the row's report is then the first.
        if (r.start > 0) s.applyReport(r.start, "download", t0);
        s.applyReport(r.fraction, r.message, t0 + 1s);
        EXPECT_EQ(s.phase(), r.phase) << r.message.value_or("<none>");
        EXPECT_EQ(s.percentLabel(), r.percent) << r.message.value_or("<none>");
        EXPECT_EQ(s.statusText(), r.status);
    }
}

// 0.125 is exactly 12.5 percent, where rounding half to even would give 12% instead of 13%.
TEST(SetupProgress, PercentRoundsHalvesAwayAndClamps) {
    const std::pair<double, const char*> table[] = {{0.125, "13%"}, {0.994, "99%"}, {0.999, "100%"}, {0.005, "1%"}};
    for (auto [fraction, text] : table) {
        SetupProgress s;
        s.start(t0);
        s.applyReport(fraction, "download", t0);
        EXPECT_EQ(s.percentLabel(), text) << fraction;
    }
}

// The time left is elapsed * (1 - fraction) / fraction: 30 s at 0.25 leaves 90 s, shown as 2
// minutes, and 100 s at 0.1 leaves 900 s, shown as 15. Fractions near either end, here 0.01 and
// 0.98, give no estimate.
TEST(SetupProgress, EstimateWhileDownloading) {
    struct Row {
        double fraction;
        std::chrono::seconds elapsed;
        std::optional<std::string> text;
    } table[] = {
        {0.25, 30s, "About 2 minutes left"},    {0.4, 40s, "About 1 minute left"}, {0.5, 30s, "About 30 seconds left"},
        {0.5, 5s, "Less than 10 seconds left"}, {0.01, 30s, std::nullopt},         {0.98, 30s, std::nullopt},
        {0.1, 100s, "About 15 minutes left"},
    };
    for (const auto& r : table) {
        SetupProgress s;
        s.start(t0);
        s.applyReport(r.fraction, "Downloading", t0);
        s.setClock(t0 + r.elapsed);
        EXPECT_EQ(s.estimateText(), r.text) << r.fraction;
    }
    // The same numbers give "About 30 seconds left" in the table above; the loading phase alone
    // suppresses it.
    SetupProgress loading;
    loading.start(t0);
    loading.applyReport(0.5, "Loading", t0);
    loading.setClock(t0 + 30s);
    EXPECT_EQ(loading.estimateText(), std::nullopt);
}

// The wait counts from the last report, not from start: at t0 + 20s only 19 seconds have passed,
// at t0 + 21s exactly 20, which is already enough.
TEST(SetupProgress, StallNoticeAfterTwentySecondsUntilTheNextReport) {
    SetupProgress s;
    s.start(t0);
    s.applyReport(0.3, "Downloading Kavel...", t0 + 1s);
    s.tick(t0 + 20s);
    EXPECT_EQ(s.statusText(), "Downloading Kavel...");
    s.tick(t0 + 21s);
    EXPECT_EQ(s.statusText(), SetupProgress::stalledStatus);
    s.applyReport(0.4, "Downloading Kavel...", t0 + 22s);
    EXPECT_EQ(s.statusText(), "Downloading Kavel...");
}

TEST(SetupProgress, FailureThenRetryStartsOver) {
    SetupProgress s;
    ASSERT_TRUE(s.start(t0));
    EXPECT_FALSE(s.start(t0));  // at most one setup
    EXPECT_TRUE(s.showProgressBar());
    EXPECT_EQ(s.headline(false), "Preparing one-time setup");
    s.applyReport(0.4, "Downloading", t0);
    s.fail("The network connection was lost.");
    EXPECT_EQ(s.phaseLabel(), "Needs retry");
    EXPECT_EQ(s.headline(false), "Setup needs another try");
    EXPECT_EQ(s.statusText(), "Kavel setup needs another try.");
    EXPECT_EQ(s.error(), "The network connection was lost.");
    EXPECT_TRUE(s.showProgressBar());
    EXPECT_FALSE(s.isModelReady(false));
    // A retry is a plain second start, refused while a setup runs but accepted after fail. It has
    // to clear both the old error and the 40% reached before.
    ASSERT_TRUE(s.start(t0 + 60s));
    EXPECT_EQ(s.error(), std::nullopt);
    EXPECT_EQ(s.percentLabel(), "0%");
    s.succeed(t0 + 90s);
    EXPECT_TRUE(s.isModelReady(false));
    EXPECT_EQ(s.statusText(), "Kavel is ready on this computer.");
    s.applyReport(1, std::nullopt, t0 + 91s);  // the final report queued behind the return
    EXPECT_EQ(s.phase(), SetupPhase::ready);
    EXPECT_EQ(s.percentLabel(), "100%");
}
