#pragma once
// Summary of all meetings for the dashboard (filled by DictationStore::meetingStats()).
// Thread-safety: a plain value; no shared state.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace kavel {

struct MeetingStats {
    std::int64_t totalWords = 0;
    std::int64_t totalMeetings = 0;
    double averageWPM = 0;  // words per minute of meeting time, 0 without time

    bool operator==(const MeetingStats&) const = default;
};

// JSON keys "totalWords", "totalMeetings", "averageWPM"; all required when decoding.
void to_json(nlohmann::json& j, const MeetingStats& value);
void to_json(nlohmann::ordered_json& j, const MeetingStats& value);
void from_json(const nlohmann::json& j, MeetingStats& value);
void from_json(const nlohmann::ordered_json& j, MeetingStats& value);

}  // namespace kavel
