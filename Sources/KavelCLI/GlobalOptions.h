#pragma once
// The two location options every leaf command takes (--db-path, --support-dir).
//   kavel::cli::GlobalOptions global{.dbPath = "/tmp/k.db"};
// Thread-safety: a plain value.
#include <optional>
#include <string>

namespace kavel::cli {

struct GlobalOptions {
    std::optional<std::string> dbPath;      // --db-path: "Override the absolute path to kavel.db."
    std::optional<std::string> supportDir;  // --support-dir: the folder that holds kavel.db

    bool operator==(const GlobalOptions&) const = default;
};

}  // namespace kavel::cli
