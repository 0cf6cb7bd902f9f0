#pragma once
// `kavel-cli info`: where the tool looks for its data, whether the database is there, and where
// the tool and its application bundle are. Never fails for a missing database.
// Thread-safety: one run on one thread.
#include "KavelCLI/CommandIO.h"
#include "KavelCLI/GlobalOptions.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kavel::cli {

struct InfoCommand {
    static constexpr const char* abstract = "Show resolved support and database paths.";
    GlobalOptions global;

    /// The "data" object; appBundlePath is left out when there is none.
    struct Payload {
        std::string supportDirectory;
        std::string databasePath;
        bool databaseExists = false;
        std::optional<std::string> appBundlePath;
        std::string executablePath;
        int schemaVersion = 1;
    };

    void run(CommandIO& io) const;
};

void to_json(nlohmann::json& j, const InfoCommand::Payload& value);

}  // namespace kavel::cli
