#include "KavelCLI/CommandSpecPayload.h"

namespace kavel::cli {

CommandSpecPayload CommandSpecPayload::standard() {
    CommandSpecPayload payload;
    payload.commands = {
        {"spec", "kavel-cli spec", "Dump the command tree and CLI schema metadata.", {"kavel-cli spec"}},
        {"info",
         "kavel-cli info [--db-path <path>] [--support-dir <dir>]",
         "Show resolved support and database paths.",
         {"kavel-cli info", "kavel-cli info --support-dir ~/Library/Application\\ Support/Kavel"}},
        {"meetings list",
         "kavel-cli meetings list [--limit <n>] [--folder-id <id>]",
         "List recent meetings.",
         {"kavel-cli meetings list --limit 5", "kavel-cli meetings list --folder-id 2"}},
        {"meetings get", "kavel-cli meetings get <id>", "Return a full meeting record.", {"kavel-cli meetings get 42"}},
        {"meetings update-notes",
         "kavel-cli meetings update-notes <id> (--stdin | --file <path>)",
         "Replace stored meeting notes only.",
         {"kavel-cli meetings update-notes 42 --file notes.md",
          "cat notes.md | kavel-cli meetings update-notes 42 --stdin"}},
        {"dictations list",
         "kavel-cli dictations list [--limit <n>]",
         "List recent dictations.",
         {"kavel-cli dictations list --limit 10"}},
        {"dictations get",
         "kavel-cli dictations get <id>",
         "Return a full dictation record.",
         {"kavel-cli dictations get 7"}},
    };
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
