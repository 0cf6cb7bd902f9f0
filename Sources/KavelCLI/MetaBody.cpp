/*
 * Writes the meta block with its four keys; without warnings, "warnings" is an empty array.
 */
#include "KavelCLI/MetaBody.h"

namespace kavel::cli {

void to_json(nlohmann::json& j, const MetaBody& value) {
    j = nlohmann::json::object();
    j["schemaVersion"] = value.schemaVersion;
    j["generatedAt"] = value.generatedAt;
    j["dbPath"] = value.dbPath;
    j["warnings"] = value.warnings;
}

}  // namespace kavel::cli
