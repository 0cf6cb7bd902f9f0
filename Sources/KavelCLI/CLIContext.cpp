/*
 * Turns the command-line options, environment variables and a built-in default into one pair of
 * database and support paths. The constructor tries the sources in order and returns at the first
 * that applies, so command-line values win over the environment. Each text taken from a source
 * goes through filePath, which makes it absolute.
 */
#include "KavelCLI/CLIContext.h"

#include "KavelCore/KavelPaths.h"
#include "Platform/Core/Environment.h"

#include <system_error>
#include <utility>

namespace kavel::cli {

namespace fs = std::filesystem;

namespace {

bool isGiven(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// Falls back to "/" when the current directory cannot be read, so relative texts still become
// absolute.
fs::path workingDirectory() {
    std::error_code error;
    fs::path cwd = fs::current_path(error);
    return error ? fs::path("/") : cwd;
}

}  // namespace

fs::path CLIContext::filePath(const std::string& text, const fs::path& workingDirectory) {
    fs::path path(text);
    if (path.is_relative()) path = (workingDirectory / path).lexically_normal();
    // Stops at one character so that "/" survives; "../x/" from /home/me gives "/home/x".
    std::string result = path.string();
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

CLIContext::CLIContext(fs::path supportDirectory, fs::path databaseURL)
    : supportDirectory(std::move(supportDirectory)), databaseURL(std::move(databaseURL)) {}

CLIContext::CLIContext(const std::optional<std::string>& dbPath, const std::optional<std::string>& supportDir) {
    // The working directory is read only for a relative path: absolute ones, the usual case,
    // spare the call.
    std::optional<fs::path> cwd;
    const auto resolved = [&cwd](const std::string& text) {
        if (!cwd && fs::path(text).is_relative()) cwd = workingDirectory();
        // The empty fallback is reached only for absolute texts, where filePath ignores it.
        return filePath(text, cwd.value_or(fs::path()));
    };
    if (isGiven(dbPath)) {
        databaseURL = resolved(*dbPath);
        // Tests presence, not content: an empty supportDir resolves to the working directory,
        // while an absent one gives the database's parent, "/data" for "/data/kavel.db".
        supportDirectory = supportDir ? resolved(*supportDir) : databaseURL.parent_path();
        return;
    }
    if (isGiven(supportDir)) {
        supportDirectory = resolved(*supportDir);
        databaseURL = supportDirectory / "kavel.db";
        return;
    }
    const auto environmentDB = platform::environmentValue("KAVEL_DB_PATH");
    const auto environmentSupport = platform::environmentValue("KAVEL_SUPPORT_DIR");
    if (isGiven(environmentDB)) {
        databaseURL = resolved(*environmentDB);
        supportDirectory = environmentSupport ? resolved(*environmentSupport) : databaseURL.parent_path();
        return;
    }
    supportDirectory = isGiven(environmentSupport) ? resolved(*environmentSupport)
                                                   : resolved(KavelPaths::defaultSupportDirectoryURL("Kavel").string());
    databaseURL = supportDirectory / "kavel.db";
}

}  // namespace kavel::cli
