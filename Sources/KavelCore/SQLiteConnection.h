#pragma once
// Internal: one SQLite connection for one store operation, and its prepared statements.
// Every failure throws the "KavelDB" error built from the connection right after the failing call.
// Both types close/finalize on every path (RAII), statements before their connection.
// Thread-safety: one thread at a time per object; the store makes a new connection per operation.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kavel::detail {

class Statement;

class Connection {
public:
    /// Creates the parent folder (filesystem_error on failure), opens the file read-write (created
    /// when missing), sets the busy timeout, WAL journal mode and synchronous=NORMAL.
    Connection(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Runs statements without results (one or more, in order; stops at the first failure).
    void execute(const char* sql);
    /// Like execute, but returns the failing primary result code instead of throwing (0 on success).
    int tryExecute(const char* sql, std::string* message = nullptr);
    Statement prepare(std::string_view sql);
    std::int64_t lastInsertRowID() const;

    [[noreturn]] void fail() const;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(Connection& connection, sqlite3_stmt* statement) : connection_(&connection), statement_(statement) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    void bindInt64(int index, std::int64_t value);
    /// Binds as a 32-bit integer; the caller has checked the range.
    void bindInt32(int index, std::int64_t value);
    void bindDouble(int index, double value);
    void bindText(int index, std::string_view value);
    void bindOptionalText(int index, const std::optional<std::string>& value);
    void bindOptionalInt64(int index, const std::optional<std::int64_t>& value);

    /// True for a row, false on completion; throws on any other result.
    bool step();
    /// Steps once and throws unless the statement completes.
    void run();

    bool isNull(int column) const;
    std::int64_t columnInt64(int column) const;
    std::int32_t columnInt32(int column) const;
    double columnDouble(int column) const;     // 0 when NULL
    std::string columnText(int column) const;  // "" when NULL
    std::optional<std::string> columnOptionalText(int column) const;
    std::optional<std::int64_t> columnOptionalInt64(int column) const;

private:
    Connection* connection_;
    sqlite3_stmt* statement_;
};

/// Throws the "KavelDB" range error unless `value` fits a signed 32-bit integer. Used before any
/// database work, so an out-of-range argument never touches the file.
void requireInt32(std::int64_t value, const char* what);

}  // namespace kavel::detail
