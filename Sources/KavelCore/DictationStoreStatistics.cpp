// DictationStore: statistics and day streaks.
#include "KavelCore/DictationStore.h"

#include "KavelCore/KavelDBError.h"
#include "KavelCore/SQLiteConnection.h"
#include "KavelCore/StreakCounter.h"

#include <ctime>

namespace kavel {

namespace {

// Each dictation counts on the local calendar day that contains its moment (SQLite's 'localtime'
// uses the C library's time zone, which tzset() has just re-read).
detail::Streaks dictationStreaks(detail::Connection& connection) {
    auto query = connection.prepare(
        "SELECT DISTINCT date(timestamp, 'localtime') AS used_day FROM dictations ORDER BY used_day ASC");
    std::vector<std::int64_t> days;
    while (query.step()) {
        if (query.isNull(0)) continue;  // a timestamp that is not a date adds no day
        if (auto day = detail::parseDayNumber(query.columnText(0))) days.push_back(*day);
    }
    return detail::computeStreak(std::move(days), detail::localDayNumber(std::time(nullptr)));
}

}  // namespace

DictationStats DictationStore::dictationStats() const {
    tzset();  // one time zone per call: the current one
    detail::Connection connection(databaseURL_, config_.busyTimeout);
    auto totals = connection.prepare(
        "SELECT\n"
        "    COUNT(*) AS total_sessions,\n"
        "    COALESCE(SUM(word_count), 0) AS total_words,\n"
        "    COALESCE(SUM(duration_seconds), 0) AS total_duration_seconds\n"
        "FROM dictations");
    if (!totals.step()) throw makeKavelDBError(1, "aggregate query returned no row");
    const std::int64_t sessions = totals.columnInt64(0);
    const std::int64_t words = totals.columnInt64(1);
    const double duration = totals.columnDouble(2);
    const detail::Streaks streaks = dictationStreaks(connection);

    DictationStats stats;
    stats.totalWords = words;
    stats.totalSessions = sessions;
    stats.averageWordsPerSession = sessions > 0 ? static_cast<double>(words) / static_cast<double>(sessions) : 0;
    stats.averageWPM = duration > 0 ? static_cast<double>(words) / (duration / 60) : 0;
    stats.currentStreakDays = streaks.current;
    stats.longestStreakDays = streaks.longest;
    return stats;
}

MeetingStats DictationStore::meetingStats() const {
    detail::Connection connection(databaseURL_, config_.busyTimeout);
    auto totals = connection.prepare(
        "SELECT\n"
        "    COUNT(*) AS total_meetings,\n"
        "    COALESCE(SUM(word_count), 0) AS total_words,\n"
        "    COALESCE(SUM(duration_seconds), 0) AS total_duration_seconds\n"
        "FROM meetings");
    if (!totals.step()) throw makeKavelDBError(1, "aggregate query returned no row");
    MeetingStats stats;
    stats.totalMeetings = totals.columnInt64(0);
    stats.totalWords = totals.columnInt64(1);
    const double duration = totals.columnDouble(2);
    stats.averageWPM = duration > 0 ? static_cast<double>(stats.totalWords) / (duration / 60) : 0;
    return stats;
}

}  // namespace kavel
