/*
 * Converts the meeting summary to and from JSON through one template pair shared by both JSON
 * types.
 */
#include "KavelCore/MeetingStats.h"

#include "KavelCore/JsonFields.h"

namespace kavel {

namespace {

template <typename Json>
void encode(Json& j, const MeetingStats& s) {
    j = Json::object();
    j["totalWords"] = s.totalWords;
    j["totalMeetings"] = s.totalMeetings;
    j["averageWPM"] = s.averageWPM;
}

template <typename Json>
void decode(const Json& j, MeetingStats& s) {
    detail::requireObject(j, "MeetingStats");
    // The initialisers follow the field order of the struct; swapping the first two would still
    // compile. The average may arrive as a whole number, so 120 becomes 120.0.
    s = MeetingStats{detail::requiredInteger(j, "totalWords"), detail::requiredInteger(j, "totalMeetings"),
                     detail::requiredReal(j, "averageWPM")};
}

}  // namespace

void to_json(nlohmann::json& j, const MeetingStats& value) {
    encode(j, value);
}
void to_json(nlohmann::ordered_json& j, const MeetingStats& value) {
    encode(j, value);
}
void from_json(const nlohmann::json& j, MeetingStats& value) {
    decode(j, value);
}
void from_json(const nlohmann::ordered_json& j, MeetingStats& value) {
    decode(j, value);
}

}  // namespace kavel
