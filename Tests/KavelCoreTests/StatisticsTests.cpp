#include "StoreTestSupport.h"

#include "KavelCore/DictationDays.h"
#include "KavelCore/SQLiteConnection.h"
#include "KavelCore/StreakCounter.h"
#include "TestSupport/ScopedEnvironment.h"

#include <cmath>
#include <ctime>
#include <functional>
#include <utility>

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

    /// A moment at `hour`:`minute`:`second` local time, `daysAgo` local days before today.
    static Clock::time_point localTime(int daysAgo, int hour, int minute = 0, int second = 0) {
        const std::time_t now = std::time(nullptr);
        std::tm parts{};
        localtime_r(&now, &parts);
        parts.tm_mday -= daysAgo;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = second;
        parts.tm_isdst = -1;
        return Clock::from_time_t(std::mktime(&parts));
    }

    void dictateAt(const kavel::DictationStore& store, Clock::time_point end) {
        store.insertDictation("w", 1, "", end, end);
    }

    std::optional<testsupport::ScopedEnvironment> environment_;
};

// 1,200 dictations of two words and 30 seconds, one at noon UTC of each day from 2001-01-01 on,
// written by another connection. Rows of 2001-01-10 to 2001-01-19 carry the text "2001-01-1",
// found only on the first pages of the table and of its timestamp index.
void seedOldDays(const std::filesystem::path& file) {
    kavel::DictationStore(file).migrateIfNeeded();
    RawDatabase(file).exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1199)\n"
        "INSERT INTO dictations (timestamp, word_count, duration_seconds)\n"
        "SELECT strftime('%Y-%m-%dT%H:%M:%SZ', '2001-01-01 12:00:00', '+' || i || ' days'), 2, 30 FROM n");
}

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
    // Sorted, as the store keeps them, with repeats inside and at the end of the current run.
    EXPECT_EQ(computeStreak({march(1), march(3), march(4), march(4), march(5), march(5)}, march(5)), (Streaks{3, 3}));
    EXPECT_EQ(computeStreak({march(1), march(3), march(4), march(4), march(5), march(5)}, march(6)), (Streaks{3, 3}));
    EXPECT_EQ(computeStreak({march(4), march(4)}, march(4)), (Streaks{1, 1}));
    EXPECT_EQ(computeStreak({march(4), march(9)}, march(6)), (Streaks{0, 1}));  // a day after today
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

// The day list is read by skipping from local midnight to local midnight over the timestamp index.
// Where the zone moves its clocks at midnight (a midnight that does not exist, one that comes
// twice, a skipped day), it must still give the days of the statement that converts every row.
TEST_F(TimeZoneTest, DaySkippingAgreesWithConvertingEveryRowAcrossMidnightClockChanges) {
    struct Zone {
        const char* name;
        std::vector<std::time_t> changes;  // moments (UTC) near clock changes at local midnight
    };
    const auto at = [](int year, int month, int day, int hour) {
        return Clock::to_time_t(utc(year, month, day, hour));
    };
    const Zone zones[] = {
        {"America/Sao_Paulo", {at(2018, 11, 4, 3), at(2019, 2, 17, 2)}},  // 00:00 -> 01:00, 00:00 -> 23:00
        {"America/Havana", {at(2023, 3, 12, 5), at(2023, 11, 5, 5)}},     // 00:00 -> 01:00, 01:00 -> 00:00
        {"Asia/Beirut", {at(2023, 3, 25, 22), at(2023, 10, 28, 21)}},     // 00:00 -> 01:00, 00:00 -> 23:00
        {"America/Santiago", {at(2023, 4, 2, 3), at(2023, 9, 3, 4)}},     // 24:00 -> 23:00, 24:00 -> 01:00
        {"Asia/Tehran", {at(2021, 3, 21, 20), at(2021, 9, 21, 19)}},      // 00:00 -> 01:00, 00:00 -> 23:00
        {"Pacific/Apia", {at(2011, 12, 30, 10)}},                         // December 30 skipped
        {"Europe/Berlin", {at(2023, 3, 26, 1), at(2023, 10, 29, 1)}},     // changes at night, not midnight
    };
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.name);
        useTimeZone(zone.name);
        std::filesystem::remove(file());
        migratedStore();
        // Days whose one row is on their first second, the day before them used too (so a day
        // start found even a second late drops a day), and days whose one row is on their last.
        // Also moments where SQLite maps the year onto another (before 1971, from 2038 on).
        std::string insert =
            "INSERT INTO dictations (timestamp, word_count) VALUES ('not a date', 1), ('1969-12-31T23:59:59Z', 1), "
            "('1970-01-01T00:00:00Z', 1), ('1970-01-02T12:00:00Z', 1), ('2037-12-31T23:59:59Z', 1), "
            "('2038-01-01T00:00:01Z', 1), ('2040-06-01T12:00:00Z', 1), ('2040-06-02T00:00:00Z', 1)";
        int midnight = 0;
        for (const std::time_t change : zone.changes) {
            for (std::time_t minute = change - 6 * 86400; minute < change + 6 * 86400; minute += 60) {
                if (kavel::detail::localDayNumber(minute) == kavel::detail::localDayNumber(minute - 60)) continue;
                std::time_t first = minute;
                while (kavel::detail::localDayNumber(first - 1) != kavel::detail::localDayNumber(minute - 60)) --first;
                const int turn = midnight++ % 5;
                if (turn == 2 || turn == 4) continue;
                const std::time_t row = turn == 3 ? first - 1 : first;
                std::tm parts{};
                gmtime_r(&row, &parts);
                char text[32];
                std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
                insert += std::string(", ('") + text + "', 1)";
            }
        }
        RawDatabase raw(file());
        raw.exec(insert);
        std::vector<std::int64_t> expected;
        for (const std::string& day :
             raw.column("SELECT DISTINCT date(timestamp, 'localtime') AS used_day FROM dictations "
                        "WHERE used_day IS NOT NULL ORDER BY used_day ASC"))
            expected.push_back(*kavel::detail::parseDayNumber(day));
        ASSERT_GE(expected.size(), 6u);
        kavel::detail::Connection connection(file(), std::chrono::milliseconds(1000));
        EXPECT_EQ(kavel::detail::usedLocalDays(connection), expected);
    }
}

// The store's own inserts and deletes are added to the kept statistics: a damaged page that only
// a read of the whole table meets stays unread until another writer changes the file.
TEST_F(StoreTest, OwnDictationsFollowTheStatisticsWithoutReadingTheTable) {
    {
        auto store = migratedStore();
        for (int i = 1; i <= 300; ++i)
            store.insertDictation(numbered("row-", i) + "-" + std::string(120, '.'), 1, "", {}, {});
    }
    kavel::DictationStore store(file());
    EXPECT_EQ(store.dictationStats().totalSessions, 300);
    corruptPageContaining(file(), "row-150-");

    const auto now = Clock::now();
    store.insertDictation("one two three", 30, "", now, now);
    auto stats = store.dictationStats();
    EXPECT_EQ(stats.totalSessions, 301);
    EXPECT_EQ(stats.totalWords, 303);
    EXPECT_DOUBLE_EQ(stats.averageWPM, 303 / (330.0 / 60));
    EXPECT_EQ(stats.currentStreakDays, 1);  // today's dictation next to the rows of 1970

    store.deleteDictation(301);
    stats = store.dictationStats();
    EXPECT_EQ(stats.totalSessions, 300);
    EXPECT_EQ(stats.totalWords, 300);
    EXPECT_EQ(stats.currentStreakDays, 0);
    EXPECT_EQ(stats.longestStreakDays, 1);

    RawDatabase(file()).exec("INSERT INTO dictations (timestamp, word_count) VALUES ('2026-03-01T10:00:00Z', 5)");
    expectKavelDBError([&] { store.dictationStats(); }, SQLITE_CORRUPT);
}

// The store's meeting and folder writes leave the dictations as they were, so the kept statistics
// stay current: a damaged page that only a read of the whole table meets stays unread until
// another program commits (any commit: it cannot tell what another program changed).
TEST_F(StoreTest, MeetingAndFolderWritesKeepTheStatisticsWithoutReadingTheTable) {
    seedOldDays(file());
    kavel::DictationStore store(file());
    const auto kept = store.dictationStats();
    EXPECT_EQ(kept.totalSessions, 1200);
    EXPECT_EQ(kept.longestStreakDays, 1200);
    EXPECT_DOUBLE_EQ(kept.averageWPM, 4);
    corruptPagesContaining(file(), "2001-01-1");

    std::int64_t folder = 0;
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"insertMeeting",
         [&] {
             store.insertMeeting("sync", std::nullopt, utc(2026, 3, 1, 9), utc(2026, 3, 1, 9, 30), "one two three",
                                 "draft", std::nullopt, std::nullopt);
         }},
        {"updateMeeting", [&] { store.updateMeeting(1, "weekly sync", "first notes"); }},
        {"updateMeetingNotes", [&] { store.updateMeetingNotes(1, "notes"); }},
        {"updateMeetingTitle", [&] { store.updateMeetingTitle(1, "title"); }},
        {"createFolder", [&] { folder = store.createFolder("Syncs"); }},
        {"renameFolder", [&] { store.renameFolder(folder, "Weekly"); }},
        {"moveMeeting", [&] { store.moveMeeting(1, folder); }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        write();
        EXPECT_EQ(store.dictationStats(), kept);
    }
    // The writes are in the file.
    const auto meeting = store.meeting(1);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->title, "title");
    EXPECT_EQ(meeting->formattedNotes, "notes");
    EXPECT_EQ(meeting->folderID, folder);
    EXPECT_EQ(store.listFolders().at(0).name, "Weekly");
    EXPECT_EQ(RawDatabase(file()).scalar("SELECT COUNT(*) FROM meetings WHERE folder_id IS NOT NULL"), "1");

    store.deleteFolder(folder);
    EXPECT_EQ(store.dictationStats(), kept);
    EXPECT_EQ(store.meeting(1)->folderID, std::nullopt);
    EXPECT_TRUE(store.listFolders().empty());
    store.clearMeetings();
    EXPECT_EQ(store.dictationStats(), kept);
    EXPECT_TRUE(store.recentMeetings(10).empty());
    // A copy of the store shares what it keeps.
    EXPECT_EQ(kavel::DictationStore(store).dictationStats(), kept);

    RawDatabase(file()).exec("INSERT INTO meetings (title, start_time) VALUES ('other', '2026-03-01T10:00:00Z')");
    expectKavelDBError([&] { store.dictationStats(); }, SQLITE_CORRUPT);
}

// A delete asks only whether the removed row's day still has a row: the damaged first pages of
// the table and of its index, which a listing of every used day would read, stay unread.
TEST_F(TimeZoneTest, ADeleteLooksOnlyAtTheRemovedRowsDay) {
    useTimeZone("EST5");
    seedOldDays(file());
    kavel::DictationStore store(file());
    dictateAt(store, localTime(1, 20));
    dictateAt(store, localTime(0, 8));
    dictateAt(store, localTime(0, 21));  // 02:00 UTC tomorrow
    auto stats = store.dictationStats();
    EXPECT_EQ(stats.currentStreakDays, 2);
    EXPECT_EQ(stats.longestStreakDays, 1200);
    corruptPagesContaining(file(), "2001-01-1");

    store.deleteDictation(1202);  // today keeps a row
    stats = store.dictationStats();
    EXPECT_EQ(stats.totalSessions, 1202);
    EXPECT_EQ(stats.currentStreakDays, 2);
    store.deleteDictation(1203);  // today's last
    stats = store.dictationStats();
    EXPECT_EQ(stats.totalSessions, 1201);
    EXPECT_EQ(stats.currentStreakDays, 1);  // yesterday's run
    store.deleteDictation(1201);
    stats = store.dictationStats();
    EXPECT_EQ(stats.totalSessions, 1200);
    EXPECT_EQ(stats.totalWords, 2400);
    EXPECT_EQ(stats.currentStreakDays, 0);
    EXPECT_EQ(stats.longestStreakDays, 1200);

    RawDatabase(file()).exec("INSERT INTO meetings (title, start_time) VALUES ('other', '2026-03-01T10:00:00Z')");
    expectKavelDBError([&] { store.dictationStats(); }, SQLITE_CORRUPT);
}

// A day goes from the streaks with its last row, and only then, in zones either side of UTC: rows
// on the first and the last second of a local day, beside rows on the neighbouring days' edges.
TEST_F(TimeZoneTest, DeletingTheLastRowOfADayTakesItsDayAway) {
    for (const char* zone : {"EST5", "<+09>-9", "Europe/Berlin", "UTC0"}) {
        SCOPED_TRACE(zone);
        useTimeZone(zone);
        std::filesystem::remove(file());
        auto store = migratedStore();
        dictateAt(store, localTime(3, 23, 59, 59));  // 1
        dictateAt(store, localTime(2, 0, 0, 0));     // 2
        dictateAt(store, localTime(2, 23, 59, 59));  // 3
        dictateAt(store, localTime(1, 0, 0, 0));     // 4
        dictateAt(store, localTime(0, 12));          // 5
        const auto expectStreaks = [&](const char* step, std::int64_t current, std::int64_t longest) {
            SCOPED_TRACE(step);
            const auto followed = store.dictationStats();
            EXPECT_EQ(followed.currentStreakDays, current);
            EXPECT_EQ(followed.longestStreakDays, longest);
            EXPECT_EQ(followed, kavel::DictationStore(file()).dictationStats());
        };
        expectStreaks("four days", 4, 4);
        store.deleteDictation(2);
        expectStreaks("the day's first second gone, its last kept", 4, 4);
        store.deleteDictation(3);
        expectStreaks("the day's last row gone", 2, 2);
        store.deleteDictation(5);
        expectStreaks("today's last row gone", 1, 1);
        store.deleteDictation(4);
        expectStreaks("yesterday's last row gone", 0, 1);

        // Years where SQLite's local time is not the C library's.
        dictateAt(store, utc(2040, 6, 1, 12));
        dictateAt(store, utc(2040, 6, 2, 12));
        dictateAt(store, utc(2040, 6, 3, 12));
        expectStreaks("three days of 2040", 0, 3);
        store.deleteDictation(7);
        expectStreaks("the middle one gone", 0, 1);
    }
}

// What the statistics follow through the store's own writes is what a fresh read of the file gives.
TEST_F(TimeZoneTest, FollowedStatisticsAgreeWithAFreshRead) {
    useTimeZone("EST5");
    auto store = migratedStore();
    const auto fresh = [&] { return kavel::DictationStore(file()).dictationStats(); };
    const auto expectAgreement = [&](const char* step) {
        SCOPED_TRACE(step);
        const auto followed = store.dictationStats(), read = fresh();
        EXPECT_EQ(followed.totalSessions, read.totalSessions);
        EXPECT_EQ(followed.totalWords, read.totalWords);
        EXPECT_NEAR(followed.averageWPM, read.averageWPM, 1e-9);
        EXPECT_EQ(followed.currentStreakDays, read.currentStreakDays);
        EXPECT_EQ(followed.longestStreakDays, read.longestStreakDays);
    };
    expectAgreement("empty");
    dictateAt(store, localTime(2, 23, 30));  // 04:30 UTC of the next day: counts on its local day
    store.insertDictation("a b c", 12.5, "", {}, localTime(1, 9));
    store.insertDictation("d e", 7.25, "", {}, localTime(1, 10));
    expectAgreement("rows on two local days");
    store.insertDictation("x", std::nan(""), "", {}, localTime(0, 8));  // stored as NULL
    expectAgreement("a duration SQLite stores as NULL");
    store.insertMeeting("m", std::nullopt, {}, localTime(0, 9), "four words of transcript", "", std::nullopt,
                        std::nullopt);
    store.updateMeetingNotes(1, "notes");
    store.moveMeeting(1, store.createFolder("f"));
    expectAgreement("meeting and folder writes");
    store.deleteDictation(1);  // the only row of its day
    expectAgreement("a day gone");
    store.deleteDictation(2);  // its day keeps a row
    store.deleteDictation(99);
    expectAgreement("a day kept, no such row");
    store.clearDictations();
    expectAgreement("cleared");
    dictateAt(store, localTime(0, 8));
    expectAgreement("after clearing");
}

TEST_F(TimeZoneTest, StatisticsAreReadAgainWhenTheTableOrTheZoneChanges) {
    useTimeZone("UTC0");
    auto store = migratedStore();
    const auto now = Clock::now();
    store.insertDictation("one two", 60, "", now, now);
    EXPECT_EQ(store.dictationStats().totalWords, 2);
    store.insertDictation("three", 60, "", now, now);
    EXPECT_EQ(store.dictationStats().totalWords, 3);
    // One row gone and one added: the same count, a larger id.
    RawDatabase(file()).exec("DELETE FROM dictations WHERE id = 1");
    store.insertDictation("four five six", 60, "", now, now);
    EXPECT_EQ(store.dictationStats().totalWords, 4);
    // Another process's store sees the same table.
    EXPECT_EQ(kavel::DictationStore(file()).dictationStats().totalWords, 4);

    // March 1, 23:30 and March 3, 00:30 UTC: two days apart here, consecutive an hour east.
    RawDatabase(file()).exec("DELETE FROM dictations");
    dictateAt(store, utc(2026, 3, 1, 23, 30));
    dictateAt(store, utc(2026, 3, 3, 0, 30));
    EXPECT_EQ(store.dictationStats().longestStreakDays, 1);
    useTimeZone("<+01>-1");
    EXPECT_EQ(store.dictationStats().longestStreakDays, 2);
}

}  // namespace
