#pragma once
// The "data" object of `dictations get`: the row's five fields and the text, unchanged.
// JSON keys: appContext, durationSeconds, id, rawText, timestamp, wordCount.
// Thread-safety: a plain value.
#include "KavelCore/DictationRecord.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace kavel::cli {

struct DictationDetailPayload {
    std::int64_t id = 0;
    std::string timestamp;
    double durationSeconds = 0;
    std::int64_t wordCount = 0;
    std::string appContext;
    std::string rawText;

    static DictationDetailPayload from(const kavel::DictationRecord& record);
};

void to_json(nlohmann::json& j, const DictationDetailPayload& value);

}  // namespace kavel::cli
