/*
 * Runs the store's meeting and folder calls against a real SQLite file: insert, listing, partial
 * updates, filing into folders and deletion. Results are read back through the store, and a
 * RawDatabase on the same file shows the raw columns or plants triggers that make chosen
 * statements fail. Meetings refer to folders only by id, so much of the checking concerns what
 * happens to that reference when a folder or a step of its deletion goes away. Ids start at 1 in a
 * fresh file, and the tests use them as literals.
 */
#include "StoreTestSupport.h"

#include <nlohmann/json.hpp>

namespace {

using namespace kaveltest;

std::vector<std::int64_t> idsOf(const std::vector<kavel::MeetingRecord>& records) {
    std::vector<std::int64_t> ids;
    for (const auto& r : records) ids.push_back(r.id);
    return ids;
}

// Only the title varies; times are fixed and every optional is empty. Callers address the meetings
// by insertion order, the first being id 1.
void insertPlainMeeting(const kavel::DictationStore& store, const std::string& title) {
    store.insertMeeting(title, std::nullopt, utc(2026, 3, 1, 9), utc(2026, 3, 1, 10), "", "", std::nullopt,
                        std::nullopt);
}

TEST_F(StoreTest, InsertMeetingStoresEveryColumn) {
    auto store = migratedStore();
    // From 09:00:00 to 09:30:15 is 30 * 60 + 15 = 1815 seconds. The transcript has 3 words, since
    // the double space counts as one separator.
    store.insertMeeting("Planning", "evt-1", utc(2026, 3, 1, 9), utc(2026, 3, 1, 9, 30, 15), "we  plan\nthings",
                        "## Notes", "/rec/mic.wav", "/rec/sys.wav");
    const auto meeting = store.meeting(1);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(*meeting, (kavel::MeetingRecord{1, "Planning", "2026-03-01T09:00:00Z", 1815, "we  plan\nthings",
                                              "## Notes", 3, std::nullopt, "evt-1", "/rec/mic.wav", "/rec/sys.wav"}));
    RawDatabase db(file());
    EXPECT_EQ(db.scalar("SELECT end_time || '|' || source FROM meetings"), "2026-03-01T09:30:15Z|meeting");
}

TEST_F(StoreTest, MeetingEndingBeforeItsStartHasZeroDurationAndNullOptionals) {
    auto store = migratedStore();
    // One hour backwards would be -3600 seconds; the duration read back is 0 instead. The end time
    // itself is kept as given, as the raw query below shows.
    store.insertMeeting("Odd", std::nullopt, utc(2026, 3, 1, 10), utc(2026, 3, 1, 9), "a", "", std::nullopt,
                        std::nullopt);
    const auto meeting = store.meeting(1).value();
    EXPECT_EQ(meeting.durationSeconds, 0);
    EXPECT_EQ(meeting.startTime, "2026-03-01T10:00:00Z");
    EXPECT_FALSE(meeting.calendarEventID || meeting.micAudioPath || meeting.systemAudioPath || meeting.folderID);
    RawDatabase db(file());
    // quote() turns SQL NULL into the text NULL. Without it one NULL would make the whole
    // concatenation NULL, and an empty string could not be told apart from a missing value.
    EXPECT_EQ(db.scalar("SELECT end_time || '|' || quote(calendar_event_id) || quote(mic_audio_path) || "
                        "quote(system_audio_path) || quote(folder_id) FROM meetings"),
              "2026-03-01T09:00:00Z|NULLNULLNULLNULL");
    // Empty optionals must leave their keys out of the JSON altogether, not write them as null.
    const nlohmann::json j = meeting;
    for (const char* key : {"folderID", "calendarEventID", "micAudioPath", "systemAudioPath"})
        EXPECT_FALSE(j.contains(key));
}

TEST_F(StoreTest, RecentMeetingsByIdAndByFolder) {
    auto store = migratedStore();
    for (int i = 1; i <= 60; ++i) insertPlainMeeting(store, numbered("m", i));
    // Of ids 1 to 60 the newest 50 are 60 down to 11.
    const auto newest = store.recentMeetings(50);
    ASSERT_EQ(newest.size(), 50u);
    EXPECT_EQ(newest.front().id, 60);
    EXPECT_EQ(newest.back().id, 11);

    const auto work = store.createFolder("Work");
    const auto home = store.createFolder("Home");
    store.moveMeeting(3, work);
    store.moveMeeting(7, work);
    store.moveMeeting(9, home);
    // The folder filter applies before the limit: the ten newest meetings overall are 60 to 51 and
    // contain neither 7 nor 3.
    EXPECT_EQ(idsOf(store.recentMeetings(10, work)), (std::vector<std::int64_t>{7, 3}));
    EXPECT_EQ(idsOf(store.recentMeetings(1, work)), (std::vector<std::int64_t>{7}));
    EXPECT_EQ(idsOf(store.recentMeetings(10, home)), (std::vector<std::int64_t>{9}));
    // An unknown folder id gives an empty list, not an error.
    EXPECT_TRUE(store.recentMeetings(10, 999).empty());
    EXPECT_EQ(store.meeting(7)->folderID, work);

    // Passing no folder takes the meeting out of its folder.
    store.moveMeeting(7, std::nullopt);
    EXPECT_EQ(store.meeting(7)->folderID, std::nullopt);
    store.moveMeeting(8, 12345);  // the folder reference is not enforced
    EXPECT_EQ(store.meeting(8)->folderID, 12345);
    EXPECT_EQ(store.meeting(61), std::nullopt);
}

TEST_F(StoreTest, UpdatesChangeOnlyTheirColumns) {
    auto store = migratedStore();
    store.insertMeeting("Title", "evt", utc(2026, 3, 1, 9), utc(2026, 3, 1, 10), "raw words", "old", "/m", "/s");
    const auto before = store.meeting(1).value();

    // The heading at the start of the notes is what turns the derived state into the fallback; no
    // separate state is written.
    store.updateMeetingNotes(1, "## Raw Transcript\nraw words");
    auto after = store.meeting(1).value();
    EXPECT_EQ(after.formattedNotes, "## Raw Transcript\nraw words");
    EXPECT_EQ(after.notesState(), kavel::MeetingNotesState::rawTranscriptFallback);
    // Putting the old notes back and comparing whole records shows that no other field moved, the
    // word count included.
    after.formattedNotes = before.formattedNotes;
    EXPECT_EQ(after, before);

    store.updateMeetingTitle(1, "Renamed 'quoted'");
    EXPECT_EQ(store.meeting(1)->title, "Renamed 'quoted'");
    store.updateMeeting(1, "Both", "new notes");
    EXPECT_EQ(store.meeting(1)->title, "Both");
    EXPECT_EQ(store.meeting(1)->formattedNotes, "new notes");

    store.updateMeetingNotes(42, "nobody");  // no such meeting: succeeds, changes nothing
    store.updateMeeting(42, "x", "y");
    // An update of an unknown id must not create a row either, so the count stays at one.
    EXPECT_EQ(store.recentMeetings(10).size(), 1u);
}

TEST_F(StoreTest, FoldersCreateListRenameAndDelete) {
    auto store = migratedStore();
    // Folder names need not be unique; only the id identifies a folder, so renaming b leaves the
    // other "Same" alone.
    const auto a = store.createFolder("Same");
    const auto b = store.createFolder("Same");
    EXPECT_LT(a, b);
    store.renameFolder(b, "Other");
    auto folders = store.listFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].id, a);
    EXPECT_EQ(folders[0].name, "Same");
    EXPECT_EQ(folders[1].name, "Other");
    EXPECT_EQ(folders[0].createdAt.size(), 19u);  // "YYYY-MM-DD HH:MM:SS", the database's own form
    EXPECT_EQ(folders[0].createdAt[10], ' ');

    insertPlainMeeting(store, "filed");
    insertPlainMeeting(store, "elsewhere");
    store.moveMeeting(1, a);
    store.moveMeeting(2, b);
    // Deleting a folder keeps its meetings: meeting 1 loses its folder id, while meeting 2, filed
    // in b, is untouched.
    store.deleteFolder(a);
    folders = store.listFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].id, b);
    EXPECT_EQ(store.meeting(1)->folderID, std::nullopt);
    EXPECT_EQ(store.meeting(2)->folderID, b);
    store.deleteFolder(777);  // nothing to delete: no error

    store.clearMeetings();
    EXPECT_TRUE(store.recentMeetings(10).empty());
}

TEST_F(StoreTest, DeleteFolderKeepsTheFolderWhenUnfilingFails) {
    auto store = migratedStore();
    const auto folder = store.createFolder("Keep");
    insertPlainMeeting(store, "filed");
    store.moveMeeting(1, folder);
    // The trigger is planted after moveMeeting, which also updates folder_id and would be blocked
    // by it.
    RawDatabase db(file());
    db.exec(
        "CREATE TRIGGER block_unfile BEFORE UPDATE OF folder_id ON meetings "
        "BEGIN SELECT RAISE(ABORT, 'unfiling blocked'); END;");

    // deleteFolder first un-files the meetings and then removes the folder. When the first step
    // fails the second must not run, or the meeting would point to a folder that is gone.
    EXPECT_EQ(expectKavelDBError([&] { store.deleteFolder(folder); }, SQLITE_CONSTRAINT), "unfiling blocked");
    ASSERT_EQ(store.listFolders().size(), 1u);
    EXPECT_EQ(store.meeting(1)->folderID, folder);

    // With the first trigger dropped, un-filing succeeds and the failure moves to the second step,
    // so the error now carries the other message.
    db.exec(
        "DROP TRIGGER block_unfile;"
        "CREATE TRIGGER block_delete BEFORE DELETE ON meeting_folders BEGIN SELECT RAISE(ABORT, 'delete blocked'); "
        "END;");
    EXPECT_EQ(expectKavelDBError([&] { store.deleteFolder(folder); }, SQLITE_CONSTRAINT), "delete blocked");
    EXPECT_EQ(store.listFolders().size(), 1u);
}

// With statistics kept, the store's meeting and folder writes run on their connection: failures
// there leave the file as a connection of their own does, where each statement commits by itself.
TEST_F(StoreTest, FolderWritesFailAlikeWithAndWithoutKeptStatistics) {
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "statistics kept" : "no statistics");
        // Each round starts from a fresh file so that the meeting gets id 1 again. The store and
        // raw connection of the previous round were local to the loop body and are already closed.
        std::filesystem::remove(file());
        auto store = migratedStore();
        // Called for its effect, not its result: from here on the store keeps statistics, and the
        // writes below run on that connection.
        if (kept) store.dictationStats();
        const auto folder = store.createFolder("Keep");
        insertPlainMeeting(store, "filed");
        store.moveMeeting(1, folder);
        RawDatabase db(file());
        db.exec(
            "CREATE TRIGGER block_delete BEFORE DELETE ON meeting_folders BEGIN SELECT RAISE(ABORT, 'delete blocked'); "
            "END;");
        // RAISE(ABORT) undoes only the statement it interrupts. The un-filing that ran before it
        // is a separate statement and survives in both rounds.
        EXPECT_EQ(expectKavelDBError([&] { store.deleteFolder(folder); }, SQLITE_CONSTRAINT), "delete blocked");
        EXPECT_EQ(store.listFolders().size(), 1u);
        EXPECT_EQ(store.meeting(1)->folderID, std::nullopt);  // the un-filing before it stays
        db.exec("DROP TRIGGER block_delete");
        store.deleteFolder(folder);
        EXPECT_TRUE(store.listFolders().empty());
        // Nothing is left open on the connection: another writer gets in.
        db.exec("INSERT INTO meeting_folders (name) VALUES ('other')");
        EXPECT_EQ(store.listFolders().size(), 1u);
    }
}

TEST_F(StoreTest, FailedMeetingWritesReportTheDatabaseError) {
    auto store = migratedStore();
    // The meeting and the folder must exist before the triggers do: inserts are blocked
    // afterwards, and the update triggers fire only for a row that matches id 1.
    insertPlainMeeting(store, "m");
    store.createFolder("f");
    RawDatabase db(file());
    db.exec(
        "CREATE TRIGGER m_upd BEFORE UPDATE ON meetings BEGIN SELECT RAISE(ABORT, 'meeting updates blocked'); END;"
        "CREATE TRIGGER m_ins BEFORE INSERT ON meetings BEGIN SELECT RAISE(ABORT, 'meeting inserts blocked'); END;"
        "CREATE TRIGGER f_all BEFORE INSERT ON meeting_folders BEGIN SELECT RAISE(FAIL, 'folders blocked'); END;"
        "CREATE TRIGGER f_upd BEFORE UPDATE ON meeting_folders BEGIN SELECT RAISE(FAIL, 'folders blocked'); END;");
    // Each insert or update of a meeting or folder appears once. Triggers raising ABORT and FAIL
    // both surface as SQLITE_CONSTRAINT.
    const std::vector<std::function<void()>> calls = {
        [&] { insertPlainMeeting(store, "n"); },   [&] { store.updateMeeting(1, "t", "n"); },
        [&] { store.updateMeetingNotes(1, "n"); }, [&] { store.updateMeetingTitle(1, "t"); },
        [&] { store.moveMeeting(1, 1); },          [&] { store.createFolder("g"); },
        [&] { store.renameFolder(1, "g"); },
    };
    for (const auto& call : calls) expectKavelDBError(call, SQLITE_CONSTRAINT);
    EXPECT_EQ(store.meeting(1)->title, "m");
}

}  // namespace
