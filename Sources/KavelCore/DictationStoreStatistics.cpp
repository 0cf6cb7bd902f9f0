// DictationStore: statistics and day streaks.
#include "KavelCore/DictationStore.h"

#include "KavelCore/DictationDays.h"
#include "KavelCore/KavelDBError.h"
#include "KavelCore/SQLiteConnection.h"
#include "KavelCore/StreakCounter.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace kavel {

namespace detail {

namespace {

// The first moment of local day number `target` (StreakCounter.h), if the zone has one near its midnight.
std::optional<std::time_t> startOfLocalDay(std::int64_t target) {
    const auto dayAt = [](std::time_t moment) { return localDayNumber(moment); };
    // Midnight of the next day as if it were UTC, moved by the zone's offset there, is the answer
    // unless an offset change lies near it (a midnight that does not exist, a skipped day).
    const std::time_t asUTC = static_cast<std::time_t>(target * 86400);
    std::time_t guess = asUTC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::tm parts{};
        if (!localtime_r(&guess, &parts)) return std::nullopt;
        guess = asUTC - parts.tm_gmtoff;
        if (dayAt(guess) >= target && dayAt(guess - 1) < target) return guess;
    }
    // Otherwise the first second of the later day, found by halving (local days never run backwards).
    std::time_t before = asUTC - 2 * 86400, after = asUTC + 2 * 86400;
    if (dayAt(before) >= target || dayAt(after) < target) return std::nullopt;
    while (after - before > 1) {
        const std::time_t middle = before + (after - before) / 2;
        (dayAt(middle) >= target ? after : before) = middle;
    }
    return after;
}

// "YYYY-MM-DDTHH:MM:SS" of a moment in UTC: the stored form without its "Z", so it sorts just
// before the row stored at that very second.
std::string utcSecondText(std::time_t moment) {
    std::tm parts{};
    gmtime_r(&moment, &parts);
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900,
                                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return std::string(text, static_cast<std::size_t>(length));
}

// The day number of a "YYYY-MM-DD" day in the years where SQLite's local time is the C library's.
std::optional<std::int64_t> boundableDay(const char* day) {
    int year = 0;
    unsigned month = 0, date = 0;
    if (std::sscanf(day, "%4d-%2u-%2u", &year, &month, &date) != 3 || year < 1971 || year > 2036) return std::nullopt;
    return dayNumber(year, month, date);
}

}  // namespace

std::optional<std::time_t> startOfNextLocalDay(int year, unsigned month, unsigned day) {
    return startOfLocalDay(dayNumber(year, month, day) + 1);
}

namespace {

// kavel_next_local_day(timestamp, day): the text from which the rows of the local days after
// `day` (the row's local day) may begin, one second early, so that a row SQLite rounds into the
// next second is still read. Always above the timestamp, so every step moves on: where that
// second is the row's own, and where SQLite's local time is not the C library's (years outside
// 1971-2036, which it maps onto another year), the least text above the timestamp, so the next
// row is read.
void nextLocalDay(sqlite3_context* context, int, sqlite3_value** arguments) {
    const auto* timestamp = sqlite3_value_text(arguments[0]);
    const auto* day = sqlite3_value_text(arguments[1]);
    if (!timestamp || !day) {
        sqlite3_result_null(context);
        return;
    }
    const auto* moment = reinterpret_cast<const char*>(timestamp);
    const auto momentLength = static_cast<std::size_t>(sqlite3_value_bytes(arguments[0]));
    const auto justAbove = [&] {
        std::string above(moment, momentLength);
        above += '\x01';
        sqlite3_result_text(context, above.data(), static_cast<int>(above.size()), SQLITE_TRANSIENT);
    };
    const auto number = boundableDay(reinterpret_cast<const char*>(day));
    const std::optional<std::time_t> start = number ? startOfLocalDay(*number + 1) : std::nullopt;
    if (!start) {
        justAbove();
        return;
    }
    const std::string text = utcSecondText(*start - 1);
    // Text order as SQLite's BINARY collation compares.
    if (std::string_view(text) <= std::string_view(moment, momentLength)) {
        justAbove();
        return;
    }
    sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::vector<std::int64_t> usedLocalDays(Connection& connection) {
    if (sqlite3_create_function(connection.handle(), "kavel_next_local_day", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                nullptr, nextLocalDay, nullptr, nullptr) != SQLITE_OK)
        connection.fail();
    // Each step seeks the first row from the start of the next local day on (one bound, so the
    // index answers it); a timestamp that is not a date adds no day and is stepped over.
    auto query = connection.prepare(
        "WITH RECURSIVE used(moment) AS (\n"
        "    SELECT (SELECT timestamp FROM dictations WHERE date(timestamp, 'localtime') IS NOT NULL\n"
        "            ORDER BY timestamp LIMIT 1)\n"
        "    UNION ALL\n"
        "    SELECT (SELECT timestamp FROM dictations\n"
        "            WHERE timestamp >= kavel_next_local_day(used.moment, date(used.moment, 'localtime'))\n"
        "              AND date(timestamp, 'localtime') IS NOT NULL\n"
        "            ORDER BY timestamp LIMIT 1)\n"
        "    FROM used WHERE used.moment IS NOT NULL\n"
        ")\n"
        "SELECT date(moment, 'localtime') FROM used WHERE moment IS NOT NULL");
    std::vector<std::int64_t> days;
    while (query.step()) {
        if (auto day = parseDayNumber(query.columnText(0))) {
            if (days.empty() || days.back() != *day) days.push_back(*day);
        }
    }
    return days;
}

std::optional<bool> localDayUsed(Connection& connection, std::string_view day) {
    const std::string dayText(day);
    const auto number = boundableDay(dayText.c_str());
    if (!number) return std::nullopt;
    const auto start = startOfLocalDay(*number), end = startOfLocalDay(*number + 1);
    if (!start || !end) return std::nullopt;
    // A second of slack on each side, as the day skipping has, for rows SQLite rounds across a
    // second; the date test keeps out what the slack lets in.
    auto query = connection.prepare(
        "SELECT 1 FROM dictations\n"
        "WHERE timestamp >= ? AND timestamp < ? AND date(timestamp, 'localtime') = ?\n"
        "LIMIT 1");
    query.bindText(1, utcSecondText(*start - 1));
    query.bindText(2, utcSecondText(*end + 1));
    query.bindText(3, dayText);
    return query.step();
}

}  // namespace detail

namespace {

// What the time zone is now (after tzset()): its setting, names and offset, and the system zone
// file when TZ does not name one.
std::string timeZoneFingerprint() {
    const char* setting = std::getenv("TZ");
    std::string print = setting ? std::string("TZ=") + setting : std::string("-");
    print += '|';
    print += tzname[0];
    print += '|';
    print += tzname[1];
    print += '|';
    print += std::to_string(timezone);
    struct stat file {};
    if ((!setting || *setting == '\0' || *setting == ':') && stat("/etc/localtime", &file) == 0) {
        print += '|' + std::to_string(file.st_ino) + ':' + std::to_string(file.st_size) + ':' +
                 std::to_string(file.st_mtim.tv_sec) + '.' + std::to_string(file.st_mtim.tv_nsec);
    }
    return print;
}

struct DictationTotals {
    std::int64_t sessions = 0;
    std::int64_t words = 0;
    double durationSeconds = 0;
};

// Each dictation counts on the local calendar day that contains its moment (SQLite's 'localtime'
// uses the C library's time zone, which tzset() has just re-read).
DictationStats statisticsOf(const DictationTotals& totals, const std::vector<std::int64_t>& days, std::int64_t today) {
    const detail::Streaks streaks = detail::computeStreak(days, today);
    const auto words = static_cast<double>(totals.words);
    DictationStats stats;
    stats.totalWords = totals.words;
    stats.totalSessions = totals.sessions;
    stats.averageWordsPerSession = totals.sessions > 0 ? words / static_cast<double>(totals.sessions) : 0;
    stats.averageWPM = totals.durationSeconds > 0 ? words / (totals.durationSeconds / 60) : 0;
    stats.currentStreakDays = streaks.current;
    stats.longestStreakDays = streaks.longest;
    return stats;
}

}  // namespace

// The last statistics and what they were read from. Counting the rows to see whether the table
// changed would walk the whole index again (about as long as the statistics at 100,000 rows), so
// the key is the database's own change counter instead: PRAGMA data_version of a connection kept
// open for it changes whenever any other connection, in any process, commits. With the file (its
// device and inode, in case it is replaced), the time zone and today, it says when to read again.
// The store's own writes of dictations commit on that same connection, which leaves its counter
// as it was, and add what they changed to the totals and days kept here. Its writes of meetings and
// folders commit there too: they leave the dictations as they were, so the statistics stay current.
struct DictationStore::StatisticsMemory {
    struct Key {
        std::int64_t dataVersion = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::string timeZone;
        std::int64_t today = 0;
        bool operator==(const Key&) const = default;
    };
    std::mutex lock;
    std::unique_ptr<detail::Connection> watcher;  // idle between calls: no lock, no read
    std::uint64_t watchedDevice = 0;
    std::uint64_t watchedInode = 0;
    std::optional<Key> key;
    DictationTotals totals;
    std::vector<std::int64_t> days;  // used local days, ascending
    DictationStats stats;

    // True while the file at `path` is the one the watcher has open.
    bool watches(const std::filesystem::path& path) const {
        struct stat file {};
        return watcher && stat(path.c_str(), &file) == 0 && static_cast<std::uint64_t>(file.st_dev) == watchedDevice &&
               static_cast<std::uint64_t>(file.st_ino) == watchedInode;
    }
    // True while the kept statistics are those of the latest commit, in the current time zone.
    // Call under `lock`, after tzset().
    bool current() {
        if (!key || key->timeZone != timeZoneFingerprint()) return false;
        auto version = watcher->prepare("PRAGMA data_version");
        return version.step() && version.columnInt64(0) == key->dataVersion;
    }
};

std::shared_ptr<DictationStore::StatisticsMemory> DictationStore::makeStatisticsMemory() {
    return std::make_shared<StatisticsMemory>();
}

void DictationStore::writeDictations(const std::function<DictationsChange(detail::Connection&)>& write) const {
    StatisticsMemory& memory = *statisticsMemory_;
    std::unique_lock lock(memory.lock);
    const auto ordinaryWrite = [&] {
        // Nothing kept to follow: a write on its own connection, which the next statistics read.
        memory.key.reset();
        lock.unlock();
        detail::Connection connection(databaseURL_, config_.busyTimeout);
        write(connection);
    };
    if (!memory.key || !memory.watches(databaseURL_)) return ordinaryWrite();
    tzset();
    detail::Connection& connection = *memory.watcher;
    // The write lock, taken before the counter is read, keeps every other writer out until the commit.
    connection.execute("BEGIN IMMEDIATE");
    if (!memory.watches(databaseURL_)) {  // replaced meanwhile: the write belongs in the new file
        connection.tryExecute("ROLLBACK");
        return ordinaryWrite();
    }
    try {
        bool follow = memory.current();
        const DictationsChange change = write(connection);
        follow = follow && change.followable;
        // A removed row takes its day with it only when it was the day's last: one range seek
        // tells, and only where that cannot be asked are the days listed again.
        std::optional<std::vector<std::int64_t>> days;
        std::optional<std::int64_t> goneDay;
        if (follow && change.removedDay) {
            if (const auto number = detail::parseDayNumber(*change.removedDay)) {  // else never in the list
                const auto used = detail::localDayUsed(connection, *change.removedDay);
                if (!used)
                    days = detail::usedLocalDays(connection);
                else if (!*used)
                    goneDay = number;
            }
        }
        connection.execute("COMMIT");
        if (!follow) {
            memory.key.reset();
            return;
        }
        if (change.cleared) {
            memory.totals = {};
            memory.days.clear();
        }
        memory.totals.sessions += change.sessions;
        memory.totals.words += change.words;
        memory.totals.durationSeconds += change.durationSeconds;
        if (days) memory.days = std::move(*days);
        if (goneDay) {
            const auto at = std::lower_bound(memory.days.begin(), memory.days.end(), *goneDay);
            if (at != memory.days.end() && *at == *goneDay) memory.days.erase(at);
        }
        if (const auto day = change.addedDay ? detail::parseDayNumber(*change.addedDay) : std::nullopt) {
            const auto at = std::lower_bound(memory.days.begin(), memory.days.end(), *day);
            if (at == memory.days.end() || *at != *day) memory.days.insert(at, *day);
        }
        memory.stats = statisticsOf(memory.totals, memory.days, memory.key->today);
    } catch (...) {
        connection.tryExecute("ROLLBACK");
        memory.key.reset();
        throw;
    }
}

void DictationStore::writeBesideDictations(const std::function<void(detail::Connection&)>& write) const {
    StatisticsMemory& memory = *statisticsMemory_;
    std::unique_lock lock(memory.lock);
    const auto ordinaryWrite = [&] {
        lock.unlock();
        detail::Connection connection(databaseURL_, config_.busyTimeout);
        write(connection);
    };
    if (!memory.key || !memory.watches(databaseURL_)) return ordinaryWrite();
    detail::Connection& connection = *memory.watcher;
    // The write lock first, then the file's identity: a file replaced before the lock was taken
    // gets the write, not the unlinked one the watcher still has open.
    connection.execute("BEGIN IMMEDIATE");
    if (!memory.watches(databaseURL_)) {
        connection.tryExecute("ROLLBACK");
        return ordinaryWrite();
    }
    try {
        write(connection);
    } catch (...) {
        // The statements that ran before the failing one stay, as on a connection of their own,
        // where each commits by itself (a folder's meetings stay un-filed when its delete fails).
        if (!sqlite3_get_autocommit(connection.handle()) && connection.tryExecute("COMMIT") != SQLITE_OK)
            connection.tryExecute("ROLLBACK");
        throw;
    }
    try {
        connection.execute("COMMIT");
    } catch (...) {
        connection.tryExecute("ROLLBACK");
        throw;
    }
}

DictationStats DictationStore::dictationStats() const {
    tzset();  // one time zone per call: the current one
    detail::Connection connection(databaseURL_, config_.busyTimeout);
    // Reopening the page without a change in the database reads no row.
    StatisticsMemory& memory = *statisticsMemory_;
    std::lock_guard lock(memory.lock);
    std::optional<StatisticsMemory::Key> key;
    struct stat file {};
    if (stat(databaseURL_.c_str(), &file) == 0) {
        const auto device = static_cast<std::uint64_t>(file.st_dev);
        const auto inode = static_cast<std::uint64_t>(file.st_ino);
        if (!memory.watcher || memory.watchedDevice != device || memory.watchedInode != inode) {
            memory.watcher = std::make_unique<detail::Connection>(databaseURL_, config_.busyTimeout);
            memory.watchedDevice = device;
            memory.watchedInode = inode;
            memory.key.reset();
        }
        auto version = memory.watcher->prepare("PRAGMA data_version");
        if (version.step())
            key = StatisticsMemory::Key{version.columnInt64(0), device, inode, timeZoneFingerprint(),
                                        detail::localDayNumber(std::time(nullptr))};
        if (key && memory.key == key) return memory.stats;
    }
    auto totals = connection.prepare(
        "SELECT\n"
        "    COUNT(*) AS total_sessions,\n"
        "    COALESCE(SUM(word_count), 0) AS total_words,\n"
        "    COALESCE(SUM(duration_seconds), 0) AS total_duration_seconds\n"
        "FROM dictations");
    if (!totals.step()) throw makeKavelDBError(1, "aggregate query returned no row");
    DictationTotals read{totals.columnInt64(0), totals.columnInt64(1), totals.columnDouble(2)};
    std::vector<std::int64_t> days = detail::usedLocalDays(connection);
    const DictationStats stats = statisticsOf(read, days, detail::localDayNumber(std::time(nullptr)));
    memory.key = std::move(key);
    memory.totals = read;
    memory.days = std::move(days);
    memory.stats = stats;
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
