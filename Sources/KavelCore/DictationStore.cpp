#include "KavelCore/DictationStore.h"

#include "KavelCore/KavelPaths.h"
#include "KavelCore/SQLiteConnection.h"

#include <system_error>

namespace kavel {

namespace {

constexpr const char* schemaBatch = R"(CREATE TABLE IF NOT EXISTS dictations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp TEXT NOT NULL,
    duration_seconds REAL,
    raw_text TEXT,
    app_context TEXT,
    word_count INTEGER NOT NULL DEFAULT 0,
    source TEXT NOT NULL DEFAULT 'dictation',
    started_at TEXT,
    ended_at TEXT,
    created_at TEXT DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_dictations_timestamp ON dictations(timestamp DESC);
CREATE TABLE IF NOT EXISTS meetings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    calendar_event_id TEXT,
    start_time TEXT NOT NULL,
    end_time TEXT,
    duration_seconds REAL,
    raw_transcript TEXT,
    formatted_notes TEXT,
    mic_audio_path TEXT,
    system_audio_path TEXT,
    word_count INTEGER NOT NULL DEFAULT 0,
    source TEXT NOT NULL DEFAULT 'meeting',
    created_at TEXT DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_meetings_start_time ON meetings(start_time DESC);)";

constexpr const char* foldersTable = R"(CREATE TABLE IF NOT EXISTS meeting_folders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT DEFAULT (datetime('now'))
))";

}  // namespace

DictationStore::DictationStore() : DictationStore(KavelPaths::defaultDatabaseURL("Kavel")) {}

DictationStore::DictationStore(std::filesystem::path databaseURL, DictationStoreConfig config)
    : databaseURL_(std::move(databaseURL)), config_(config), statisticsMemory_(makeStatisticsMemory()) {}

bool DictationStore::databaseExists() const {
    // A symlink counts by what it points at: a dangling one is no database, and opening through
    // it would create an empty file at its target.
    std::error_code error;
    return std::filesystem::exists(databaseURL_, error) && !error;
}

void DictationStore::migrateIfNeeded() const {
    detail::Connection connection(databaseURL_, config_.busyTimeout);
    connection.execute(schemaBatch);
    connection.execute(foldersTable);

    // Files made before folders existed lack meetings.folder_id. Ask the schema instead of running
    // the ALTER blindly, so that a real ALTER failure (busy, read-only, full disk) is reported.
    bool hasFolderColumn = false;
    {
        auto probe = connection.prepare("SELECT 1 FROM pragma_table_info('meetings') WHERE name = ?");
        probe.bindText(1, "folder_id");
        hasFolderColumn = probe.step();
    }
    if (!hasFolderColumn) {
        connection.execute("ALTER TABLE meetings ADD COLUMN folder_id INTEGER REFERENCES meeting_folders(id)");
    }
    connection.execute("CREATE INDEX IF NOT EXISTS idx_meetings_folder ON meetings(folder_id)");
}

}  // namespace kavel
