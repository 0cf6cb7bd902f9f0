/*
 * Turns a stored dictation into a list row and its JSON, leaving the text behind.
 */
#include "KavelCLI/DictationListRow.h"

namespace kavel::cli {

// Values go by position, so their order must match the struct's declaration.
DictationListRow DictationListRow::from(const kavel::DictationRecord& record) {
    return {record.id, record.timestamp, record.durationSeconds, record.wordCount, record.appContext};
}

void to_json(nlohmann::json& j, const DictationListRow& value) {
    j = nlohmann::json::object();
    j["id"] = value.id;
    j["timestamp"] = value.timestamp;
    j["durationSeconds"] = value.durationSeconds;
    j["wordCount"] = value.wordCount;
    j["appContext"] = value.appContext;
}

}  // namespace kavel::cli
