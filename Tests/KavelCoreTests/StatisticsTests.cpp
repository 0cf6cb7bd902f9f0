#include "StoreTestSupport.h"

#include "KavelCore/StreakCounter.h"
#include "TestSupport/ScopedEnvironment.h"

#include <ctime>

namespace {

using namespace kaveltest;
using kavel::detail::computeStreak;
using kavel::detail::dayNumber;
using kavel::detail::Streaks;

// Pins the process time zone for one test (and restores it after).
class TimeZoneTest : public StoreTest {
protected:
    void useTimeZone(const std::string& tz) {
        environment_.emplace().set("TZ", tz);
        tzset();
    }
    void TearDown() override {
        environment_.reset();
        tzset();
    }

    /// A moment at `hour`:`minute` local time, `daysAgo` local days before today.
    static Clock::time_point localTime(int daysAgo, int hour, int minute = 0) {
        const std::time_t now = std::time(nullptr);
        std::tm parts{};
        localtime_r(&now, &parts);
        parts.tm_mday -= daysAgo;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = 0;
        parts.tm_isdst = -1;
        return Clock::from_time_t(std::mktime(&parts));
    }

    void dictateAt(const kavel::DictationStore& store, Clock::time_point end) {
        store.insertDictation("w", 1, "", end, end);
    }

    std::optional<testsupport::ScopedEnvironment> environment_;
};

TEST(StreakCounterTest, RunsOfConsecutiveDays) {
    const auto march = [](unsigned day) { return dayNumber(2026, 3, day); };
    const std::vector<std::int64_t> used = {march(1), march(2), march(3), march(5), march(6), march(3)};
    EXPECT_EQ(computeStreak(used, march(6)), (Streaks{2, 3}));
    EXPECT_EQ(computeStreak(used, march(7)), (Streaks{2, 3}));  // anchored on yesterday
    EXPECT_EQ(computeStreak(used, march(8)), (Streaks{0, 3}));
    EXPECT_EQ(computeStreak({march(4)}, march(4)), (Streaks{1, 1}));
    EXPECT_EQ(computeStreak({march(4)}, march(5)), (Streaks{1, 1}));
    EXPECT_EQ(computeStreak({march(4)}, march(6)), (Streaks{0, 1}));
    EXPECT_EQ(computeStreak({}, march(6)), (Streaks{0, 0}));
    // Across a month and a leap day.
    EXPECT_EQ(
        computeStreak({dayNumber(2028, 2, 28), dayNumber(2028, 2, 29), dayNumber(2028, 3, 1)}, dayNumber(2028, 3, 1)),
        (Streaks{3, 3}));
    EXPECT_EQ(kavel::detail::parseDayNumber("2026-03-01"), march(1));
    EXPECT_EQ(kavel::detail::parseDayNumber("2026-3-01"), std::nullopt);
}

TEST_F(StoreTest, EmptyTablesGiveZeroStatistics) {
    auto store = migratedStore();
    EXPECT_EQ(store.dictationStats(), kavel::DictationStats{});
    EXPECT_EQ(store.meetingStats(), kavel::MeetingStats{});
}

TEST_F(StoreTest, TotalsAndAverages) {
    auto store = migratedStore();
    RawDatabase db(file());
    db.exec(
        "DELETE FROM dictations;"
        "INSERT INTO dictations (timestamp, word_count, duration_seconds) VALUES"
        " ('2026-03-01T10:00:00Z', 100, 200), ('2026-03-02T10:00:00Z', 200, 400);");
    auto stats = store.dictationStats();
    EXPECT_EQ(stats.totalWords, 300);
    EXPECT_EQ(stats.totalSessions, 2);
    EXPECT_DOUBLE_EQ(stats.averageWordsPerSession, 150);
    EXPECT_DOUBLE_EQ(stats.averageWPM, 30);

    db.exec(
        "DELETE FROM dictations;"
        "INSERT INTO dictations (timestamp, word_count, duration_seconds) VALUES"
        " ('2026-03-01T10:00:00Z', 10, NULL), ('2026-03-01T11:00:00Z', 10, 0), ('not a date', 10, NULL);");
    stats = store.dictationStats();
    EXPECT_EQ(stats.totalSessions, 3);
    EXPECT_DOUBLE_EQ(stats.averageWordsPerSession, 10);
    EXPECT_EQ(stats.averageWPM, 0);
    EXPECT_EQ(stats.longestStreakDays, 1);  // the non-date row adds no day; the two on March 1 are one

    store.insertMeeting("a", std::nullopt, utc(2026, 3, 1, 9), utc(2026, 3, 1, 9, 10), "one two three", "",
                        std::nullopt, std::nullopt);
    store.insertMeeting("b", std::nullopt, utc(2026, 3, 1, 9), utc(2026, 3, 1, 9, 20), "four five six", "",
                        std::nullopt, std::nullopt);
    const auto meetings = store.meetingStats();
    EXPECT_EQ(meetings.totalMeetings, 2);
    EXPECT_EQ(meetings.totalWords, 6);
    EXPECT_DOUBLE_EQ(meetings.averageWPM, 6.0 / 30.0);
}

TEST_F(TimeZoneTest, CurrentStreakEndsTodayOrYesterday) {
    useTimeZone("UTC0");
    auto store = migratedStore();
    for (int daysAgo : {5, 4, 3, 1}) dictateAt(store, localTime(daysAgo, 12));
    auto stats = store.dictationStats();
    EXPECT_EQ(stats.currentStreakDays, 1);  // yesterday keeps the run alive
    EXPECT_EQ(stats.longestStreakDays, 3);

    dictateAt(store, localTime(0, 12));
    dictateAt(store, localTime(0, 13));
    stats = store.dictationStats();
    EXPECT_EQ(stats.currentStreakDays, 2);
    EXPECT_EQ(stats.longestStreakDays, 3);

    RawDatabase(file()).exec("DELETE FROM dictations WHERE id > 3");
    EXPECT_EQ(store.dictationStats().currentStreakDays, 0);
}

TEST_F(TimeZoneTest, DictationsCountOnTheirLocalDayWestOfUTC) {
    useTimeZone("EST5");  // five hours behind UTC, no daylight saving
    auto store = migratedStore();
    // Local March 2, 09:00 and 21:00: one local day, though the second is March 3 in UTC.
    store.insertDictation("a", 1, "", {}, utc(2026, 3, 2, 14));
    store.insertDictation("b", 1, "", {}, utc(2026, 3, 3, 2));
    EXPECT_EQ(store.dictationStats().longestStreakDays, 1);
    // Local March 1, 22:00 (March 2 in UTC) makes a run of two local days.
    store.insertDictation("c", 1, "", {}, utc(2026, 3, 2, 3));
    EXPECT_EQ(store.dictationStats().longestStreakDays, 2);

    // Yesterday late evening is already today in UTC; it still counts for yesterday.
    RawDatabase(file()).exec("DELETE FROM dictations");
    dictateAt(store, localTime(1, 23, 30));
    dictateAt(store, localTime(0, 12));
    EXPECT_EQ(store.dictationStats().currentStreakDays, 2);
}

TEST_F(TimeZoneTest, DictationsCountOnTheirLocalDayEastOfUTC) {
    useTimeZone("<+09>-9");  // nine hours ahead of UTC
    auto store = migratedStore();
    // Local March 2, 08:30 (March 1 in UTC) and 19:00: one local day.
    store.insertDictation("a", 1, "", {}, utc(2026, 3, 1, 23, 30));
    store.insertDictation("b", 1, "", {}, utc(2026, 3, 2, 10));
    EXPECT_EQ(store.dictationStats().longestStreakDays, 1);
}

}  // namespace
