/*
 * Converts a dictation to and from JSON. The public overloads for both JSON types forward to one
 * pair of templates, so keys and checks stay the same for each.
 */
#include "KavelCore/DictationRecord.h"

#include "KavelCore/JsonFields.h"

namespace kavel {

namespace {

template <typename Json>
void encode(Json& j, const DictationRecord& r) {
    // ordered_json keeps this order, with "id" first; plain json sorts, so "appContext" leads.
    j = Json::object();
    j["id"] = r.id;
    j["timestamp"] = r.timestamp;
    j["durationSeconds"] = r.durationSeconds;
    j["rawText"] = r.rawText;
    j["appContext"] = r.appContext;
    j["wordCount"] = r.wordCount;
}

template <typename Json>
void decode(const Json& j, DictationRecord& r) {
    detail::requireObject(j, "DictationRecord");
    // Filled by position, in declaration order. The temporary is complete before the assignment,
    // so a missing "wordCount" throws and leaves r as it was.
    r = DictationRecord{detail::requiredInteger(j, "id"),           detail::requiredText(j, "timestamp"),
                        detail::requiredReal(j, "durationSeconds"), detail::requiredText(j, "rawText"),
                        detail::requiredText(j, "appContext"),      detail::requiredInteger(j, "wordCount")};
}

}  // namespace

void to_json(nlohmann::json& j, const DictationRecord& value) {
    encode(j, value);
}
void to_json(nlohmann::ordered_json& j, const DictationRecord& value) {
    encode(j, value);
}
void from_json(const nlohmann::json& j, DictationRecord& value) {
    decode(j, value);
}
void from_json(const nlohmann::ordered_json& j, DictationRecord& value) {
    decode(j, value);
}

}  // namespace kavel
