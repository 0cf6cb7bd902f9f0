/*
 * Copies a stored meeting into the detail object and writes that as JSON. The constructor takes
 * everything from the record, so the payload needs no store afterwards.
 */
#include "KavelCLI/MeetingDetailPayload.h"

namespace kavel::cli {

// The notes state is computed from the record here and kept as text; it is a snapshot that later
// changes to the record do not reach.
MeetingDetailPayload::MeetingDetailPayload(const kavel::MeetingRecord& record)
    : id(record.id),
      title(record.title),
      startTime(record.startTime),
      durationSeconds(record.durationSeconds),
      rawTranscript(record.rawTranscript),
      formattedNotes(record.formattedNotes),
      wordCount(record.wordCount),
      folderID(record.folderID),
      notesState(kavel::rawValue(record.notesState())),
      calendarEventID(record.calendarEventID),
      micAudioPath(record.micAudioPath),
      systemAudioPath(record.systemAudioPath) {}

void to_json(nlohmann::json& j, const MeetingDetailPayload& value) {
    j = nlohmann::json::object();
    j["id"] = value.id;
    j["title"] = value.title;
    j["startTime"] = value.startTime;
    j["durationSeconds"] = value.durationSeconds;
    j["rawTranscript"] = value.rawTranscript;
    j["formattedNotes"] = value.formattedNotes;
    j["wordCount"] = value.wordCount;
    // Each optional is tested before it is dereferenced, and an absent one adds no key. A value
    // that is present but empty is still written.
    if (value.folderID) j["folderID"] = *value.folderID;
    j["notesState"] = value.notesState;
    if (value.calendarEventID) j["calendarEventID"] = *value.calendarEventID;
    if (value.micAudioPath) j["micAudioPath"] = *value.micAudioPath;
    if (value.systemAudioPath) j["systemAudioPath"] = *value.systemAudioPath;
}

}  // namespace kavel::cli
