/*
 * Runs the command-line program in a controlled environment, checks and parses its JSON output,
 * and fills a SQLite database for it to read. A test builds a TestDatabase first, which creates
 * the schema, then adds rows, runs the program and looks at the parsed output or at the stored
 * notes. Each database call opens and closes its own connection, so the fixture holds none while
 * the program runs. SQL failures are thrown, whereas output that breaks the expected form is
 * recorded as a test failure.
 */
#include "CLIHarness.h"

#include "KavelCore/DictationStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

namespace clitest {

namespace fs = std::filesystem;

testsupport::ProcessResult runCLI(const fs::path& home, const Invocation& run, const fs::path& program) {
    testsupport::ProcessOptions options;
    // The child gets the test's home folder, and the two KAVEL variables carry no value unless the
    // caller sets one. The bus address names a socket path that is not meant to exist, which keeps
    // the child off the user's session bus.
    options.environment = {{"HOME", home.string()},
                           {"KAVEL_DB_PATH", std::nullopt},
                           {"KAVEL_SUPPORT_DIR", std::nullopt},
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kavel-cli-tests"}};
    // Applied after the defaults, so an entry of the same name replaces them.
    for (const auto& [name, value] : run.environment) options.environment[name] = value;
    options.standardInput = run.standardInput;
    options.standardInputDescriptor = run.standardInputDescriptor;
    options.workingDirectory = run.workingDirectory;
    return testsupport::runProcess(program, run.arguments, options);
}

// For successful runs only. The checks do not stop the function, since fatal GoogleTest assertions
// cannot be used where a value is returned; on unusable output the caller gets JSON null.
nlohmann::ordered_json envelope(const testsupport::ProcessResult& result) {
    const std::string& out = result.standardOutput;
    EXPECT_EQ(result.status, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    EXPECT_GE(out.size(), 2u);
    // Guards the access below: with fewer than two characters, size() - 2 would wrap around.
    if (out.size() < 2) return nullptr;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out[out.size() - 2], '}') << "exactly one line feed must follow the closing brace";
    try {
        return nlohmann::ordered_json::parse(out);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not JSON: " << error.what() << "\n" << out;
        return nullptr;
    }
}

// ordered_json keeps the keys in document order, so the result can be used to check the order of
// the fields.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

namespace {

struct Connection {
    sqlite3* db = nullptr;
    explicit Connection(const fs::path& path) {
        // Without SQLITE_OPEN_CREATE a wrong path is an error and not a new, empty database.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open test database");
        }
    }
    ~Connection() { sqlite3_close(db); }
};

// Declare it after its Connection: locals are destroyed in reverse order, and SQLite refuses to
// close a connection that still has unfinalized statements.
struct Statement {
    sqlite3_stmt* statement = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(statement); }
    // Parameter numbers start at 1, and nullopt is stored as NULL. SQLITE_TRANSIENT makes SQLite
    // copy the bytes, so v need not outlive the call.
    void text(int i, const std::optional<std::string>& v) {
        if (v)
            sqlite3_bind_text(statement, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(statement, i);
    }
    void real(int i, const std::optional<double>& v) {
        if (v)
            sqlite3_bind_double(statement, i, *v);
        else
            sqlite3_bind_null(statement, i);
    }
    void integer(int i, const std::optional<std::int64_t>& v) {
        if (v)
            sqlite3_bind_int64(statement, i, *v);
        else
            sqlite3_bind_null(statement, i);
    }
    void run() {
        // An INSERT returns no rows, so a single step completes it. Anything else, such as a
        // duplicate ID, throws.
        if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error("insert failed");
    }
};

}  // namespace

TestDatabase::TestDatabase(fs::path path) : path_(std::move(path)) {
    // Must come before any other call, as Connection does not create a missing file.
    kavel::DictationStore(path_).migrateIfNeeded();
}

void TestDatabase::addMeeting(const MeetingRow& row) const {
    Connection connection(path_);
    Statement insert(connection.db,
                     "INSERT INTO meetings (id, title, start_time, duration_seconds, raw_transcript, formatted_notes, "
                     "word_count, folder_id, calendar_event_id, mic_audio_path, system_audio_path) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.integer(1, row.id);
    insert.text(2, row.title);
    insert.text(3, row.startTime);
    insert.real(4, row.durationSeconds);
    insert.text(5, row.rawTranscript);
    insert.text(6, row.formattedNotes);
    insert.integer(7, row.wordCount);
    insert.integer(8, row.folderID);
    insert.text(9, row.calendarEventID);
    insert.text(10, row.micAudioPath);
    insert.text(11, row.systemAudioPath);
    insert.run();
}

void TestDatabase::addDictation(const DictationRow& row) const {
    Connection connection(path_);
    Statement insert(connection.db,
                     "INSERT INTO dictations (id, timestamp, duration_seconds, raw_text, app_context, word_count) "
                     "VALUES (?, ?, ?, ?, ?, ?)");
    insert.integer(1, row.id);
    insert.text(2, row.timestamp);
    insert.real(3, row.durationSeconds);
    insert.text(4, row.rawText);
    insert.text(5, row.appContext);
    insert.integer(6, row.wordCount);
    insert.run();
}

void TestDatabase::execute(const std::string& sql) const {
    Connection connection(path_);
    char* message = nullptr;
    if (sqlite3_exec(connection.db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied before the buffer is freed, because the exception text still needs it.
        const std::string text = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error("fixture SQL failed: " + text);
    }
}

// Gives nullopt both when the meeting does not exist and when its notes are NULL; empty notes give
// an empty string.
std::optional<std::string> TestDatabase::storedNotes(std::int64_t id) const {
    Connection connection(path_);
    Statement query(connection.db, "SELECT formatted_notes FROM meetings WHERE id = ?");
    query.integer(1, id);
    if (sqlite3_step(query.statement) != SQLITE_ROW) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.statement, 0));
    if (text == nullptr) return std::nullopt;
    // The bytes are copied while the statement is alive, as finalizing it frees them. Taking the
    // length from SQLite keeps embedded null characters.
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(query.statement, 0)));
}

}  // namespace clitest
