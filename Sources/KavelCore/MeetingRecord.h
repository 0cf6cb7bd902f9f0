#pragma once
// One stored meeting (a row of table `meetings`), a plain value copied out of the database.
//   if (record.notesState() == kavel::MeetingNotesState::missing) { ... }
//   nlohmann::json j = record;   // absent optionals are left out
// Thread-safety: a plain value; no shared state.
#include "KavelCore/MeetingNotesState.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kavel {

struct MeetingRecord {
    std::int64_t id = 0;
    std::string title;                     // "" when NULL
    std::string startTime;                 // "YYYY-MM-DDTHH:MM:SSZ" (UTC), "" when NULL
    double durationSeconds = 0;            // 0 when NULL
    std::string rawTranscript;             // "" when NULL
    std::string formattedNotes;            // Markdown or plain text, "" when NULL
    std::int64_t wordCount = 0;            // words of the raw transcript (stored 32-bit)
    std::optional<std::int64_t> folderID;  // absent = not filed
    std::optional<std::string> calendarEventID;
    std::optional<std::string> micAudioPath;
    std::optional<std::string> systemAudioPath;

    /// Derived from `formattedNotes` (Unicode white space trimmed; full lower-casing; the marker
    /// "## raw transcript" anywhere means the raw-transcript fallback). Not stored, not in JSON.
    MeetingNotesState notesState() const;

    bool operator==(const MeetingRecord&) const = default;
};

// JSON object with keys "id", "title", "startTime", "durationSeconds", "rawTranscript",
// "formattedNotes", "wordCount", "folderID", "calendarEventID", "micAudioPath", "systemAudioPath".
// Absent optionals are left out; when decoding they may be missing (or null). Other keys are required.
void to_json(nlohmann::json& j, const MeetingRecord& value);
void to_json(nlohmann::ordered_json& j, const MeetingRecord& value);
void from_json(const nlohmann::json& j, MeetingRecord& value);
void from_json(const nlohmann::ordered_json& j, MeetingRecord& value);

}  // namespace kavel
