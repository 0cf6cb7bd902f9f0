// `dictations list|get`, `info`, `spec`, the bare root command, and encoding failures.
#include "CLIHarness.h"
#include "KavelCLI/CommandSpecPayload.h"
#include "KavelCLI/ExecutableLocation.h"

#include <gtest/gtest.h>

namespace {

using clitest::Invocation;
namespace fs = std::filesystem;

// Checks the dictation commands, info, spec and the bare root by running the built tool and
// comparing its exit status, standard output and standard error. In the first fixture the tests
// and the tool meet in kavel.db inside the data directory: a test writes rows there through
// TestDatabase, and run() points the tool at it with KAVEL_SUPPORT_DIR. That file appears when a
// test constructs its TestDatabase, so a command run earlier sees no database. The later tests ask
// where the tool, its bundle and its default data lie, partly by calling the path functions
// directly.
class DictationCommands : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory home;
    testsupport::TemporaryDirectory data;
    // Built from `data`, so `data` must stay declared above it: members are initialised in
    // declaration order. The name has to be kavel.db, because that is the file the tool looks for
    // inside a support directory.
    std::string db = (data / "kavel.db").string();

    testsupport::ProcessResult run(std::vector<std::string> arguments) {
        return clitest::runCLI(home.path(),
                               Invocation{std::move(arguments), {{"KAVEL_SUPPORT_DIR", data.path().string()}}});
    }
};

TEST_F(DictationCommands, ListRowsCarryNoTextAndGetCarriesItUnchanged) {
    clitest::TestDatabase database(db);
    // Eleven rows with the same default timestamp, so the timestamp can't decide their order. With
    // row 40 that makes twelve, two more than the list shows when no limit is given.
    for (int id = 1; id <= 11; ++id) database.addDictation({.id = id});
    database.addDictation({.id = 40,
                           .timestamp = "2026-04-02T10:00:00Z",
                           .durationSeconds = 2,
                           .rawText = "  Line one\nline two ✓ \"quoted\"  ",
                           .appContext = std::nullopt,
                           .wordCount = 6});

    const auto list = clitest::envelope(run({"dictations", "list"}));
    EXPECT_EQ(list["command"], "kavel-cli dictations list");
    // Newest first and cut to ten: 40, then 11 down to 3, which leaves out 2 and 1.
    ASSERT_EQ(list["data"].size(), 10u);
    EXPECT_EQ(list["data"][0]["id"], 40);
    EXPECT_EQ(list["data"][9]["id"], 3);
    // keysOf keeps the printed order, so this checks both that the keys are sorted and that
    // rawText is absent from list rows.
    EXPECT_EQ(clitest::keysOf(list["data"][0]),
              (std::vector<std::string>{"appContext", "durationSeconds", "id", "timestamp", "wordCount"}));
    // A NULL app context is printed as an empty string instead of dropping the key, so the rows
    // keep one set of keys.
    EXPECT_EQ(list["data"][0]["appContext"], "");
    EXPECT_EQ(list["data"][1]["appContext"], "com.example.editor");
    EXPECT_EQ(list["data"][1]["durationSeconds"], 4.5);

    const auto get = clitest::envelope(run({"dictations", "get", "40"}));
    EXPECT_EQ(get["command"], "kavel-cli dictations get");
    EXPECT_EQ(clitest::keysOf(get["data"]),
              (std::vector<std::string>{"appContext", "durationSeconds", "id", "rawText", "timestamp", "wordCount"}));
    EXPECT_EQ(get["data"]["rawText"], "  Line one\nline two ✓ \"quoted\"  ");
    EXPECT_EQ(get["data"]["timestamp"], "2026-04-02T10:00:00Z");
    EXPECT_EQ(get["data"]["wordCount"], 6);
}

TEST_F(DictationCommands, EmptyMissingAndUnknown) {
    const auto missingList = clitest::envelope(run({"dictations", "list"}));
    EXPECT_EQ(missingList["data"], nlohmann::ordered_json::array());
    EXPECT_EQ(missingList["meta"]["warnings"][0], "No Kavel database exists at the resolved path.");

    // Also shows that list did not create the file, or this would be a notFound error.
    const auto missingGet = run({"dictations", "get", "1"});
    EXPECT_EQ(missingGet.status, 1);
    EXPECT_EQ(missingGet.standardOutput, "");
    EXPECT_EQ(missingGet.standardError,
              "Error: databaseUnavailable(message: \"No Kavel database exists at the resolved path.\", fix: \"Launch "
              "Kavel once or pass --db-path/--support-dir to point at the correct data directory.\")\n");

    // Constructing it creates the file with its tables but no rows, so from here on the same list
    // gives an empty array without the warning, and get names the id instead of the path.
    clitest::TestDatabase database(db);
    const auto empty = clitest::envelope(run({"dictations", "list"}));
    EXPECT_EQ(empty["data"], nlohmann::ordered_json::array());
    EXPECT_EQ(empty["meta"]["warnings"], nlohmann::ordered_json::array());

    const auto unknown = run({"dictations", "get", "7"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.standardOutput, "");
    EXPECT_EQ(unknown.standardError,
              "Error: notFound(message: \"No dictation exists with id 7.\", fix: \"Run `kavel-cli dictations list` to "
              "find a valid ID.\")\n");
}

// A value JSON cannot hold fails the command (status 1, nothing on stdout) instead of exiting 0.
TEST_F(DictationCommands, NonFiniteDurationFailsTheEncoding) {
    clitest::TestDatabase database(db);
    database.addDictation({.id = 1});
    // 9e999 is beyond the range of a double (about 1.8e308), so SQLite reads the literal as
    // infinity.
    database.execute("UPDATE dictations SET duration_seconds = 9e999 WHERE id = 1");
    database.addMeeting({.id = 1});
    database.execute("UPDATE meetings SET duration_seconds = -9e999 WHERE id = 1");
    // The place in the message follows the shape of the envelope: a list holds an array, so its
    // first row is data[0], while get holds the object itself under data.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"dictations", "list"}, "inf at data[0].durationSeconds"},
        {{"dictations", "get", "1"}, "inf at data.durationSeconds"},
        {{"meetings", "list"}, "-inf at data[0].durationSeconds"},
        {{"meetings", "get", "1"}, "-inf at data.durationSeconds"},
    };
    for (const auto& [arguments, where] : cases) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError,
                  "Error: Failed to encode JSON output: Unable to encode the non-finite number " + where + ".\n");
    }
}

TEST_F(DictationCommands, InvalidUTF8StoredByAnotherProgramIsShownAsReplacement) {
    clitest::TestDatabase database(db);
    database.addDictation({.id = 1});
    // The bytes are a, FF, b. The cast to TEXT relabels the blob without checking it, and FF can't
    // occur in valid UTF-8.
    database.execute("UPDATE dictations SET raw_text = CAST(X'61FF62' AS TEXT) WHERE id = 1");
    const auto get = clitest::envelope(run({"dictations", "get", "1"}));
    // EF BF BD is U+FFFD, so one bad byte becomes one replacement character. The literal is split
    // because b is a hex digit and would be read as part of the escape before it.
    EXPECT_EQ(get["data"]["rawText"],
              "a\xEF\xBF\xBD"
              "b");
}

class InfoAndSpec : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory home;
};

TEST_F(InfoAndSpec, InfoReportsPathsAndTheRealExecutable) {
    testsupport::TemporaryDirectory data;
    const auto missing = clitest::envelope(
        clitest::runCLI(home.path(), Invocation{{"info", "--db-path", (data / "nothing.db").string()}}));
    EXPECT_EQ(clitest::keysOf(missing["data"]).back(), "supportDirectory");
    EXPECT_EQ(missing["data"]["databaseExists"], false);
    EXPECT_EQ(missing["data"]["schemaVersion"], 1);
    // canonical() resolves links in the expected path, so the tool has to report the real file and
    // not a link to it.
    EXPECT_EQ(missing["data"]["executablePath"], fs::canonical(clitest::programPath()).string());
    // An installed app at this path is the fallback bundle, so the key can be expected to be
    // missing only on a machine without one.
    if (!fs::exists("/Applications/Kavel.app")) {
        EXPECT_FALSE(missing["data"].contains("appBundlePath"));
    }

    // databaseExists tells whether something is at the path, not whether it can be opened: a
    // folder counts too.
    fs::create_directories(data / "folder.db");
    const auto folder = clitest::envelope(
        clitest::runCLI(home.path(), Invocation{{"info", "--db-path", (data / "folder.db").string()}}));
    EXPECT_EQ(folder["data"]["databaseExists"], true);
}

// Started through the search path, argv[0] is only "kavel-cli"; the report still names the file.
TEST_F(InfoAndSpec, ExecutablePathThroughTheSearchPath) {
    testsupport::TemporaryDirectory bin;
    testsupport::TemporaryDirectory elsewhere;
    fs::copy_file(clitest::programPath(), bin / "kavel-cli");
    // The working directory differs from the one holding the copy, so resolving the bare name
    // against it would give a wrong path and fail the test.
    const auto result = clitest::runCLI(
        home.path(),
        Invocation{{"-c", "kavel-cli info"}, {{"PATH", bin.path().string() + ":/usr/bin:/bin"}}, "", elsewhere.path()},
        "/bin/sh");
    const auto json = clitest::envelope(result);
    EXPECT_EQ(json["data"]["executablePath"], fs::canonical(bin / "kavel-cli").string());
}

TEST_F(InfoAndSpec, BundleFoundFromTheToolsOwnPath) {
    testsupport::TemporaryDirectory root;
    const auto inBundle = root / "Build/Kavel.app/Contents/MacOS/kavel-cli";
    const auto notBundle = root / "opt/Contents/kavel-cli";
    for (const auto& target : {inBundle, notBundle}) {
        fs::create_directories(target.parent_path());
        fs::copy_file(clitest::programPath(), target);
    }
    const auto bundled = clitest::envelope(clitest::runCLI(home.path(), Invocation{{"info"}}, inBundle));
    EXPECT_EQ(bundled["data"]["appBundlePath"], fs::canonical(root / "Build/Kavel.app").string());
    if (!fs::exists("/Applications/Kavel.app")) {
        const auto plain = clitest::envelope(clitest::runCLI(home.path(), Invocation{{"info"}}, notBundle));
        EXPECT_FALSE(plain["data"].contains("appBundlePath"));
    }
}

TEST(ExecutableLocation, AppBundlePathRules) {
    testsupport::TemporaryDirectory installed;
    // `installed` exists and `none` doesn't, which decides whether the second argument can serve
    // as the fallback bundle.
    const fs::path none = installed / "absent.app";
    using kavel::cli::ExecutableLocation::appBundlePath;
    EXPECT_EQ(appBundlePath("/Applications/Kavel.app/Contents/MacOS/kavel-cli", none), "/Applications/Kavel.app");
    // The tool's own bundle wins even when the fallback exists.
    EXPECT_EQ(appBundlePath("/Users/me/Build/Kavel.app/Contents/MacOS/kavel-cli", installed.path()),
              "/Users/me/Build/Kavel.app");
    // Cut at the last Contents, the path leaves /a/X.app/Contents/b, which doesn't end in .app,
    // and the earlier bundle isn't tried.
    EXPECT_EQ(appBundlePath("/a/X.app/Contents/b/Contents/kavel-cli", none), std::nullopt)
        << "the last Contents counts";
    EXPECT_EQ(appBundlePath("/opt/Contents/kavel-cli", none), std::nullopt);
    EXPECT_EQ(appBundlePath("/opt/Contents/kavel-cli", installed.path()), installed.path().string());
    EXPECT_EQ(appBundlePath("/X.app/contents/kavel-cli", none), std::nullopt) << "case matters";
    EXPECT_EQ(kavel::cli::ExecutableLocation::standardizedPath("./bin/../kavel-cli", "/work"), "/work/kavel-cli");
}

TEST_F(InfoAndSpec, SpecAndTheBareRootPrintTheFixedTable) {
    const auto spec =
        clitest::envelope(clitest::runCLI(home.path(), Invocation{{"spec", "--db-path", "/nowhere/x.db"}}));
    EXPECT_EQ(spec["command"], "kavel-cli spec");
    EXPECT_EQ(spec["meta"]["dbPath"], "/nowhere/x.db");
    EXPECT_EQ(clitest::keysOf(spec["data"]), (std::vector<std::string>{"commands", "schemaVersion"}));
    EXPECT_EQ(spec["data"]["schemaVersion"], 1);
    const auto& commands = spec["data"]["commands"];
    ASSERT_EQ(commands.size(), 7u);
    EXPECT_EQ(clitest::keysOf(commands[0]), (std::vector<std::string>{"examples", "name", "summary", "usage"}));
    std::vector<std::string> names;
    for (const auto& c : commands) names.push_back(c["name"]);
    // The index checks below rely on this order: 4 is update-notes and 6 is dictations get.
    EXPECT_EQ(names, (std::vector<std::string>{"spec", "info", "meetings list", "meetings get", "meetings update-notes",
                                               "dictations list", "dictations get"}));
    EXPECT_EQ(commands[0]["summary"], "Dump the command tree and CLI schema metadata.");
    EXPECT_EQ(commands[1]["usage"], "kavel-cli info [--db-path <path>] [--support-dir <dir>]");
    EXPECT_EQ(commands[1]["examples"][1], "kavel-cli info --support-dir ~/Library/Application\\ Support/Kavel");
    EXPECT_EQ(commands[4]["usage"], "kavel-cli meetings update-notes <id> (--stdin | --file <path>)");
    EXPECT_EQ(commands[4]["examples"][1], "cat notes.md | kavel-cli meetings update-notes 42 --stdin");
    EXPECT_EQ(commands[6]["examples"][0], "kavel-cli dictations get 7");
    // Going through nlohmann::json sorts the keys. ordered_json compares objects in key order, so
    // converting the payload straight to it could fail on order alone.
    EXPECT_EQ(spec["data"], nlohmann::ordered_json(nlohmann::json(kavel::cli::CommandSpecPayload::standard())));
    EXPECT_FALSE(fs::exists("/nowhere/x.db"));

    const auto root = clitest::envelope(clitest::runCLI(home.path(), Invocation{{}}));
    EXPECT_EQ(root["command"], "kavel-cli");
    EXPECT_EQ(root["data"], spec["data"]);
    EXPECT_EQ(root["meta"]["dbPath"], (home / "Library/Application Support/Kavel/kavel.db").string());
    EXPECT_FALSE(fs::exists(home / "Library")) << "neither spec nor the root opens the database";
}

}  // namespace
