#pragma once
// A meeting folder (a row of table `meeting_folders`).
// Thread-safety: a plain value; no shared state.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace kavel {

struct MeetingFolder {
    std::int64_t id = 0;
    std::string name;
    std::string createdAt;  // the database's own UTC text "YYYY-MM-DD HH:MM:SS" (no zone letter), "" when NULL

    bool operator==(const MeetingFolder&) const = default;
};

// JSON object with keys "id", "name", "createdAt"; all required when decoding.
void to_json(nlohmann::json& j, const MeetingFolder& value);
void to_json(nlohmann::ordered_json& j, const MeetingFolder& value);
void from_json(const nlohmann::json& j, MeetingFolder& value);
void from_json(const nlohmann::ordered_json& j, MeetingFolder& value);

}  // namespace kavel
