// Where kavel-cli looks for its database, seen through `info` and every envelope's meta.dbPath.
#include "CLIHarness.h"

#include <gtest/gtest.h>

namespace {

using clitest::Invocation;
namespace fs = std::filesystem;

// Pins down how the tool turns options, environment variables and the working directory into a
// database path and a support directory. One test feeds a table of cases to info, after replacing
// the markers in the expected paths with the temporary directories of this run. The other creates
// a real database and checks that the commands it lists agree on the path, given first through
// KAVEL_DB_PATH and then through --db-path.
struct LocationCase {
    const char* name;
    std::vector<std::string> options;
    std::map<std::string, std::optional<std::string>> environment;
    std::string databasePath;  // "$HOME" and "$CWD" are replaced
    std::string supportDirectory;
};

// Replaces the first occurrence of each marker, which is enough because no expected path repeats
// one. With cwd /tmp/w, $CWD/data/k.db becomes /tmp/w/data/k.db.
std::string expand(std::string text, const fs::path& home, const fs::path& cwd) {
    for (auto [token, value] : {std::pair{std::string("$HOME"), home.string()}, {"$CWD", cwd.string()}}) {
        if (auto at = text.find(token); at != std::string::npos) text.replace(at, token.size(), value);
    }
    return text;
}

TEST(LocationRules, TableOfOptionsAndVariables) {
    // A non-empty --db-path gives the database, and its folder is the support directory unless
    // --support-dir names one: /tmp/x/k.db gives /tmp/x. Where a case gives an option, the
    // variables are ignored altogether, so --db-path alone yields /tmp/x and not /s from
    // KAVEL_SUPPORT_DIR. An empty KAVEL_DB_PATH counts as absent. An empty KAVEL_SUPPORT_DIR means
    // the working directory when KAVEL_DB_PATH is set beside it, but alone it means the default.
    const std::vector<LocationCase> cases = {
        {"defaults",
         {},
         {},
         "$HOME/Library/Application Support/Kavel/kavel.db",
         "$HOME/Library/Application Support/Kavel"},
        {"db path alone", {"--db-path", "/tmp/x/k.db"}, {}, "/tmp/x/k.db", "/tmp/x"},
        {"db path and support dir", {"--db-path", "/tmp/x/k.db", "--support-dir", "/data"}, {}, "/tmp/x/k.db", "/data"},
        {"empty db path counts as absent", {"--db-path", "", "--support-dir", "/data"}, {}, "/data/kavel.db", "/data"},
        {"empty db path attached with =", {"--db-path=", "--support-dir=/data"}, {}, "/data/kavel.db", "/data"},
        {"support dir alone", {"--support-dir", "/data"}, {}, "/data/kavel.db", "/data"},
        {"trailing slash dropped", {"--support-dir", "/data/"}, {}, "/data/kavel.db", "/data"},
        {"both variables", {}, {{"KAVEL_DB_PATH", "/e/k.db"}, {"KAVEL_SUPPORT_DIR", "/s"}}, "/e/k.db", "/s"},
        {"db variable alone", {}, {{"KAVEL_DB_PATH", "/e/k.db"}}, "/e/k.db", "/e"},
        {"empty support variable is still present",
         {},
         {{"KAVEL_DB_PATH", "/e/k.db"}, {"KAVEL_SUPPORT_DIR", ""}},
         "/e/k.db",
         "$CWD"},
        {"options win over variables",
         {"--db-path", "/tmp/x/k.db"},
         {{"KAVEL_DB_PATH", "/e/k.db"}, {"KAVEL_SUPPORT_DIR", "/s"}},
         "/tmp/x/k.db",
         "/tmp/x"},
        {"support option wins over db variable",
         {"--support-dir", "/o"},
         {{"KAVEL_DB_PATH", "/e/k.db"}},
         "/o/kavel.db",
         "/o"},
        {"empty db variable falls through",
         {},
         {{"KAVEL_DB_PATH", ""}, {"KAVEL_SUPPORT_DIR", "/data"}},
         "/data/kavel.db",
         "/data"},
        {"support variable alone", {}, {{"KAVEL_SUPPORT_DIR", "/s"}}, "/s/kavel.db", "/s"},
        {"empty support variable alone means the default",
         {},
         {{"KAVEL_SUPPORT_DIR", ""}},
         "$HOME/Library/Application Support/Kavel/kavel.db",
         "$HOME/Library/Application Support/Kavel"},
        {"relative db path", {"--db-path", "data/k.db"}, {}, "$CWD/data/k.db", "$CWD/data"},
        {"relative support dir", {"--support-dir", "./here/../there"}, {}, "$CWD/there/kavel.db", "$CWD/there"},
        {"tilde is literal", {"--db-path", "~/k.db"}, {}, "$CWD/~/k.db", "$CWD/~"},
        {"value equal to a command name", {"--db-path", "info"}, {}, "$CWD/info", "$CWD"},
    };
    testsupport::TemporaryDirectory home;
    // Separate from home, so a relative path resolved against the wrong one shows up as a
    // mismatch.
    testsupport::TemporaryDirectory cwd;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"info"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto result = clitest::runCLI(home.path(), Invocation{arguments, c.environment, "", cwd.path()});
        const auto json = clitest::envelope(result);
        // Leaves the whole test, not just this case: looking up a key below throws when the value
        // isn't an object.
        ASSERT_TRUE(json.is_object()) << result.standardError;
        EXPECT_EQ(json["data"]["databasePath"], expand(c.databasePath, home.path(), cwd.path()));
        EXPECT_EQ(json["data"]["supportDirectory"], expand(c.supportDirectory, home.path(), cwd.path()));
        EXPECT_EQ(json["meta"]["dbPath"], json["data"]["databasePath"]);
        // info must not create the file it reports. The home is shared by the cases, so a database
        // left in the default place would also upset the later ones.
        EXPECT_EQ(json["data"]["databaseExists"], false);
    }
}

// For the same options and environment every command reports the same database path.
TEST(LocationRules, EveryCommandReportsTheResolvedPath) {
    testsupport::TemporaryDirectory home;
    // Not the default place, so a command that ignored the variable or the option would report
    // another path.
    const std::string db = (home / "data/k.db").string();
    clitest::TestDatabase database(db);
    // Id 1 has to exist in both tables, or the two get commands would print an error instead of an
    // envelope.
    database.addMeeting({.id = 1});
    database.addDictation({.id = 1});
    const std::vector<std::vector<std::string>> commands = {
        {"spec"},
        {"info"},
        {"meetings", "list"},
        {"meetings", "get", "1"},
        {"dictations", "list"},
        {"dictations", "get", "1"},
    };
    for (const auto& variables : {std::map<std::string, std::optional<std::string>>{{"KAVEL_DB_PATH", db}},
                                  std::map<std::string, std::optional<std::string>>{}}) {
        for (const auto& command : commands) {
            SCOPED_TRACE(command.back());
            auto arguments = command;
            // The empty map marks the second pass, in which the path is given by option and no
            // variable can supply it.
            if (variables.empty()) arguments.insert(arguments.end(), {"--db-path", db});
            const auto json = clitest::envelope(clitest::runCLI(home.path(), Invocation{arguments, variables}));
            ASSERT_TRUE(json.is_object());
            EXPECT_EQ(json["meta"]["dbPath"], db);
        }
    }
    // The bare root command resolves as if no option were given: the variable decides.
    const auto root = clitest::envelope(clitest::runCLI(home.path(), Invocation{{}, {{"KAVEL_DB_PATH", db}}}));
    EXPECT_EQ(root["meta"]["dbPath"], db);
}

}  // namespace
