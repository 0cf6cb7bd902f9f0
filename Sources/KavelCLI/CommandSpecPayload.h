#pragma once
// The command table that `spec` (and the bare root command) prints, for agents and scripts,
// made from the same table the argument parser is built from (CommandTable.h).
// Thread-safety: a plain value.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kavel::cli {

struct CommandSpecPayload {
    struct SpecCommand {
        std::string name;
        std::string usage;
        std::string summary;
        std::vector<std::string> examples;
    };

    int schemaVersion = 1;
    std::vector<SpecCommand> commands;

    /// The tool's table: spec, info, meetings list/get/update-notes, dictations list/get.
    static CommandSpecPayload standard();
};

void to_json(nlohmann::json& j, const CommandSpecPayload::SpecCommand& value);
void to_json(nlohmann::json& j, const CommandSpecPayload& value);

}  // namespace kavel::cli
