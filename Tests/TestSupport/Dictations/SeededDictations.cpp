/*
 * Fills a database by first letting DictationStore bring the schema up to date, then opening its
 * own SQLite connection and running one prepared INSERT per row inside a single transaction. The
 * connection and the statement are held by owning pointers, and check turns an unexpected result
 * code into an exception, so a failure part way unwinds and releases both.
 */
#include "TestSupport/Dictations/SeededDictations.h"

#include "KavelCore/DictationStore.h"
#include "Platform/Core/DateFormat.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// The message comes from the connection's most recent error, so call this directly after the
// SQLite call whose code it judges.
void check(int code, sqlite3* db, int expected = SQLITE_OK) {
    if (code != expected) throw std::runtime_error(std::string("cannot seed dictations: ") + sqlite3_errmsg(db));
}

}  // namespace

void seedDictations(const std::filesystem::path& database, const DictationSeries& series) {
    kavel::DictationStore(database).migrateIfNeeded();
    sqlite3* opened = nullptr;
    const int openCode = sqlite3_open(database.c_str(), &opened);
    // Ownership is taken before the code is checked, because sqlite3_open can hand back a handle
    // even when it fails, and that handle must still be closed.
    std::unique_ptr<sqlite3, CloseDatabase> db(opened);
    check(openCode, db.get());
    // If a later check throws, the connection closes without COMMIT and SQLite rolls the new rows
    // back; the migration stays.
    check(sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr), db.get());
    sqlite3_stmt* prepared = nullptr;
    check(sqlite3_prepare_v2(db.get(),
                             "INSERT INTO dictations (timestamp, duration_seconds, raw_text, app_context, word_count, "
                             "source, started_at, ended_at) VALUES (?1, ?2, ?3, '', ?4, 'dictation', ?5, ?1)",
                             -1, &prepared, nullptr),
          db.get());
    // Declared after db so that it is destroyed first: sqlite3_close refuses to close a connection
    // that still has unfinalized statements.
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> insert(prepared);
    const auto duration = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(series.durationSeconds));
    for (int index = 0; index < series.count; ++index) {
        // With count 3 and a spacing of 6 hours, index 0 ends 12 hours before newestEnd and index
        // 2 exactly at it.
        const auto end = series.newestEnd - series.spacing * (series.count - 1 - index);
        const std::string text = series.text ? series.text(index) : std::string();
        const std::string endText = platform::formatISO8601(end);
        const std::string startText = platform::formatISO8601(end - duration);
        // Parameter 1 fills both timestamp and ended_at.
        sqlite3_bind_text(insert.get(), 1, endText.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert.get(), 2, series.durationSeconds);
        sqlite3_bind_text(insert.get(), 3, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert.get(), 4, kavel::DictationStore::countWords(text));
        sqlite3_bind_text(insert.get(), 5, startText.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(insert.get()), db.get(), SQLITE_DONE);
        // A stepped statement must be reset before the next round can bind new values to it.
        sqlite3_reset(insert.get());
    }
    insert.reset();
    check(sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), db.get());
}

}  // namespace testsupport
