#pragma once
// Where one run of the tool finds the database and the support directory.
//   auto context = kavel::cli::CLIContext(global.dbPath, global.supportDir);
//   kavel::DictationStore store(context.databaseURL);
// First rule that applies: --db-path; --support-dir + "kavel.db"; $KAVEL_DB_PATH;
// $KAVEL_SUPPORT_DIR + "kavel.db"; ~/Library/Application Support/Kavel/kavel.db. An empty value
// counts as absent, except where only presence matters (the support directory beside an explicit
// database path). Relative paths are taken from the working directory; nothing is opened.
// Thread-safety: a plain value; building one reads the environment.
#include <filesystem>
#include <optional>
#include <string>

namespace kavel::cli {

struct CLIContext {
    std::filesystem::path supportDirectory;  // absolute, no trailing slash; only reported
    std::filesystem::path databaseURL;       // absolute, no trailing slash

    /// Resolves the rules above against the process environment and working directory. Never throws.
    CLIContext(const std::optional<std::string>& dbPath, const std::optional<std::string>& supportDir);
    CLIContext(std::filesystem::path supportDirectory, std::filesystem::path databaseURL);

    /// A path text as the tool takes it: relative to `workingDirectory` when not absolute (with
    /// "." and ".." resolved), trailing slashes dropped. Absolute texts are otherwise kept literally.
    static std::filesystem::path filePath(const std::string& text, const std::filesystem::path& workingDirectory);
};

}  // namespace kavel::cli
