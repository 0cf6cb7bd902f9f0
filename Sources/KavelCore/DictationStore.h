#pragma once
// The SQLite database shared by the desktop app and the command-line tool (kavel.db).
//   kavel::DictationStore store(path);                 // opens nothing
//   store.migrateIfNeeded();                           // app start only; the CLI never migrates
//   auto meetings = store.recentMeetings(50);          // newest first
//   if (auto m = store.meeting(7)) store.updateMeetingNotes(7, "...");
// Every operation opens its own connection (creating the parent folder if missing; WAL journal
// with synchronous=NORMAL; busy timeout), does its work with bound parameters only, and closes
// the connection before it returns; the writes made while statistics are kept are the exception
// (see below). Database failures throw a "KavelDB" platform::DomainError (KavelDBError.h): open,
// prepare and step failures alike, so a list is never silently cut short and a lookup failure is
// never "no record". A failed parent-folder creation throws std::filesystem::filesystem_error.
// Counts, limits and offsets outside the 32-bit signed range are rejected with a "KavelDB" error
// (code 25, SQLITE_RANGE) before the database is touched.
// A program that calls the store often keeps a DatabaseHold (DatabaseHold.h) open beside it.
// Thread-safety: any number of threads and processes may call at once. The one state it keeps is
// the last statistics, with an idle connection (opened by the first dictationStats()) whose change
// counter tells when to read them again; its copies share it, under a mutex. While those
// statistics are current, the store's own dictation inserts and deletes run on that connection
// and are added to them, so the next statistics need no read of the table. While they are kept,
// its meeting and folder writes run there too: they cannot change them, and a commit on that
// connection does not count as a change.
#include "KavelCore/DictationRecord.h"
#include "KavelCore/DictationStats.h"
#include "KavelCore/MeetingFolder.h"
#include "KavelCore/MeetingRecord.h"
#include "KavelCore/MeetingStats.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavel {

namespace detail {
class Connection;
}

struct DictationStoreConfig {
    /// How long a connection waits for another connection's (or program's) write lock before a
    /// call fails with code 5 (busy).
    std::chrono::milliseconds busyTimeout{5000};
};

class DictationStore {
public:
    using Moment = std::chrono::system_clock::time_point;

    /// The default file: KavelPaths::defaultDatabaseURL("Kavel").
    DictationStore();
    explicit DictationStore(std::filesystem::path databaseURL, DictationStoreConfig config = {});

    const std::filesystem::path& databaseURL() const { return databaseURL_; }
    std::chrono::milliseconds busyTimeout() const { return config_.busyTimeout; }
    std::filesystem::path databasePath() const { return databaseURL_; }
    std::filesystem::path resolvedDatabaseURL() const { return databaseURL_; }
    /// True when a file or folder exists at the path (a symlink counts by its target). Opens nothing, never throws.
    bool databaseExists() const;

    /// Creates the tables and indexes, and adds meetings.folder_id to older files. Safe on every start.
    void migrateIfNeeded() const;

    // Dictations -------------------------------------------------------------------------------
    /// Words of `text`: pieces between runs of Unicode White_Space, by grapheme cluster.
    static std::int64_t countWords(std::string_view text);

    /// Stores one dictation; its `timestamp` is `endedAt` in the UTC "…Z" form.
    void insertDictation(const std::string& text, double durationSeconds, const std::string& appContext,
                         Moment startedAt, Moment endedAt) const;
    /// Newest (highest id) first; bounds compare as text against `timestamp`, both inclusive.
    /// A negative limit means no limit (SQLite's LIMIT rule).
    std::vector<DictationRecord> recentDictations(std::int64_t limit, std::int64_t offset = 0,
                                                  const std::optional<std::string>& fromDate = std::nullopt,
                                                  const std::optional<std::string>& toDate = std::nullopt) const;
    /// The row, or nothing when no row has this id.
    std::optional<DictationRecord> dictation(std::int64_t id) const;
    void deleteDictation(std::int64_t id) const;
    void clearDictations() const;

    // Meetings ---------------------------------------------------------------------------------
    /// Stores one meeting; duration = end - start in seconds (0 when not positive); word count of the transcript.
    void insertMeeting(const std::string& title, const std::optional<std::string>& calendarEventID, Moment startTime,
                       Moment endTime, const std::string& rawTranscript, const std::string& formattedNotes,
                       const std::optional<std::string>& micAudioPath,
                       const std::optional<std::string>& systemAudioPath) const;
    /// Newest (highest id) first, at most `limit`; with a folder id only the meetings filed in it.
    std::vector<MeetingRecord> recentMeetings(std::int64_t limit,
                                              std::optional<std::int64_t> folderID = std::nullopt) const;
    /// The row, or nothing when no row has this id.
    std::optional<MeetingRecord> meeting(std::int64_t id) const;
    // Updates of an id that does not exist succeed and change nothing.
    void updateMeeting(std::int64_t id, const std::string& title, const std::string& formattedNotes) const;
    /// Changes only formatted_notes. Posts no notification (the caller does).
    void updateMeetingNotes(std::int64_t id, const std::string& formattedNotes) const;
    void updateMeetingTitle(std::int64_t id, const std::string& title) const;
    /// Deletes every meeting row; audio files are left alone.
    void clearMeetings() const;

    // Folders ----------------------------------------------------------------------------------
    /// Returns the new folder's id.
    std::int64_t createFolder(const std::string& name) const;
    void renameFolder(std::int64_t id, const std::string& name) const;
    /// Takes the folder's meetings out of it, then deletes the folder; if un-filing fails the
    /// folder is kept and the error thrown.
    void deleteFolder(std::int64_t id) const;
    /// In creation order.
    std::vector<MeetingFolder> listFolders() const;
    /// Files the meeting in `folderID` (not checked), or takes it out of any folder when absent.
    void moveMeeting(std::int64_t id, std::optional<std::int64_t> folderID) const;

    // Statistics -------------------------------------------------------------------------------
    /// Totals, averages and day streaks; a streak day is the local calendar day (TZ) of a dictation.
    DictationStats dictationStats() const;
    MeetingStats meetingStats() const;

private:
    struct StatisticsMemory;
    static std::shared_ptr<StatisticsMemory> makeStatisticsMemory();

    /// What one of the store's own writes did to the dictation totals.
    struct DictationsChange {
        std::int64_t sessions = 0;
        std::int64_t words = 0;
        double durationSeconds = 0;
        std::optional<std::string> addedDay;    // the added row's date(timestamp, 'localtime')
        std::optional<std::string> removedDay;  // the removed row's date(timestamp, 'localtime')
        bool cleared = false;                   // every row is gone
        bool followable = true;                 // false: the totals cannot follow, read them again
    };
    /// Runs `write` on a connection to the file: while the last statistics are current, on their
    /// own connection inside one transaction, and then adds the change it reports to them.
    void writeDictations(const std::function<DictationsChange(detail::Connection&)>& write) const;
    /// Runs a write that leaves the dictations alone (meetings, folders): while the last
    /// statistics are kept, on their own connection, so its commit does not make them stale.
    void writeBesideDictations(const std::function<void(detail::Connection&)>& write) const;

    std::filesystem::path databaseURL_;
    DictationStoreConfig config_;
    std::shared_ptr<StatisticsMemory> statisticsMemory_;
};

}  // namespace kavel
