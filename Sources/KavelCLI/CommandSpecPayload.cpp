/*
 * Copies the command table into owned strings and turns them into JSON; the library finds both
 * to_json overloads by argument-dependent lookup, the inner one for each element of the vector.
 */
#include "KavelCLI/CommandSpecPayload.h"

#include "KavelCLI/CommandTable.h"

namespace kavel::cli {

CommandSpecPayload CommandSpecPayload::standard() {
    CommandSpecPayload payload;
    for (const CommandEntry& entry : commandTable()) {
        // Initialised by position, so the order must stay that of SpecCommand's fields: name,
        // usage, summary, examples.
        payload.commands.push_back({entry.path(), std::string(entry.usage), std::string(entry.specSummary()),
                                    std::vector<std::string>(entry.examples.begin(), entry.examples.end())});
    }
    return payload;
}

void to_json(nlohmann::json& j, const CommandSpecPayload::SpecCommand& value) {
    j = nlohmann::json::object();
    j["name"] = value.name;
    j["usage"] = value.usage;
    j["summary"] = value.summary;
    j["examples"] = value.examples;
}

void to_json(nlohmann::json& j, const CommandSpecPayload& value) {
    j = nlohmann::json::object();
    j["schemaVersion"] = value.schemaVersion;
    j["commands"] = value.commands;
}

}  // namespace kavel::cli
