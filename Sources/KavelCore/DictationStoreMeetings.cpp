// DictationStore: the operations on tables `meetings` and `meeting_folders`.
#include "KavelCore/DictationStore.h"

#include "KavelCore/SQLiteConnection.h"
#include "Platform/Core/DateFormat.h"

#include <chrono>

namespace kavel {

namespace {

// Shared by recentMeetings and meeting, which append their own clauses. Each clause starts with a
// line break, which also separates it from the table name. meetingFromRow reads these columns by
// position, so the order here and the numbers there must change together.
constexpr const char* meetingColumns =
    "SELECT id, title, start_time, duration_seconds, raw_transcript, formatted_notes, word_count, folder_id, "
    "calendar_event_id, mic_audio_path, system_audio_path\nFROM meetings";

MeetingRecord meetingFromRow(const detail::Statement& row) {
    MeetingRecord record;
    record.id = row.columnInt64(0);
    record.title = row.columnText(1);
    record.startTime = row.columnText(2);
    record.durationSeconds = row.columnDouble(3);
    record.rawTranscript = row.columnText(4);
    record.formattedNotes = row.columnText(5);
    record.wordCount = row.columnInt32(6);
    // A meeting outside any folder has NULL here, as deleteFolder and moveMeeting write it, so the
    // field must be able to hold no value.
    record.folderID = row.columnOptionalInt64(7);
    record.calendarEventID = row.columnOptionalText(8);
    record.micAudioPath = row.columnOptionalText(9);
    record.systemAudioPath = row.columnOptionalText(10);
    return record;
}

}  // namespace

void DictationStore::insertMeeting(const std::string& title, const std::optional<std::string>& calendarEventID,
                                   Moment startTime, Moment endTime, const std::string& rawTranscript,
                                   const std::string& formattedNotes, const std::optional<std::string>& micAudioPath,
                                   const std::optional<std::string>& systemAudioPath) const {
    // Only the transcript is counted, not the title or notes, so the later updates of those two
    // have no word count to adjust. As with dictations, the range check throws before the database
    // is touched.
    const std::int64_t words = countWords(rawTranscript);
    detail::requireInt32(words, "word count");
    const std::string startText = platform::formatISO8601(startTime);
    const std::string endText = platform::formatISO8601(endTime);
    const double elapsed = std::chrono::duration<double>(endTime - startTime).count();
    // A meeting from 10:00:00 to 10:45:30 gets 2730 seconds; one whose end lies before its start
    // gets 0, though both moments are still stored as passed. This keeps negative durations out of
    // the sum that meetingStats divides by.
    const double duration = elapsed > 0 ? elapsed : 0;

    writeBesideDictations([&](detail::Connection& connection) {
        // The column list has no folder_id, so filing a new meeting takes a separate moveMeeting
        // call. The ten bind numbers below follow this list; source is a literal and takes no
        // parameter.
        auto insert = connection.prepare(
            "INSERT INTO meetings\n"
            "(title, calendar_event_id, start_time, end_time, duration_seconds, raw_transcript, formatted_notes, "
            "mic_audio_path, system_audio_path, word_count, source)\n"
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'meeting')");
        insert.bindText(1, title);
        insert.bindOptionalText(2, calendarEventID);
        insert.bindText(3, startText);
        insert.bindText(4, endText);
        insert.bindDouble(5, duration);
        insert.bindText(6, rawTranscript);
        insert.bindText(7, formattedNotes);
        insert.bindOptionalText(8, micAudioPath);
        insert.bindOptionalText(9, systemAudioPath);
        insert.bindInt32(10, words);
        insert.run();
    });
}

std::vector<MeetingRecord> DictationStore::recentMeetings(std::int64_t limit,
                                                          std::optional<std::int64_t> folderID) const {
    detail::requireInt32(limit, "limit");
    std::string sql = meetingColumns;
    // An absent folderID means all meetings, not just the unfiled ones. With an id, unfiled
    // meetings stay out, because NULL = ? is never true in SQL.
    if (folderID) sql += "\nWHERE folder_id = ?";
    sql += "\nORDER BY id DESC\nLIMIT ?";

    detail::Connection connection(databaseURL_, config_.busyTimeout);
    auto query = connection.prepare(sql);
    // With a folder the limit is parameter 2, without one it is parameter 1. A negative limit
    // passes the range check and means no limit to SQLite.
    int index = 1;
    if (folderID) query.bindInt64(index++, *folderID);
    query.bindInt32(index, limit);

    std::vector<MeetingRecord> records;
    while (query.step()) records.push_back(meetingFromRow(query));
    return records;
}

std::optional<MeetingRecord> DictationStore::meeting(std::int64_t id) const {
    detail::Connection connection(databaseURL_, config_.busyTimeout);
    auto query = connection.prepare(std::string(meetingColumns) + "\nWHERE id = ?\nLIMIT 1");
    query.bindInt64(1, id);
    if (!query.step()) return std::nullopt;
    return meetingFromRow(query);
}

// Title and notes change in one statement, so a failure cannot leave one updated without the
// other. updateMeetingNotes and updateMeetingTitle each leave the other column as it is, so a
// caller holding an old copy of it does not overwrite it.
void DictationStore::updateMeeting(std::int64_t id, const std::string& title, const std::string& formattedNotes) const {
    writeBesideDictations([&](detail::Connection& connection) {
        auto update = connection.prepare("UPDATE meetings SET title = ?, formatted_notes = ? WHERE id = ?");
        update.bindText(1, title);
        update.bindText(2, formattedNotes);
        update.bindInt64(3, id);
        update.run();
    });
}

void DictationStore::updateMeetingNotes(std::int64_t id, const std::string& formattedNotes) const {
    writeBesideDictations([&](detail::Connection& connection) {
        auto update = connection.prepare("UPDATE meetings SET formatted_notes = ? WHERE id = ?");
        update.bindText(1, formattedNotes);
        update.bindInt64(2, id);
        update.run();
    });
}

void DictationStore::updateMeetingTitle(std::int64_t id, const std::string& title) const {
    writeBesideDictations([&](detail::Connection& connection) {
        auto update = connection.prepare("UPDATE meetings SET title = ? WHERE id = ?");
        update.bindText(1, title);
        update.bindInt64(2, id);
        update.run();
    });
}

void DictationStore::clearMeetings() const {
    // Only meeting rows go; the folders stay and are simply empty afterwards.
    writeBesideDictations([&](detail::Connection& connection) { connection.execute("DELETE FROM meetings"); });
}

std::int64_t DictationStore::createFolder(const std::string& name) const {
    std::int64_t id = 0;
    writeBesideDictations([&](detail::Connection& connection) {
        auto insert = connection.prepare("INSERT INTO meeting_folders (name) VALUES (?)");
        insert.bindText(1, name);
        insert.run();
        // SQLite keeps the last inserted row id per connection, so it must be read inside the
        // callback, on the connection that ran the INSERT. On the kept connection the store's
        // mutex is still held here, so no other insert of this store can come between.
        id = connection.lastInsertRowID();
    });
    // Reached only when the write went through: a failed insert or commit throws out of
    // writeBesideDictations, so the caller never receives the initial 0 in place of an id.
    return id;
}

void DictationStore::renameFolder(std::int64_t id, const std::string& name) const {
    writeBesideDictations([&](detail::Connection& connection) {
        auto update = connection.prepare("UPDATE meeting_folders SET name = ? WHERE id = ?");
        update.bindText(1, name);
        update.bindInt64(2, id);
        update.run();
    });
}

void DictationStore::deleteFolder(std::int64_t id) const {
    writeBesideDictations([&](detail::Connection& connection) {
        {
            // Un-file first; if that fails the folder stays, so no meeting points at a deleted folder.
            auto unfile = connection.prepare("UPDATE meetings SET folder_id = NULL WHERE folder_id = ?");
            // The same id is bound in both statements: here it selects the meetings filed in the
            // folder, below the folder row itself. An empty folder matches no meeting, and the
            // delete still runs.
            unfile.bindInt64(1, id);
            unfile.run();
        }
        auto remove = connection.prepare("DELETE FROM meeting_folders WHERE id = ?");
        remove.bindInt64(1, id);
        remove.run();
    });
}

std::vector<MeetingFolder> DictationStore::listFolders() const {
    detail::Connection connection(databaseURL_, config_.busyTimeout);
    // Folders with equal sort_order fall back to id, which keeps the order stable. createFolder
    // sets only the name, so sort_order and created_at come from the table's own defaults.
    auto query = connection.prepare("SELECT id, name, created_at FROM meeting_folders ORDER BY sort_order ASC, id ASC");
    std::vector<MeetingFolder> folders;
    while (query.step())
        folders.push_back(MeetingFolder{query.columnInt64(0), query.columnText(1), query.columnText(2)});
    return folders;
}

void DictationStore::moveMeeting(std::int64_t id, std::optional<std::int64_t> folderID) const {
    writeBesideDictations([&](detail::Connection& connection) {
        auto update = connection.prepare("UPDATE meetings SET folder_id = ? WHERE id = ?");
        // An absent folderID is bound as NULL, the same unfiled state that deleteFolder leaves
        // behind. The folder's existence is not looked up first, so a caller should pass an id
        // from createFolder or listFolders.
        update.bindOptionalInt64(1, folderID);
        update.bindInt64(2, id);
        update.run();
    });
}

}  // namespace kavel
