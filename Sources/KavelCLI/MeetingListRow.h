#pragma once
// One element of the "data" array of `meetings list`.
// JSON keys: durationSeconds, folderID (left out when not filed), id, notesState, startTime,
// title, wordCount.
// Thread-safety: a plain value.
#include "KavelCore/MeetingRecord.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kavel::cli {

struct MeetingListRow {
    std::int64_t id = 0;
    std::string title;
    std::string startTime;
    double durationSeconds = 0;
    std::int64_t wordCount = 0;
    std::optional<std::int64_t> folderID;
    std::string notesState;  // "missing", "raw_transcript_fallback" or "structured_notes"

    static MeetingListRow from(const kavel::MeetingRecord& record);
};

void to_json(nlohmann::json& j, const MeetingListRow& value);

}  // namespace kavel::cli
