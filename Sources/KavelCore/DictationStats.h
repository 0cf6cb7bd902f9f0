#pragma once
// Summary of all dictations for the dashboard (filled by DictationStore::dictationStats()).
// Thread-safety: a plain value; no shared state.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace kavel {

struct DictationStats {
    std::int64_t totalWords = 0;
    std::int64_t totalSessions = 0;
    double averageWordsPerSession = 0;  // totalWords / totalSessions, 0 without sessions
    double averageWPM = 0;              // words per minute of recorded time, 0 without time
    std::int64_t currentStreakDays = 0;
    std::int64_t longestStreakDays = 0;

    bool operator==(const DictationStats&) const = default;
};

// JSON keys "totalWords", "totalSessions", "averageWordsPerSession", "averageWPM",
// "currentStreakDays", "longestStreakDays"; all required when decoding.
void to_json(nlohmann::json& j, const DictationStats& value);
void to_json(nlohmann::ordered_json& j, const DictationStats& value);
void from_json(const nlohmann::json& j, DictationStats& value);
void from_json(const nlohmann::ordered_json& j, DictationStats& value);

}  // namespace kavel
