#pragma once
// The "meta" block of every success envelope.
// Thread-safety: a plain value.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kavel::cli {

struct MetaBody {
    int schemaVersion = 1;
    std::string generatedAt;  // "2025-03-01T08:05:09Z"
    std::string dbPath;       // the resolved database file, also for commands that never open it
    std::vector<std::string> warnings;
};

void to_json(nlohmann::json& j, const MetaBody& value);

}  // namespace kavel::cli
