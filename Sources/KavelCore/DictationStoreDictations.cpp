// DictationStore: the operations on table `dictations`.
#include "KavelCore/DictationStore.h"

#include "KavelCore/SQLiteConnection.h"
#include "KavelCore/UnicodeText.h"
#include "Platform/Core/DateFormat.h"

#include <cmath>
#include <string>

namespace kavel {

namespace {

// The column numbers follow the SELECT lists of recentDictations and dictation, which name the
// same six columns in the same order. A change to either list must be made in the other and here
// as well.
DictationRecord dictationFromRow(const detail::Statement& row) {
    return DictationRecord{row.columnInt64(0), row.columnText(1), row.columnDouble(2),
                           row.columnText(3),  row.columnText(4), row.columnInt32(5)};
}

}  // namespace

std::int64_t DictationStore::countWords(std::string_view text) {
    return detail::countWords(text);
}

void DictationStore::insertDictation(const std::string& text, double durationSeconds, const std::string& appContext,
                                     Moment startedAt, Moment endedAt) const {
    // Counting and the range check come before writeDictations, so a text with too many words
    // throws before a connection is opened or a transaction begun.
    const std::int64_t words = countWords(text);
    detail::requireInt32(words, "word count");
    const std::string endText = platform::formatISO8601(endedAt);
    const std::string startText = platform::formatISO8601(startedAt);

    writeDictations([&](detail::Connection& connection) {
        auto insert = connection.prepare(
            "INSERT INTO dictations\n"
            "(timestamp, duration_seconds, raw_text, app_context, word_count, source, started_at, ended_at)\n"
            "VALUES (?, ?, ?, ?, ?, 'dictation', ?, ?)");
        insert.bindText(1, endText);  // the row's moment is the end of the dictation
        insert.bindDouble(2, durationSeconds);
        insert.bindText(3, text);
        insert.bindText(4, appContext);
        insert.bindInt32(5, words);
        insert.bindText(6, startText);
        // The end moment is bound twice, as timestamp and as ended_at, so both columns of a row
        // hold the same text.
        insert.bindText(7, endText);
        insert.run();
        // SQLite stores NaN as NULL and sums infinities its own way: those the totals leave to it.
        DictationsChange change;
        // When the kept statistics are followed, writeDictations adds these amounts to them after
        // its COMMIT: 120 words in 60 seconds add 1 session, 120 words and 60 seconds. A write on
        // an ordinary connection drops them.
        change.sessions = 1;
        change.words = words;
        change.durationSeconds = durationSeconds;
        change.followable = std::isfinite(durationSeconds);
        // SQLite works out the local day from the very text just stored, so addedDay agrees with
        // the day usedLocalDays would read from this row. A NULL date leaves addedDay empty, and
        // no day is added.
        auto day = connection.prepare("SELECT date(?, 'localtime')");
        day.bindText(1, endText);
        if (day.step() && !day.isNull(0)) change.addedDay = day.columnText(0);
        return change;
    });
}

std::vector<DictationRecord> DictationStore::recentDictations(std::int64_t limit, std::int64_t offset,
                                                              const std::optional<std::string>& fromDate,
                                                              const std::optional<std::string>& toDate) const {
    detail::requireInt32(limit, "limit");
    detail::requireInt32(offset, "offset");

    // Only fixed fragments make up the text; every value is a bound parameter.
    std::string sql = "SELECT id, timestamp, duration_seconds, raw_text, app_context, word_count\nFROM dictations";
    // In text order a prefix sorts before the longer text: toDate "2024-05-01" leaves out a row
    // stamped "2024-05-01T08:00:00Z", while the same text as fromDate lets it in.
    if (fromDate && toDate) {
        sql += "\nWHERE timestamp >= ? AND timestamp <= ?";
    } else if (fromDate) {
        sql += "\nWHERE timestamp >= ?";
    } else if (toDate) {
        sql += "\nWHERE timestamp <= ?";
    }
    sql += "\nORDER BY id DESC\nLIMIT ? OFFSET ?";

    detail::Connection connection(databaseURL_, config_.busyTimeout);
    auto query = connection.prepare(sql);
    // Parameter numbers depend on which bounds are present: with both, the limit is 3 and the
    // offset 4; with none, they are 1 and 2. The binds must keep the order of the fragments above.
    int index = 1;
    if (fromDate) query.bindText(index++, *fromDate);
    if (toDate) query.bindText(index++, *toDate);
    query.bindInt32(index++, limit);
    query.bindInt32(index, offset);

    std::vector<DictationRecord> records;
    while (query.step()) records.push_back(dictationFromRow(query));
    return records;
}

std::optional<DictationRecord> DictationStore::dictation(std::int64_t id) const {
    detail::Connection connection(databaseURL_, config_.busyTimeout);
    auto query = connection.prepare(
        "SELECT id, timestamp, duration_seconds, raw_text, app_context, word_count\n"
        "FROM dictations\n"
        "WHERE id = ?\n"
        "LIMIT 1");
    query.bindInt64(1, id);
    if (!query.step()) return std::nullopt;
    return dictationFromRow(query);
}

void DictationStore::deleteDictation(std::int64_t id) const {
    writeDictations([&](detail::Connection& connection) {
        DictationsChange change;
        // The row has to be read before the DELETE, since its words, duration and day are what the
        // kept totals must lose. An unknown id leaves the change at zero, and the DELETE then
        // matches nothing.
        auto row = connection.prepare(
            "SELECT word_count, duration_seconds, date(timestamp, 'localtime'),\n"
            "       typeof(word_count) = 'integer' AND typeof(duration_seconds) IN ('integer', 'real', 'null')\n"
            "FROM dictations WHERE id = ?");
        row.bindInt64(1, id);
        if (row.step()) {
            const double duration = row.columnDouble(1);
            // The amounts are negated because writeDictations adds them: a row of 120 words and 60
            // seconds reports -1, -120 and -60.
            change.sessions = -1;
            change.words = -row.columnInt64(0);
            change.durationSeconds = -duration;
            if (!row.isNull(2)) change.removedDay = row.columnText(2);
            // Subtraction matches a fresh SUM only for plainly typed values. A NULL duration
            // passes, as SUM skips it and it reads here as 0; a word count that is not an integer
            // forces a new read.
            change.followable = row.columnInt64(3) != 0 && std::isfinite(duration);
        }
        auto statement = connection.prepare("DELETE FROM dictations WHERE id = ?");
        statement.bindInt64(1, id);
        statement.run();
        return change;
    });
}

void DictationStore::clearDictations() const {
    writeDictations([](detail::Connection& connection) {
        connection.execute("DELETE FROM dictations");
        DictationsChange change;
        // With cleared set, writeDictations empties the kept totals and days before adding this
        // change, whose amounts are all zero.
        change.cleared = true;
        return change;
    });
}

}  // namespace kavel
