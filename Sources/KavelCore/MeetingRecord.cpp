/*
 * Derives the notes state of a meeting from its text and converts the record to and from JSON. The
 * state is computed on each call from the formatted notes, so it follows any edit to them. Both
 * JSON types go through the same encode and decode templates.
 */
#include "KavelCore/MeetingRecord.h"

#include "KavelCore/JsonFields.h"
#include "KavelCore/UnicodeText.h"

namespace kavel {

MeetingNotesState MeetingRecord::notesState() const {
    // Trimming comes first so that notes made only of blanks count as missing; "Intro, ## Raw
    // Transcripts" is lower-cased, contains the marker and gives the fallback.
    const std::string trimmed = detail::trimWhitespaceAndNewlines(formattedNotes);
    if (trimmed.empty()) return MeetingNotesState::missing;
    // A plain substring match: the marker may sit mid-line and be followed by more letters.
    if (detail::lowercased(trimmed).find("## raw transcript") != std::string::npos) {
        return MeetingNotesState::rawTranscriptFallback;
    }
    return MeetingNotesState::structuredNotes;
}

namespace {

template <typename Json>
void encode(Json& j, const MeetingRecord& r) {
    j = Json::object();
    // Insertion order is the key order that ordered_json prints; nlohmann::json sorts its keys.
    j["id"] = r.id;
    j["title"] = r.title;
    j["startTime"] = r.startTime;
    j["durationSeconds"] = r.durationSeconds;
    j["rawTranscript"] = r.rawTranscript;
    j["formattedNotes"] = r.formattedNotes;
    j["wordCount"] = r.wordCount;
    // An absent optional writes no key at all, rather than null.
    if (r.folderID) j["folderID"] = *r.folderID;
    if (r.calendarEventID) j["calendarEventID"] = *r.calendarEventID;
    if (r.micAudioPath) j["micAudioPath"] = *r.micAudioPath;
    if (r.systemAudioPath) j["systemAudioPath"] = *r.systemAudioPath;
}

template <typename Json>
void decode(const Json& j, MeetingRecord& r) {
    detail::requireObject(j, "MeetingRecord");
    // Filled as a local and moved out at the end, so a missing or mistyped key leaves the caller's
    // record unchanged.
    MeetingRecord decoded;
    decoded.id = detail::requiredInteger(j, "id");
    decoded.title = detail::requiredText(j, "title");
    decoded.startTime = detail::requiredText(j, "startTime");
    decoded.durationSeconds = detail::requiredReal(j, "durationSeconds");
    decoded.rawTranscript = detail::requiredText(j, "rawTranscript");
    decoded.formattedNotes = detail::requiredText(j, "formattedNotes");
    decoded.wordCount = detail::requiredInteger(j, "wordCount");
    decoded.folderID = detail::optionalInteger(j, "folderID");
    decoded.calendarEventID = detail::optionalText(j, "calendarEventID");
    decoded.micAudioPath = detail::optionalText(j, "micAudioPath");
    decoded.systemAudioPath = detail::optionalText(j, "systemAudioPath");
    r = std::move(decoded);
}

}  // namespace

void to_json(nlohmann::json& j, const MeetingRecord& value) {
    encode(j, value);
}
void to_json(nlohmann::ordered_json& j, const MeetingRecord& value) {
    encode(j, value);
}
void from_json(const nlohmann::json& j, MeetingRecord& value) {
    decode(j, value);
}
void from_json(const nlohmann::ordered_json& j, MeetingRecord& value) {
    decode(j, value);
}

}  // namespace kavel
