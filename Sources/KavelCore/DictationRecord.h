#pragma once
// One stored dictation (a row of table `dictations`), a plain value copied out of the database.
//   kavel::DictationRecord r{1, "2026-03-01T09:15:30Z", 4.5, "hello world", "", 2};
//   nlohmann::json j = r;  auto back = j.get<kavel::DictationRecord>();
// Thread-safety: a plain value; no shared state.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace kavel {

struct DictationRecord {
    std::int64_t id = 0;
    std::string timestamp;       // end of the dictation, "YYYY-MM-DDTHH:MM:SSZ" (UTC)
    double durationSeconds = 0;  // 0 when the column is NULL
    std::string rawText;         // "" when NULL
    std::string appContext;      // "" when NULL
    std::int64_t wordCount = 0;  // stored as a 32-bit value

    bool operator==(const DictationRecord&) const = default;
};

// JSON object with keys "id", "timestamp", "durationSeconds", "rawText", "appContext", "wordCount".
// Decoding throws nlohmann::json::exception when a key is missing or has the wrong type.
void to_json(nlohmann::json& j, const DictationRecord& value);
void to_json(nlohmann::ordered_json& j, const DictationRecord& value);
void from_json(const nlohmann::json& j, DictationRecord& value);
void from_json(const nlohmann::ordered_json& j, DictationRecord& value);

}  // namespace kavel
