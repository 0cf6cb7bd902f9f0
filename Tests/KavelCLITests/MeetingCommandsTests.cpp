// `meetings list|get|update-notes` against real database files.
#include "CLIHarness.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace {

using clitest::Invocation;
namespace fs = std::filesystem;

// Runs the meeting commands as a separate process against SQLite files in a temporary directory
// and compares exit status, both output streams and, after updates, the notes left in the
// database. The fixture passes the path through KAVEL_DB_PATH, and a test creates the file at that
// path by constructing a TestDatabase, so one that doesn't sees a missing database. Failures that
// ordinary rows can't cause are set up from outside the tool: a socket that breaks during reading,
// a trigger that deletes the row, and overwritten pages. Many expected errors are compared whole,
// so a reworded message in the tool needs the same change here.
const std::string noDatabaseError =
    "Error: databaseUnavailable(message: \"No Kavel database exists at the resolved path.\", fix: \"Launch Kavel once "
    "or pass --db-path/--support-dir to point at the correct data directory.\")\n";

std::string meetingNotFound(const std::string& id) {
    return "Error: notFound(message: \"No meeting exists with id " + id +
           ".\", fix: \"Run `kavel-cli meetings list` to find a valid ID.\")\n";
}

class MeetingCommands : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory home;
    testsupport::TemporaryDirectory data;
    std::string db = (data / "kavel.db").string();

    // The path goes in by variable so that the arguments stay just the command under test. `cwd`
    // matters to the tests that pass --file a relative name.
    testsupport::ProcessResult run(std::vector<std::string> arguments, const std::string& input = "",
                                   std::optional<fs::path> cwd = std::nullopt) {
        return clitest::runCLI(home.path(), Invocation{std::move(arguments), {{"KAVEL_DB_PATH", db}}, input, cwd});
    }
};

TEST_F(MeetingCommands, ListEnvelopeRowsAndKeyOrder) {
    clitest::TestDatabase database(db);
    // Notes of nothing but white space count as missing, the same state as the NULL notes in row
    // 3.
    database.addMeeting({.id = 1, .title = "Unfiled", .formattedNotes = "  \n\t"});
    // The heading stands on the second line and in other capitals, and still marks the notes as a
    // transcript fallback. Folder 0 is a real folder id, so it must be printed and not taken for
    // none.
    database.addMeeting({.id = 2,
                         .title = "Filed",
                         .durationSeconds = 60,
                         .formattedNotes = "x\n## RAW Transcript\ny",
                         .wordCount = 7,
                         .folderID = 0});
    database.addMeeting({.id = 3,
                         .title = "Nulls",
                         .durationSeconds = std::nullopt,
                         .rawTranscript = std::nullopt,
                         .formattedNotes = std::nullopt});

    const auto json = clitest::envelope(run({"meetings", "list"}));
    EXPECT_EQ(clitest::keysOf(json), (std::vector<std::string>{"command", "data", "meta", "ok"}));
    EXPECT_EQ(json["command"], "kavel-cli meetings list");
    EXPECT_EQ(json["ok"], true);
    EXPECT_EQ(clitest::keysOf(json["meta"]),
              (std::vector<std::string>{"dbPath", "generatedAt", "schemaVersion", "warnings"}));
    EXPECT_EQ(json["meta"]["schemaVersion"], 1);
    EXPECT_EQ(json["meta"]["warnings"], nlohmann::ordered_json::array());
    // ISO 8601 UTC to the whole second: 2025-03-01T08:05:09Z.
    const std::string generatedAt = json["meta"]["generatedAt"];
    // d stands for a digit and the other characters for themselves, which works because no d
    // occurs in the format itself.
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    // Must stop the test on a mismatch, since the loop indexes both strings by the length of one.
    ASSERT_EQ(generatedAt.size(), shape.size()) << generatedAt;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool matches =
            shape[i] == 'd' ? generatedAt[i] >= '0' && generatedAt[i] <= '9' : generatedAt[i] == shape[i];
        EXPECT_TRUE(matches) << generatedAt;
    }

    const auto& rows = json["data"];
    // The rows share one start time and come out highest id first, so rows[0] is 3 and rows[2] is
    // 1.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["id"], 3);
    // A NULL duration is printed as 0 and keeps its key, while a NULL folder drops folderID, as
    // rows[2] shows.
    EXPECT_EQ(rows[0]["durationSeconds"], 0);
    EXPECT_EQ(rows[0]["notesState"], "missing");
    EXPECT_EQ(clitest::keysOf(rows[1]), (std::vector<std::string>{"durationSeconds", "folderID", "id", "notesState",
                                                                  "startTime", "title", "wordCount"}));
    EXPECT_EQ(rows[1]["folderID"], 0);
    EXPECT_EQ(rows[1]["durationSeconds"], 60.0);
    EXPECT_EQ(rows[1]["wordCount"], 7);
    EXPECT_EQ(rows[1]["startTime"], "2026-03-01T09:00:00Z");
    EXPECT_EQ(rows[1]["notesState"], "raw_transcript_fallback");
    EXPECT_EQ(clitest::keysOf(rows[2]),
              (std::vector<std::string>{"durationSeconds", "id", "notesState", "startTime", "title", "wordCount"}));
    EXPECT_EQ(rows[2]["notesState"], "missing");
    EXPECT_EQ(rows[2]["durationSeconds"], 1800.5);
}

TEST_F(MeetingCommands, ListLimitAndFolder) {
    clitest::TestDatabase database(db);
    for (int id = 1; id <= 12; ++id) {
        // Even ids go to folder 5, which gives it six rows: 2, 4, 6, 8, 10 and 12.
        database.addMeeting({.id = id, .folderID = id % 2 == 0 ? std::optional<std::int64_t>(5) : std::nullopt});
    }
    const auto defaults = clitest::envelope(run({"meetings", "list"}));
    ASSERT_EQ(defaults["data"].size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(defaults["data"][i]["id"], 12 - i);

    const auto three = clitest::envelope(run({"meetings", "list", "--limit", "3"}));
    ASSERT_EQ(three["data"].size(), 3u);
    EXPECT_EQ(three["data"][2]["id"], 10);

    // The folder filter has to come before the limit. The result is 12, 10, 8, 6; taking the
    // newest four first would leave only 12 and 10.
    const auto folder = clitest::envelope(run({"meetings", "list", "--folder-id", "5", "--limit", "4"}));
    ASSERT_EQ(folder["data"].size(), 4u);
    for (const auto& row : folder["data"]) EXPECT_EQ(row["folderID"], 5);
    EXPECT_EQ(folder["data"][0]["id"], 12);

    const auto empty = clitest::envelope(run({"meetings", "list", "--folder-id", "99"}));
    EXPECT_EQ(empty["data"], nlohmann::ordered_json::array());
    EXPECT_EQ(empty["meta"]["warnings"], nlohmann::ordered_json::array());
}

TEST_F(MeetingCommands, MissingDatabaseIsAWarningForListAndAnErrorOtherwise) {
    const auto list = clitest::envelope(run({"meetings", "list"}));
    EXPECT_EQ(list["data"], nlohmann::ordered_json::array());
    EXPECT_EQ(list["meta"]["warnings"],
              nlohmann::ordered_json::array({"No Kavel database exists at the resolved path."}));
    EXPECT_FALSE(fs::exists(db)) << "listing must not create the database";

    // get and update-notes need an existing row, so here a missing database is an error. The input
    // holds real text, so that update-notes can't fail for empty notes instead.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"meetings", "get", "1"},
                                                                       {"meetings", "update-notes", "1", "--stdin"}}) {
        const auto result = run(arguments, "notes");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, noDatabaseError);
    }
    // The limit is checked before the database is looked at.
    const auto zero = run({"meetings", "list", "--limit", "0"});
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(zero.standardOutput, "");
    EXPECT_NE(zero.standardError.find("--limit must be greater than zero."), std::string::npos);
    EXPECT_FALSE(fs::exists(db));
}

TEST_F(MeetingCommands, GetPrintsTheWholeMeeting) {
    clitest::TestDatabase database(db);
    database.addMeeting({.id = 7,
                         .title = "Design \"review\" / Q3",
                         .rawTranscript = "Speaker 1: hi\nSpeaker 2: ✓",
                         .formattedNotes = "## Notes\n- a",
                         .wordCount = 5,
                         .folderID = 2,
                         .calendarEventID = "evt-1",
                         .micAudioPath = "/audio/mic.wav",
                         .systemAudioPath = "/audio/system.wav"});
    // Row 7 sets the optional fields that this row leaves at none. Together they show that four
    // keys are printed only when they have a value: calendarEventID, folderID, micAudioPath and
    // systemAudioPath.
    database.addMeeting({.id = 8});

    const auto full = clitest::envelope(run({"meetings", "get", "7"}));
    EXPECT_EQ(full["command"], "kavel-cli meetings get");
    EXPECT_EQ(clitest::keysOf(full["data"]),
              (std::vector<std::string>{"calendarEventID", "durationSeconds", "folderID", "formattedNotes", "id",
                                        "micAudioPath", "notesState", "rawTranscript", "startTime", "systemAudioPath",
                                        "title", "wordCount"}));
    EXPECT_EQ(full["data"]["title"], "Design \"review\" / Q3");
    EXPECT_EQ(full["data"]["rawTranscript"], "Speaker 1: hi\nSpeaker 2: ✓");
    EXPECT_EQ(full["data"]["notesState"], "structured_notes");
    EXPECT_EQ(full["data"]["calendarEventID"], "evt-1");
    EXPECT_EQ(full["data"]["systemAudioPath"], "/audio/system.wav");

    const auto bare = clitest::envelope(run({"meetings", "get", "8"}));
    EXPECT_EQ(clitest::keysOf(bare["data"]),
              (std::vector<std::string>{"durationSeconds", "formattedNotes", "id", "notesState", "rawTranscript",
                                        "startTime", "title", "wordCount"}));

    const auto missing = run({"meetings", "get", "9"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.standardOutput, "");
    EXPECT_EQ(missing.standardError, meetingNotFound("9"));
}

TEST_F(MeetingCommands, UpdateNotesFromStdinStoresTheTextAsRead) {
    clitest::TestDatabase database(db);
    database.addMeeting({.id = 4, .title = "Keep me", .rawTranscript = "transcript stays", .wordCount = 2});
    // The outer line feeds must survive: trimming may decide whether notes are empty, but not what
    // is stored.
    const std::string notes = "\n## Decisions\n- ship it\n";
    const auto json = clitest::envelope(run({"meetings", "update-notes", "4", "--stdin"}, notes));
    EXPECT_EQ(json["command"], "kavel-cli meetings update-notes");
    EXPECT_EQ(json["data"]["formattedNotes"], notes);
    EXPECT_EQ(json["data"]["notesState"], "structured_notes");
    EXPECT_EQ(json["data"]["title"], "Keep me");
    EXPECT_EQ(json["data"]["rawTranscript"], "transcript stays");
    EXPECT_EQ(database.storedNotes(4), notes);

    const auto fallback = clitest::envelope(run({"meetings", "update-notes", "4", "--stdin"}, "## Raw Transcript\nhi"));
    EXPECT_EQ(fallback["data"]["notesState"], "raw_transcript_fallback");
}

TEST_F(MeetingCommands, InvalidUTF8FromStdinIsRepairedButRefusedFromAFile) {
    clitest::TestDatabase database(db);
    database.addMeeting({.id = 1});
    // Two valid sequences (C3 A9 and F0 9F 98 80) surround two faults: a lone FF, and E2 82, the
    // first two bytes of a three-byte character. Each fault becomes one U+FFFD (EF BF BD), so the
    // cut sequence gives one replacement and not two.
    const std::string bytes = "caf\xC3\xA9 \xFF ok \xE2\x82 end \xF0\x9F\x98\x80";
    const std::string repaired = "caf\xC3\xA9 \xEF\xBF\xBD ok \xEF\xBF\xBD end \xF0\x9F\x98\x80";
    const auto json = clitest::envelope(run({"meetings", "update-notes", "1", "--stdin"}, bytes));
    EXPECT_EQ(json["data"]["formattedNotes"], repaired);
    EXPECT_EQ(database.storedNotes(1), repaired);

    testsupport::writeFile(data / "bad.md", bytes);
    // The same bytes from a file are an error, and the message gives the full path though the
    // argument was relative to the working directory.
    const auto result = run({"meetings", "update-notes", "1", "--file", "bad.md"}, "", data.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "Error: The file \"" + (data / "bad.md").string() +
                                        "\" couldn't be read because it is not valid UTF-8 text.\n");
    // Still the text from the first command, so the refused file changed nothing.
    EXPECT_EQ(database.storedNotes(1), repaired);
}

TEST_F(MeetingCommands, UpdateNotesFromAFile) {
    clitest::TestDatabase database(db);
    database.addMeeting({.id = 2});
    testsupport::writeFile(data / "notes/new.md", "# New\n\nbody ✓\n");
    const auto relative =
        clitest::envelope(run({"meetings", "update-notes", "2", "--file", "notes/new.md"}, "", data.path()));
    EXPECT_EQ(relative["data"]["formattedNotes"], "# New\n\nbody ✓\n");

    testsupport::writeFile(data / "second.md", "second");
    const auto absolute =
        clitest::envelope(run({"meetings", "update-notes", "2", "--file=" + (data / "second.md").string()}));
    EXPECT_EQ(database.storedNotes(2), "second");
    EXPECT_EQ(absolute["data"]["formattedNotes"], "second");

    const auto missing = run({"meetings", "update-notes", "2", "--file", "nope.md"}, "", data.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.standardOutput, "");
    EXPECT_EQ(missing.standardError,
              "Error: The file \"" + (data / "nope.md").string() + "\" couldn't be read: No such file or directory.\n");

    // A folder exists, so it fails differently from a missing name. Only the system's reason is
    // checked here, not the whole message.
    const auto folder = run({"meetings", "update-notes", "2", "--file", data.path().string()});
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.standardError.find("Is a directory"), std::string::npos) << folder.standardError;
    EXPECT_EQ(database.storedNotes(2), "second");
}

TEST_F(MeetingCommands, UpdateNotesRefusals) {
    clitest::TestDatabase database(db);
    database.addMeeting({.id = 1, .formattedNotes = "original"});
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string standardError;
    };
    const std::string empty =
        "Error: invalidInput(message: \"Meeting notes cannot be empty.\", fix: \"Provide a non-empty markdown or plain "
        "text notes body.\")\n";
    // The third input is a no-break space, a line separator and an ideographic space, so blank is
    // judged by Unicode and not by ASCII alone. The last case names a file that doesn't exist and
    // still expects notFound: the meeting is looked up before the file is read.
    const std::vector<Case> cases = {
        {{"meetings", "update-notes", "1", "--stdin"}, " \t\n\r\n  ", empty},
        {{"meetings", "update-notes", "1", "--stdin"}, "", empty},
        {{"meetings", "update-notes", "1", "--stdin"}, "\xC2\xA0\xE2\x80\xA8\xE3\x80\x80", empty},
        {{"meetings", "update-notes", "999", "--stdin"}, "new notes", meetingNotFound("999")},
        {{"meetings", "update-notes", "999", "--file", "/nonexistent/notes.md"}, "", meetingNotFound("999")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[2] + " " + c.arguments[3]);
        const auto result = run(c.arguments, c.input);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, c.standardError);
        // Checked for id 999 too, so an update that ignored its id would be caught.
        EXPECT_EQ(database.storedNotes(1), "original");
    }
}

TEST_F(MeetingCommands, StandardInputThatFailsPartWayStoresNothing) {
    clitest::TestDatabase database(db);
    database.addMeeting({.id = 1, .formattedNotes = "original"});
    // A socket for standard input whose peer closes with data of its own left unread: the tool
    // reads the notes sent, then the next read fails (ECONNRESET).
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const int input = ends[1];
    const int peer = ends[0];
    // This byte goes from the tool's end to the peer and is left unread. Without it the close
    // would look like a normal end of input, and the tool would take the half note as complete.
    ASSERT_EQ(::write(input, "x", 1), 1);
    const std::string half = "## Decisions\n- ship";
    // Queued before the close so the tool can still read it. These 19 bytes would pass as valid
    // notes if the failed read after them were ignored.
    ASSERT_EQ(::write(peer, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    ::close(peer);
    // The descriptor takes the place of the empty input string. The peer is already closed, so the
    // result doesn't depend on timing.
    const auto result = clitest::runCLI(
        home.path(), Invocation{{"meetings", "update-notes", "1", "--stdin"}, {{"KAVEL_DB_PATH", db}}, "", {}, input});
    ::close(input);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError,
              "Error: invalidInput(message: \"Standard input couldn't be read: Connection reset by peer.\", fix: "
              "\"Send the whole notes body on standard input again, or use --file <path>.\")\n");
    EXPECT_EQ(database.storedNotes(1), "original");
}

// Written, but gone when read back (another program deleted it in between): the run fails.
TEST_F(MeetingCommands, UpdateNotesReportsAMeetingThatVanishedAfterTheWrite) {
    clitest::TestDatabase database(db);
    database.addMeeting({.id = 5});
    // The trigger fires within the tool's own update, so the row is gone before the tool can read
    // it back, with no second process to time.
    database.execute(
        "CREATE TRIGGER vanish AFTER UPDATE OF formatted_notes ON meetings BEGIN DELETE FROM meetings WHERE id = "
        "NEW.id; END");
    const auto result = run({"meetings", "update-notes", "5", "--stdin"}, "new notes");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError,
              "Error: databaseError(message: \"The meeting was updated but could not be reloaded.\")\n");
}

// The database library reports a failing row step as a "KavelDB" error; the tool must fail with
// it instead of printing a shortened list or claiming the row does not exist.
TEST_F(MeetingCommands, RowStepFailureIsAnError) {
    clitest::TestDatabase database(db);
    // hex(zeroblob(1500)) is 3000 zeros, turned into a letter that varies by row. At about 3000
    // bytes each, roughly one row fits a 4096-byte page, so the 300 rows fill far more than the
    // six pages spoiled below.
    database.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO meetings (id, title, start_time, raw_transcript, formatted_notes) "
        "SELECT i, 'm', '2026-03-01T09:00:00Z', replace(hex(zeroblob(1500)), '0', char(97 + i % 26)), '' FROM n");
    // Rows still in the write-ahead log would be read from there, and the damage to the main file
    // could go unnoticed.
    ASSERT_FALSE(fs::exists(db + "-wal") && fs::file_size(db + "-wal") > 0);
    {
        // Overwrite the last pages (the newest rows) with bytes that no b-tree page can hold.
        const auto size = fs::file_size(db);
        // Opening for both reading and writing keeps the old content; writing alone would truncate
        // the file. The block ends before the tool runs, so the bytes are flushed and the file
        // closed by then.
        std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size - 6 * 4096));
        const std::string garbage(6 * 4096, '\xFF');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    // Both commands reach the newest rows: list takes the highest ids first, and 300 is the last
    // one inserted.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"meetings", "list"}, {"meetings", "get", "300"}}) {
        SCOPED_TRACE(arguments[1]);
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.standardOutput, "");
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(result.standardError.rfind("Error: ", 0), 0u);
        EXPECT_NE(result.standardError.find("malformed"), std::string::npos) << result.standardError;
    }
}

TEST_F(MeetingCommands, DatabasePathNamingAFolderFailsWithTheStoreMessage) {
    // Something exists at the path, so this isn't the missing-database case with its warning: the
    // open itself fails, and list reports that as an error.
    fs::create_directories(db);
    const auto result = run({"meetings", "list"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "Error: unable to open database file\n");
}

}  // namespace
