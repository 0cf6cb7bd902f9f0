/*
 * Turns a stored dictation into the detail object and that object into JSON, with the text
 * included.
 */
#include "KavelCLI/DictationDetailPayload.h"

namespace kavel::cli {

DictationDetailPayload DictationDetailPayload::from(const kavel::DictationRecord& record) {
    // Filled by position: a reordered field in the struct needs the same change here.
    return {record.id, record.timestamp, record.durationSeconds, record.wordCount, record.appContext, record.rawText};
}

void to_json(nlohmann::json& j, const DictationDetailPayload& value) {
    j = nlohmann::json::object();
    j["id"] = value.id;
    j["timestamp"] = value.timestamp;
    j["durationSeconds"] = value.durationSeconds;
    j["wordCount"] = value.wordCount;
    j["appContext"] = value.appContext;
    j["rawText"] = value.rawText;
}

}  // namespace kavel::cli
