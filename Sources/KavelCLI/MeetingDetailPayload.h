#pragma once
// The "data" object of `meetings get` and `meetings update-notes`: the whole stored meeting plus
// its derived notes state. Optional keys (folderID, calendarEventID, micAudioPath,
// systemAudioPath) are left out when absent.
// Thread-safety: a plain value.
#include "KavelCore/MeetingRecord.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kavel::cli {

struct MeetingDetailPayload {
    std::int64_t id = 0;
    std::string title;
    std::string startTime;
    double durationSeconds = 0;
    std::string rawTranscript;
    std::string formattedNotes;
    std::int64_t wordCount = 0;
    std::optional<std::int64_t> folderID;
    std::string notesState;
    std::optional<std::string> calendarEventID;
    std::optional<std::string> micAudioPath;
    std::optional<std::string> systemAudioPath;

    explicit MeetingDetailPayload(const kavel::MeetingRecord& record);
};

void to_json(nlohmann::json& j, const MeetingDetailPayload& value);

}  // namespace kavel::cli
