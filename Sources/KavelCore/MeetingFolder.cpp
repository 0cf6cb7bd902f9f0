/*
 * Converts a folder to and from JSON, with one template pair serving both the sorted and the
 * insertion-ordered JSON type.
 */
#include "KavelCore/MeetingFolder.h"

#include "KavelCore/JsonFields.h"

namespace kavel {

namespace {

template <typename Json>
void encode(Json& j, const MeetingFolder& f) {
    j = Json::object();
    j["id"] = f.id;
    j["name"] = f.name;
    j["createdAt"] = f.createdAt;
}

template <typename Json>
void decode(const Json& j, MeetingFolder& f) {
    detail::requireObject(j, "MeetingFolder");
    // The braces fill the fields in declaration order, so both must change together. A reader that
    // throws leaves f untouched, since assignment comes last.
    f = MeetingFolder{detail::requiredInteger(j, "id"), detail::requiredText(j, "name"),
                      detail::requiredText(j, "createdAt")};
}

}  // namespace

void to_json(nlohmann::json& j, const MeetingFolder& value) {
    encode(j, value);
}
void to_json(nlohmann::ordered_json& j, const MeetingFolder& value) {
    encode(j, value);
}
void from_json(const nlohmann::json& j, MeetingFolder& value) {
    decode(j, value);
}
void from_json(const nlohmann::ordered_json& j, MeetingFolder& value) {
    decode(j, value);
}

}  // namespace kavel
