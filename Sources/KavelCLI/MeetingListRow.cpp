/*
 * Copies what a meeting listing needs out of a full record and turns it into JSON, with the notes
 * state computed from the record and carried as text.
 */
#include "KavelCLI/MeetingListRow.h"

namespace kavel::cli {

MeetingListRow MeetingListRow::from(const kavel::MeetingRecord& record) {
    // Filled by position, so this order must match the declaration order; swapping title and
    // startTime, both strings, would still compile.
    return {record.id,
            record.title,
            record.startTime,
            record.durationSeconds,
            record.wordCount,
            record.folderID,
            kavel::rawValue(record.notesState())};
}

void to_json(nlohmann::json& j, const MeetingListRow& value) {
    j = nlohmann::json::object();
    j["id"] = value.id;
    j["title"] = value.title;
    j["startTime"] = value.startTime;
    j["durationSeconds"] = value.durationSeconds;
    j["wordCount"] = value.wordCount;
    if (value.folderID) j["folderID"] = *value.folderID;
    j["notesState"] = value.notesState;
}

}  // namespace kavel::cli
