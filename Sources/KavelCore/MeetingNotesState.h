#pragma once
// The three states of a meeting's notes, with their stored/printed raw texts.
//   auto state = kavel::meetingNotesStateFromRawValue("missing");   // optional
//   std::string text = kavel::rawValue(kavel::MeetingNotesState::structuredNotes);
// Thread-safety: pure functions.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kavel {

enum class MeetingNotesState {
    missing,                // "missing": empty or only white space
    rawTranscriptFallback,  // "raw_transcript_fallback": notes that carry the raw transcript
    structuredNotes,        // "structured_notes": real notes
};

/// "missing", "raw_transcript_fallback" or "structured_notes".
std::string rawValue(MeetingNotesState state);
/// The state with exactly this raw text; nothing for any other text (case matters).
std::optional<MeetingNotesState> meetingNotesStateFromRawValue(std::string_view raw);

// JSON: the raw value string. Decoding any other string (or a non-string) throws nlohmann::json::exception.
void to_json(nlohmann::json& j, const MeetingNotesState& value);
void to_json(nlohmann::ordered_json& j, const MeetingNotesState& value);
void from_json(const nlohmann::json& j, MeetingNotesState& value);
void from_json(const nlohmann::ordered_json& j, MeetingNotesState& value);

}  // namespace kavel
