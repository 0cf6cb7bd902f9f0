#pragma once
// One element of the "data" array of `dictations list`. The dictation text is not part of a row.
// JSON keys: appContext, durationSeconds, id, timestamp, wordCount.
// Thread-safety: a plain value.
#include "KavelCore/DictationRecord.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace kavel::cli {

struct DictationListRow {
    std::int64_t id = 0;
    std::string timestamp;
    double durationSeconds = 0;
    std::int64_t wordCount = 0;
    std::string appContext;

    static DictationListRow from(const kavel::DictationRecord& record);
};

void to_json(nlohmann::json& j, const DictationListRow& value);

}  // namespace kavel::cli
