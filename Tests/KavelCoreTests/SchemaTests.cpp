/*
 * Checks how the dictation store treats its SQLite file: creating and upgrading the schema,
 * reporting lock conflicts and unusable paths, and letting go of the file after each operation.
 * The tests work inside the fixture's folder and prepare a file in a chosen state. They then drive
 * a store and look at the result through a second, raw connection, so a store's view of the file
 * is checked against SQLite's own. Migration is run repeatedly throughout, because it has to work
 * from whatever state an earlier run or another program left. The last test covers the default
 * locations, which follow from HOME.
 */
#include "StoreTestSupport.h"

#include "KavelCore/KavelPaths.h"
#include "TestSupport/ScopedEnvironment.h"

#include <thread>

namespace {

using namespace kaveltest;

TEST_F(StoreTest, MigrationCreatesTheSchemaAndCanRunAgain) {
    // Neither "a" nor "b" exists yet. Constructing the store leaves the disk alone, and the
    // migration has to make both parent folders before SQLite can create the file.
    kavel::DictationStore store(folder_ / "a" / "b" / "kavel.db");
    EXPECT_FALSE(store.databaseExists());
    store.migrateIfNeeded();
    EXPECT_TRUE(store.databaseExists());
    // The second run comes before the schema is read, so the lists below describe a file that has
    // been migrated twice.
    store.migrateIfNeeded();

    RawDatabase db(folder_ / "a" / "b" / "kavel.db");
    EXPECT_EQ(db.scalar("PRAGMA journal_mode"), "wal");
    // The name filter drops SQLite's own tables, such as the sqlite_sequence table that
    // AUTOINCREMENT brings with it.
    EXPECT_EQ(
        db.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
        (std::vector<std::string>{"dictations", "meeting_folders", "meetings"}));
    // This query has no such filter, so a UNIQUE constraint on any table would also show up here,
    // through the automatic index SQLite makes for it.
    EXPECT_EQ(db.column("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
              (std::vector<std::string>{"idx_dictations_timestamp", "idx_meetings_folder", "idx_meetings_start_time"}));
    // folder_id stands last because ALTER TABLE ADD COLUMN appends. A new file and an upgraded one
    // therefore list their columns in the same order.
    EXPECT_EQ(db.column("SELECT name FROM pragma_table_info('meetings')"),
              (std::vector<std::string>{"id", "title", "calendar_event_id", "start_time", "end_time",
                                        "duration_seconds", "raw_transcript", "formatted_notes", "mic_audio_path",
                                        "system_audio_path", "word_count", "source", "created_at", "folder_id"}));
    EXPECT_EQ(db.column("SELECT name FROM pragma_table_info('dictations')"),
              (std::vector<std::string>{"id", "timestamp", "duration_seconds", "raw_text", "app_context", "word_count",
                                        "source", "started_at", "ended_at", "created_at"}));
}

TEST_F(StoreTest, MigratesAFileMadeBeforeFoldersExisted) {
    sqliteTool(file(), R"(
CREATE TABLE dictations (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TEXT NOT NULL, duration_seconds REAL,
  raw_text TEXT, app_context TEXT, word_count INTEGER NOT NULL DEFAULT 0, source TEXT NOT NULL DEFAULT 'dictation',
  started_at TEXT, ended_at TEXT, created_at TEXT DEFAULT (datetime('now')));
CREATE TABLE meetings (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, calendar_event_id TEXT,
  start_time TEXT NOT NULL, end_time TEXT, duration_seconds REAL, raw_transcript TEXT, formatted_notes TEXT,
  mic_audio_path TEXT, system_audio_path TEXT, word_count INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT 'meeting', created_at TEXT DEFAULT (datetime('now')));
INSERT INTO meetings (title, start_time, raw_transcript, word_count) VALUES ('Old one', '2025-01-01T10:00:00Z', 'a b', 2);
INSERT INTO dictations (timestamp, raw_text, word_count) VALUES ('2025-01-01T10:00:00Z', 'kept', 1);
)");
    kavel::DictationStore store(file());
    store.migrateIfNeeded();
    // SQLite has no "add column if not exists", so a repeated run must cope with folder_id already
    // being there. The count of 1 below confirms the column was added once.
    store.migrateIfNeeded();

    const auto meetings = store.recentMeetings(10);
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0].title, "Old one");
    // Rows written before the column existed read as NULL, which the store gives back as no
    // folder.
    EXPECT_EQ(meetings[0].folderID, std::nullopt);
    EXPECT_EQ(store.recentDictations(10).at(0).rawText, "kept");

    RawDatabase db(file());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pragma_table_info('meetings') WHERE name = 'folder_id'"), "1");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('meeting_folders', 'idx_meetings_folder')"),
              "2");

    // The new column works: a folder can be made and a meeting filed in it.
    const auto folder = store.createFolder("Archive");
    store.moveMeeting(meetings[0].id, folder);
    EXPECT_EQ(store.recentMeetings(10, folder).size(), 1u);
}

// The two tables, their time indexes and the folder table are all in place, which leaves the
// missing column as the first thing the migration has to write. Without them, an earlier statement
// could meet the lock instead.
TEST_F(StoreTest, AFailingFolderColumnMigrationIsReported) {
    // An older file that already has the folder table but not meetings.folder_id, while the other
    // program holds a write: the ALTER meets the lock and the migration must say so.
    sqliteTool(file(), R"(
PRAGMA journal_mode=WAL;
CREATE TABLE dictations (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TEXT NOT NULL, duration_seconds REAL,
  raw_text TEXT, app_context TEXT, word_count INTEGER NOT NULL DEFAULT 0, source TEXT NOT NULL DEFAULT 'dictation',
  started_at TEXT, ended_at TEXT, created_at TEXT DEFAULT (datetime('now')));
CREATE INDEX idx_dictations_timestamp ON dictations(timestamp DESC);
CREATE TABLE meetings (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, calendar_event_id TEXT,
  start_time TEXT NOT NULL, end_time TEXT, duration_seconds REAL, raw_transcript TEXT, formatted_notes TEXT,
  mic_audio_path TEXT, system_audio_path TEXT, word_count INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT 'meeting', created_at TEXT DEFAULT (datetime('now')));
CREATE INDEX idx_meetings_start_time ON meetings(start_time DESC);
CREATE TABLE meeting_folders (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0, created_at TEXT DEFAULT (datetime('now')));
)");
    RawDatabase writer(file());
    // BEGIN IMMEDIATE takes the write lock at once and keeps it until COMMIT. In WAL mode others
    // can still read meanwhile, so the store can inspect the schema and is stopped only when it
    // writes.
    writer.exec("BEGIN IMMEDIATE; INSERT INTO dictations (timestamp) VALUES ('x');");

    kavel::DictationStore store(file(), kavel::DictationStoreConfig{std::chrono::milliseconds(50)});
    expectKavelDBError([&] { store.migrateIfNeeded(); }, SQLITE_BUSY);

    writer.exec("COMMIT");
    // The same store succeeds once the lock is gone, so a failed migration can simply be run
    // again.
    store.migrateIfNeeded();
    EXPECT_EQ(writer.scalar("SELECT COUNT(*) FROM pragma_table_info('meetings') WHERE name = 'folder_id'"), "1");
}

TEST_F(StoreTest, AFailingFolderIndexMigrationIsReported) {
    // The column is there but its index is not; the index statement meets the other program's write.
    sqliteTool(file(), R"(
PRAGMA journal_mode=WAL;
CREATE TABLE meetings (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, start_time TEXT NOT NULL,
  folder_id INTEGER);
)");
    kavel::DictationStore store(file(), kavel::DictationStoreConfig{std::chrono::milliseconds(50)});
    // This uncontended run adds what the small file lacks, including the dictations table that the
    // writer inserts into below.
    store.migrateIfNeeded();
    RawDatabase writer(file());
    // The DROP commits by itself because it stands before BEGIN. Inside the open transaction it
    // would be invisible to the store, which would still see the index and have nothing to write.
    writer.exec("DROP INDEX idx_meetings_folder; BEGIN IMMEDIATE; INSERT INTO dictations (timestamp) VALUES ('x');");
    expectKavelDBError([&] { store.migrateIfNeeded(); }, SQLITE_BUSY);
    writer.exec("COMMIT");
    store.migrateIfNeeded();
    EXPECT_EQ(writer.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_meetings_folder'"), "1");
}

TEST_F(StoreTest, ASymlinkCountsByItsTarget) {
    // gone.db is never created, so the link itself exists but leads nowhere.
    std::filesystem::create_symlink(folder_ / "gone.db", folder_ / "dangling.db");
    EXPECT_FALSE(kavel::DictationStore(folder_ / "dangling.db").databaseExists());

    migratedStore();
    std::filesystem::create_symlink(file(), folder_ / "link.db");
    EXPECT_TRUE(kavel::DictationStore(folder_ / "link.db").databaseExists());
}

TEST_F(StoreTest, RelativePathsNameFilesNotSQLiteOptions) {
    const auto previous = std::filesystem::current_path();
    // The names must reach the store without a folder in front, since an absolute path would never
    // look like a URI or like SQLite's in-memory name.
    std::filesystem::current_path(folder_.path());
    for (const std::string name : {"file:uri.db?mode=memory", ":memory:"}) {
        SCOPED_TRACE(name);
        kavel::DictationStore store(name);
        store.migrateIfNeeded();
        store.insertDictation("kept", 1, "", {}, {});
        // A second store has to find the row. An in-memory database would have vanished with the
        // connection that wrote it.
        EXPECT_EQ(kavel::DictationStore(name).recentDictations(5).size(), 1u);
        EXPECT_TRUE(std::filesystem::is_regular_file(folder_ / name));
    }
    // The working directory belongs to the whole process, so later tests would otherwise inherit
    // this one.
    std::filesystem::current_path(previous);
}

TEST_F(StoreTest, AFolderOrANonDatabaseFileFailsEveryOperation) {
    std::filesystem::create_directories(folder_ / "adir");
    // The file must have content: SQLite accepts an empty file as a new database, while 8192 bytes
    // without its header give SQLITE_NOTADB.
    testsupport::writeFile(folder_ / "text.db", std::string(8192, 'x'));
    const struct {
        std::filesystem::path path;
        int code;
    } cases[] = {{folder_ / "adir", SQLITE_CANTOPEN}, {folder_ / "text.db", SQLITE_NOTADB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        kavel::DictationStore store(c.path);
        // Existence says only that something is at the path, so even a directory counts. Whether
        // it can be used shows at the first operation.
        EXPECT_TRUE(store.databaseExists());
        expectKavelDBError([&] { store.migrateIfNeeded(); }, c.code);
        expectKavelDBError([&] { store.recentMeetings(5); }, c.code);
        expectKavelDBError([&] { store.meeting(1); }, c.code);
        expectKavelDBError([&] { store.updateMeetingNotes(1, "n"); }, c.code);
        expectKavelDBError([&] { store.dictationStats(); }, c.code);
        expectKavelDBError([&] { store.insertDictation("a", 1, "", {}, {}); }, c.code);
    }
    // None of the failed writes may have altered a file that isn't a database.
    EXPECT_EQ(testsupport::readFile(folder_ / "text.db"), std::string(8192, 'x'));
}

TEST_F(StoreTest, AParentThatIsAFileGivesTheFileSystemError) {
    testsupport::writeFile(folder_ / "plain", "x");
    kavel::DictationStore store(folder_ / "plain" / "sub" / "kavel.db");
    // The parent folder cannot be made beneath a regular file, so even a read fails with the
    // standard library's exception rather than a database error.
    EXPECT_THROW(store.recentDictations(1), std::filesystem::filesystem_error);
    EXPECT_FALSE(store.databaseExists());
}

TEST_F(StoreTest, NoConnectionOutlivesAnOperation) {
    auto store = migratedStore();
    store.insertDictation("one two", 1, "", {}, {});
    store.recentDictations(10);
    // With every connection closed, the last close checkpointed and removed the write-ahead log.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "kavel.db-wal"));
    EXPECT_NO_THROW(std::filesystem::rename(file(), folder_ / "moved.db"));
    // The path is looked up afresh on each call, so the store notices that its file has moved
    // away.
    EXPECT_FALSE(store.databaseExists());
}

TEST(KavelPathsTest, SupportFolderAndDatabaseUnderApplicationSupport) {
    testsupport::ScopedEnvironment environment;
    // The expected paths depend on HOME, so it is pinned here instead of using the account running
    // the tests.
    environment.set("HOME", "/home/someone");
    EXPECT_EQ(kavel::KavelPaths::defaultSupportDirectoryURL("Kavel"),
              std::filesystem::path("/home/someone/Library/Application Support/Kavel"));
    EXPECT_EQ(kavel::KavelPaths::defaultDatabaseURL("Kavel"),
              std::filesystem::path("/home/someone/Library/Application Support/Kavel/kavel.db"));
    // The result is a plain path despite the URL in the function's name: a space stays a space and
    // isn't percent-encoded.
    const auto spaced = kavel::KavelPaths::defaultSupportDirectoryURL("My Kavel");
    EXPECT_EQ(spaced.filename(), "My Kavel");
    EXPECT_EQ(spaced.parent_path(), std::filesystem::path("/home/someone/Library/Application Support"));
    EXPECT_EQ(kavel::DictationStore().databaseURL(), kavel::KavelPaths::defaultDatabaseURL("Kavel"));
}

}  // namespace
