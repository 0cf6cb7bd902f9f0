/*
 * Wraps a SQLite handle and its prepared statements so that failed calls become KavelDB errors and
 * handles are released by destructors. A Connection opens and configures the file, then prepare
 * hands out a Statement, which is bound, stepped and read column by column. Statements report
 * failures through their connection, so it must outlive them.
 */
#include "KavelCore/SQLiteConnection.h"

#include "KavelCore/KavelDBError.h"

#include <sqlite3.h>

#include <limits>

namespace kavel::detail {

namespace {

platform::DomainError errorOf(sqlite3* db, int fallbackCode) {
    if (db == nullptr) return makeKavelDBError(fallbackCode, sqlite3_errstr(fallbackCode));
    // The mask keeps the primary code: the extended unique-constraint code 2067 becomes 19.
    return makeKavelDBError(sqlite3_errcode(db) & 0xff, sqlite3_errmsg(db));
}

}  // namespace

Connection::Connection(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout) {
    // Opened by its absolute path: SQLite (built with URI names on) would read a relative
    // "file:…?mode=…" as options, and ":memory:" as no file at all.
    const std::filesystem::path target = std::filesystem::absolute(file);
    // SQLite creates a missing file but not missing folders.
    if (const auto folder = target.parent_path(); !folder.empty()) std::filesystem::create_directories(folder);

    const int opened = sqlite3_open_v2(target.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (opened != SQLITE_OK) {
        // SQLite may return a handle even when opening fails. The error is built before closing
        // because its message belongs to that handle.
        const auto error = errorOf(db_, opened);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw error;
    }
    // Wait for the other program's short writes instead of failing (and losing the write) at once.
    const auto ms = busyTimeout.count();
    sqlite3_busy_timeout(db_, ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                   : static_cast<int>(ms < 0 ? 0 : ms));
    try {
        execute("PRAGMA journal_mode=WAL");
        // With the write-ahead log, NORMAL flushes to disk only at checkpoints, not at every commit.
        // A commit still survives a crash of either program; only a power loss or an operating
        // system crash may take back the last commits, and the file is never left damaged.
        execute("PRAGMA synchronous=NORMAL");
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the handle is closed here.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

Connection::~Connection() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

void Connection::fail() const {
    // Reads the connection's latest error, so call it right after the failing call, before another
    // SQLite call replaces it.
    throw errorOf(db_, SQLITE_ERROR);
}

void Connection::execute(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

// Returns 0 or the primary result code instead of throwing; message is written only on failure.
int Connection::tryExecute(const char* sql, std::string* message) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return 0;
    if (message != nullptr) *message = sqlite3_errmsg(db_);
    return sqlite3_errcode(db_) & 0xff;
}

Statement Connection::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        // The statement is null after a failed prepare, so this does nothing and the error stays
        // in place for fail().
        sqlite3_finalize(statement);
        fail();
    }
    return Statement(*this, statement);
}

std::int64_t Connection::lastInsertRowID() const {
    return sqlite3_last_insert_rowid(db_);
}

Statement::~Statement() {
    if (statement_ != nullptr) sqlite3_finalize(statement_);
}

Statement::Statement(Statement&& other) noexcept : connection_(other.connection_), statement_(other.statement_) {
    // Cleared so that only the new owner finalizes the statement.
    other.statement_ = nullptr;
}

// Parameter indexes start at 1, while column indexes start at 0.
void Statement::bindInt64(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) connection_->fail();
}

void Statement::bindInt32(int index, std::int64_t value) {
    // The cast does not check the range; requireInt32 is the check for such values.
    if (sqlite3_bind_int(statement_, index, static_cast<int>(value)) != SQLITE_OK) connection_->fail();
}

void Statement::bindDouble(int index, double value) {
    if (sqlite3_bind_double(statement_, index, value) != SQLITE_OK) connection_->fail();
}

void Statement::bindText(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before
    // step().
    if (sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK) {
        connection_->fail();
    }
}

void Statement::bindOptionalText(int index, const std::optional<std::string>& value) {
    if (value) {
        bindText(index, *value);
    } else if (sqlite3_bind_null(statement_, index) != SQLITE_OK) {
        connection_->fail();
    }
}

void Statement::bindOptionalInt64(int index, const std::optional<std::int64_t>& value) {
    if (value) {
        bindInt64(index, *value);
    } else if (sqlite3_bind_null(statement_, index) != SQLITE_OK) {
        connection_->fail();
    }
}

// True means a row is ready to read, false that the statement has finished; any other result
// throws.
bool Statement::step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    connection_->fail();
}

// Steps once, which completes a statement that yields no rows.
void Statement::run() {
    if (step()) {
        // A statement that should only write produced a row: treat as a misuse of the schema.
        throw makeKavelDBError(SQLITE_MISUSE, "statement returned a row where none was expected");
    }
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

// SQL NULL reads as 0 here; columnOptionalInt64 keeps the two apart.
std::int64_t Statement::columnInt64(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::int32_t Statement::columnInt32(int column) const {
    return sqlite3_column_int(statement_, column);
}

double Statement::columnDouble(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::string Statement::columnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (text == nullptr) return {};
    // The byte count is asked after the text, so it matches the UTF-8 form, and embedded zero
    // bytes are kept.
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::string> Statement::columnOptionalText(int column) const {
    // The type is asked before reading, because a converting read can make it unreliable.
    if (isNull(column)) return std::nullopt;
    return columnText(column);
}

std::optional<std::int64_t> Statement::columnOptionalInt64(int column) const {
    if (isNull(column)) return std::nullopt;
    return columnInt64(column);
}

void requireInt32(std::int64_t value, const char* what) {
    // Both limits are accepted: 2147483647 passes, 2147483648 throws with the name and value in
    // the message.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw makeKavelDBError(SQLITE_RANGE,
                               std::string(what) + " " + std::to_string(value) + " is outside the 32-bit signed range");
    }
}

}  // namespace kavel::detail
