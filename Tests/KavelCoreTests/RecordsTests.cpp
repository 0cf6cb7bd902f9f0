/*
 * Checks the plain data types of the store without a database: the state derived from a meeting's
 * notes, the JSON form of records and statistics, and word counting. JSON checks go both ways,
 * comparing the written form with literal text and decoding it back to an equal value. Tables of
 * cases drive the text rules, so a new rule mostly needs a new row. Key names, key order and the
 * raw state strings are spelled out here, and renaming a field or state in the JSON breaks these
 * tests.
 */
#include "KavelCore/DictationRecord.h"
#include "KavelCore/DictationStats.h"
#include "KavelCore/DictationStore.h"
#include "KavelCore/MeetingFolder.h"
#include "KavelCore/MeetingRecord.h"
#include "KavelCore/MeetingStats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using kavel::MeetingNotesState;

// The other fields keep their defaults, so the state can come from the notes alone.
kavel::MeetingRecord meetingWithNotes(const std::string& notes) {
    kavel::MeetingRecord record;
    record.formattedNotes = notes;
    return record;
}

TEST(MeetingNotesStateTest, DerivedFromTheNotes) {
    // Notes of nothing but white space, Unicode kinds included, count as missing. The "## raw
    // transcript" marker is found anywhere and in any case, even inside "transcripts", but it
    // needs the space after the hashes: "##Raw Transcript" is ordinary notes.
    const struct {
        const char* notes;
        MeetingNotesState expected;
    } cases[] = {
        {"", MeetingNotesState::missing},
        {" \t\n\r\n  ", MeetingNotesState::missing},
        {"\u00a0\u2028\u3000", MeetingNotesState::missing},  // no-break, line separator, ideographic space
        {"## Raw Transcript\nhello", MeetingNotesState::rawTranscriptFallback},
        {"Summary first ## raw transcripts follow", MeetingNotesState::rawTranscriptFallback},
        {"  \n## RAW TRANSCRIPT", MeetingNotesState::rawTranscriptFallback},
        {"##Raw Transcript\nhello", MeetingNotesState::structuredNotes},
        {"# Summary\n- decided things", MeetingNotesState::structuredNotes},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(meetingWithNotes(c.notes).notesState(), c.expected) << '"' << c.notes << '"';
    }
}

TEST(MeetingNotesStateTest, RawValuesRoundTripExactly) {
    EXPECT_EQ(kavel::rawValue(MeetingNotesState::missing), "missing");
    EXPECT_EQ(kavel::rawValue(MeetingNotesState::rawTranscriptFallback), "raw_transcript_fallback");
    EXPECT_EQ(kavel::rawValue(MeetingNotesState::structuredNotes), "structured_notes");
    EXPECT_EQ(kavel::meetingNotesStateFromRawValue("missing"), MeetingNotesState::missing);
    EXPECT_EQ(kavel::meetingNotesStateFromRawValue("structured_notes"), MeetingNotesState::structuredNotes);
    // Matching is exact, case included. An unknown text gives nullopt here, while the JSON
    // decoding below throws for the same kind of input.
    EXPECT_EQ(kavel::meetingNotesStateFromRawValue("Missing"), std::nullopt);
    EXPECT_EQ(kavel::meetingNotesStateFromRawValue(""), std::nullopt);

    EXPECT_EQ(nlohmann::json(MeetingNotesState::rawTranscriptFallback), "raw_transcript_fallback");
    EXPECT_EQ(nlohmann::json("structured_notes").get<MeetingNotesState>(), MeetingNotesState::structuredNotes);
    EXPECT_THROW(nlohmann::json("Structured_notes").get<MeetingNotesState>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(1).get<MeetingNotesState>(), nlohmann::json::exception);
}

TEST(RecordJsonTest, MeetingWithoutOptionalsLeavesTheirKeysOut) {
    // The values go by position, with the four trailing nullopts being the folder, calendar event
    // and two audio paths. The empty notes are a plain string, so their key is still written, as
    // "".
    const kavel::MeetingRecord record{7, "Standup",    "2026-03-01T09:00:00Z", 90.5,         "hello there", "",
                                      2, std::nullopt, std::nullopt,           std::nullopt, std::nullopt};
    const nlohmann::json j = record;
    EXPECT_EQ(j, nlohmann::json::parse(R"({"id":7,"title":"Standup","startTime":"2026-03-01T09:00:00Z",
        "durationSeconds":90.5,"rawTranscript":"hello there","formattedNotes":"","wordCount":2})"));
    EXPECT_EQ(j.get<kavel::MeetingRecord>(), record);
}

TEST(RecordJsonTest, EveryRecordRoundTripsWithItsFieldNames) {
    // The fields are filled by position: the 1 before the 4 is the word count and the 4 is the
    // folder id. Changing the order of neighbouring fields of the same type would still compile
    // and shift values silently.
    const kavel::MeetingRecord meeting{1, "T", "2026-03-01T09:00:00Z", 1, "r", "n", 1, 4, "evt", "/a.wav", "/b.wav"};
    const nlohmann::json meetingJson = meeting;
    EXPECT_EQ(meetingJson.at("folderID"), 4);
    EXPECT_EQ(meetingJson.at("calendarEventID"), "evt");
    EXPECT_EQ(meetingJson.at("micAudioPath"), "/a.wav");
    EXPECT_EQ(meetingJson.at("systemAudioPath"), "/b.wav");
    EXPECT_EQ(meetingJson.get<kavel::MeetingRecord>(), meeting);

    const kavel::DictationRecord dictation{3, "2026-03-01T09:15:30Z", 4.25, "hi you", "ctx", 2};
    // ordered_json keeps keys in the order they were written, so comparing the dump also fixes the
    // key order. The default json type sorts its keys and could not show this.
    const nlohmann::ordered_json dictationJson = dictation;
    EXPECT_EQ(
        dictationJson.dump(),
        R"({"id":3,"timestamp":"2026-03-01T09:15:30Z","durationSeconds":4.25,"rawText":"hi you","appContext":"ctx","wordCount":2})");
    EXPECT_EQ(dictationJson.get<kavel::DictationRecord>(), dictation);

    // A folder's creation time has a space and no T or Z, unlike the other timestamps, and must
    // pass through unchanged.
    const kavel::MeetingFolder folder{2, "Work", "2026-03-01 09:00:00"};
    EXPECT_EQ(nlohmann::json(folder),
              nlohmann::json::parse(R"({"id":2,"name":"Work","createdAt":"2026-03-01 09:00:00"})"));
    EXPECT_EQ(nlohmann::json(folder).get<kavel::MeetingFolder>(), folder);

    // The numbers are stored data and nothing is computed here. Whole values in floating fields
    // are written with a decimal, so 100 appears as 100.0.
    const kavel::DictationStats stats{300, 3, 100, 30, 2, 5};
    EXPECT_EQ(
        nlohmann::ordered_json(stats).dump(),
        R"({"totalWords":300,"totalSessions":3,"averageWordsPerSession":100.0,"averageWPM":30.0,"currentStreakDays":2,"longestStreakDays":5})");
    EXPECT_EQ(nlohmann::json(stats).get<kavel::DictationStats>(), stats);

    const kavel::MeetingStats meetingStats{120, 2, 40.5};
    EXPECT_EQ(nlohmann::ordered_json(meetingStats).dump(), R"({"totalWords":120,"totalMeetings":2,"averageWPM":40.5})");
    EXPECT_EQ(nlohmann::json(meetingStats).get<kavel::MeetingStats>(), meetingStats);
}

TEST(RecordJsonTest, DecodingRejectsMissingKeysAndWrongTypes) {
    const auto valid = nlohmann::json::parse(
        R"({"id":3,"timestamp":"t","durationSeconds":1,"rawText":"x","appContext":"","wordCount":1})");
    // The duration is the integer 1 here, and a floating field accepts it. The reverse is refused
    // below: an id of 1.5 must throw, although the JSON library's own integer conversion would cut
    // it to 1.
    EXPECT_NO_THROW(valid.get<kavel::DictationRecord>());
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, nlohmann::json>>{{"id", "3"},
                                                             {"id", 1.5},
                                                             {"id", true},
                                                             {"timestamp", 5},
                                                             {"durationSeconds", "1"},
                                                             {"rawText", nullptr},
                                                             {"wordCount", nlohmann::json::array()}}) {
        // Each round starts from an intact copy, so only the named key can cause the failure. It
        // is first given a wrong type and then removed.
        auto broken = valid;
        broken[key] = value;
        EXPECT_THROW(broken.get<kavel::DictationRecord>(), nlohmann::json::exception) << key << "=" << value;
        broken.erase(key);
        EXPECT_THROW(broken.get<kavel::DictationRecord>(), nlohmann::json::exception) << "missing " << key;
    }
    // Something other than an object must be refused as well.
    EXPECT_THROW(nlohmann::json::array().get<kavel::MeetingStats>(), nlohmann::json::exception);

    // Optional meeting fields may be missing or null, but not of the wrong type.
    auto meeting = nlohmann::json(kavel::MeetingRecord{});
    meeting["folderID"] = nullptr;
    EXPECT_EQ(meeting.get<kavel::MeetingRecord>().folderID, std::nullopt);
    meeting["folderID"] = "4";
    EXPECT_THROW(meeting.get<kavel::MeetingRecord>(), nlohmann::json::exception);
}

TEST(CountWordsTest, SplitsAtRunsOfUnicodeWhiteSpace) {
    // Words are the stretches between runs of white space, so leading, trailing and repeated
    // separators add nothing and "\r\n" separates once. The no-break, em and ideographic spaces
    // separate too: that row has three of them and 4 words. Code points outside white space, such
    // as combining marks and skin tones, never split a word.
    const struct {
        const char* text;
        std::int64_t words;
    } cases[] = {
        {"", 0},
        {"  \n\t \r\n ", 0},
        {"one  two\nthree", 3},
        {"  leading and trailing  ", 3},
        {"a\r\nb", 2},
        {"no\u00a0break\u2003em\u3000ideographic", 4},
        {"caf\u00e9 na\u0131ve \U0001F44D\U0001F3FD", 3},  // accents, dotless i, emoji with skin tone
        {"e\u0301 x", 2},                                  // a combining mark stays with its letter
        {"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kavel::DictationStore::countWords(c.text), c.words) << '"' << c.text << '"';
    }
}

}  // namespace
