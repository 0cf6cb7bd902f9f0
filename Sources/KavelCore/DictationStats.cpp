/*
 * Converts the dashboard summary to and from JSON through one pair of templates shared by both
 * JSON types. Averages and streaks are carried as given, not recomputed from the totals.
 */
#include "KavelCore/DictationStats.h"

#include "KavelCore/JsonFields.h"

namespace kavel {

namespace {

template <typename Json>
void encode(Json& j, const DictationStats& s) {
    // Replaces whatever j held, so no old keys survive.
    j = Json::object();
    j["totalWords"] = s.totalWords;
    j["totalSessions"] = s.totalSessions;
    j["averageWordsPerSession"] = s.averageWordsPerSession;
    j["averageWPM"] = s.averageWPM;
    j["currentStreakDays"] = s.currentStreakDays;
    j["longestStreakDays"] = s.longestStreakDays;
}

template <typename Json>
void decode(const Json& j, DictationStats& s) {
    detail::requireObject(j, "DictationStats");
    // Positions must follow the struct's declaration: swapping totalWords and totalSessions, both
    // integers, would compile and mix up the values. An exception from a field leaves s unchanged,
    // because the assignment comes last.
    s = DictationStats{
        detail::requiredInteger(j, "totalWords"),          detail::requiredInteger(j, "totalSessions"),
        detail::requiredReal(j, "averageWordsPerSession"), detail::requiredReal(j, "averageWPM"),
        detail::requiredInteger(j, "currentStreakDays"),   detail::requiredInteger(j, "longestStreakDays")};
}

}  // namespace

void to_json(nlohmann::json& j, const DictationStats& value) {
    encode(j, value);
}
void to_json(nlohmann::ordered_json& j, const DictationStats& value) {
    encode(j, value);
}
void from_json(const nlohmann::json& j, DictationStats& value) {
    decode(j, value);
}
void from_json(const nlohmann::ordered_json& j, DictationStats& value) {
    decode(j, value);
}

}  // namespace kavel
