// The command line of kavel-cli: integer values, usage errors, help and the group commands.
#include "CLIHarness.h"
#include "KavelCLI/ArgumentParser.h"
#include "KavelCLI/CommandSpecPayload.h"
#include "KavelCLI/CommandTable.h"
#include "Platform/Core/DecimalInteger.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

using clitest::Invocation;

// Runs the real command-line program in a child process. GoogleTest builds a new fixture for each
// test, so each one gets its own temporary home folder and leaves nothing behind for the next.
class Arguments : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory home;
    // Passes no extra environment and no working directory. Tests that need a relative path to
    // resolve in a known folder call runCLI themselves with a full Invocation.
    testsupport::ProcessResult run(const std::vector<std::string>& arguments, const std::string& input = "") {
        return clitest::runCLI(home.path(), Invocation{arguments, {}, input});
    }
};

// Fixes the number syntax that the option and ID tests below build on: an optional single sign,
// then decimal digits only, with the whole text used up. A leading zero does not mean octal, so
// "010" is 10. One step past either end of the 64-bit range gives nullopt and not a wrapped or
// clamped value: 9223372036854775807 is read, 9223372036854775808 is not.
TEST(StrictInteger, AcceptsOnlySignedDecimalDigitsInRange) {
    const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
        {"0", 0},
        {"42", 42},
        {"+7", 7},
        {"-7", -7},
        {"010", 10},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"0x10", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"1e3", std::nullopt},
        {"5.0", std::nullopt},
        {"ten", std::nullopt},
        {"--5", std::nullopt},
        {"+-5", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(platform::parseDecimalInt64(text), expected) << "'" << text << "'";
    }
}

// Values that are not integers in range never reach a command: status 64, nothing on stdout.
TEST_F(Arguments, UsageErrorsLeaveStandardOutputEmpty) {
    // The cases cover bad numbers, a missing or repeated option value, options that belong to
    // another command, too few or too many positional arguments, and options placed before the
    // subcommand. The range errors here are those of the 64-bit parse; a number that parses but is
    // too large for --limit is a different failure with status 1, tested further down.
    const std::vector<std::vector<std::string>> cases = {
        {"meetings", "list", "--limit", "ten"},
        {"meetings", "list", "--limit", "0x10"},
        {"meetings", "list", "--limit", " 5"},
        {"meetings", "list", "--limit", "5 "},
        {"meetings", "list", "--limit", "1e3"},
        {"meetings", "list", "--limit", ""},
        {"meetings", "list", "--limit"},
        {"meetings", "list", "--folder-id", "9223372036854775808"},
        {"meetings", "list", "--folder-id", "-9223372036854775809"},
        {"meetings", "list", "-l", "5"},
        {"meetings", "list", "--unknown"},
        {"meetings", "list", "extra"},
        {"meetings", "list", "--limit", "5", "--limit", "6"},
        {"meetings", "get"},
        {"meetings", "get", "list"},
        {"meetings", "get", "1", "2"},
        {"meetings", "get", "1", "list"},
        {"meetings", "get", "012x"},
        {"meetings", "update-notes", "1"},
        {"meetings", "update-notes", "1", "--stdin", "--file", "notes.md"},
        {"meetings", "update-notes", "--stdin"},
        {"dictations", "get"},
        {"dictations", "get", "9223372036854775808"},
        {"dictations", "list", "get"},
        {"dictations", "list", "--folder-id", "1"},
        {"meetings", "bogus"},
        {"meetings", "--limit", "5", "list"},
        {"bogus"},
        {"--db-path", "/x.db"},
        {"info", "meetings"},
        {"spec", "--limit", "5"},
    };
    for (const auto& arguments : cases) {
        // Brackets keep empty and padded arguments visible in a failure trace: " 5" shows as [ 5]
        // and an empty value as [].
        std::string shown;
        for (const auto& a : arguments) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 64);
        EXPECT_EQ(result.standardOutput, "");
        // rfind with position 0 can match only at the start, so a result of 0 means that the text
        // begins with "Error: ".
        EXPECT_EQ(result.standardError.rfind("Error: ", 0), 0u) << result.standardError;
        EXPECT_NE(result.standardError.find("Usage: kavel-cli"), std::string::npos) << result.standardError;
        EXPECT_NE(result.standardError.find("--help' for more information."), std::string::npos);
    }
}

// The first line of a usage error names what was wrong; "--" only ends the options.
TEST_F(Arguments, UsageErrorsNameTheOffendingArgument) {
    // An unknown option is reported ahead of a stray argument, even when it comes later: "extra
    // --bogus" names --bogus, while "extra more" names the first stray word. After "--" everything
    // is positional, so "--limit" becomes an unexpected argument and "list" no longer selects a
    // command. In "get -- 1 2" the 1 is taken as the ID and the 2 is left over.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"meetings", "list", "extra", "more"}, "Error: Unexpected argument 'extra'.\n"},
        {{"meetings", "list", "extra", "--bogus"}, "Error: Unknown option '--bogus'.\n"},
        {{"meetings", "list", "-l", "5"}, "Error: Unknown option '-l'.\n"},
        {{"meetings", "list", "--limit", "5", "--", "3"}, "Error: Unexpected argument '3'.\n"},
        {{"meetings", "list", "--", "--limit"}, "Error: Unexpected argument '--limit'.\n"},
        {{"meetings", "get", "--", "1", "2"}, "Error: Unexpected argument '2'.\n"},
        {{"meetings", "bogus"}, "Error: Unknown command 'bogus'.\n"},
        {{"meetings", "--", "list"}, "Error: Unexpected argument 'list'.\n"},
        {{"--db-path", "/x.db"}, "Error: Unknown option '--db-path'.\n"},
    };
    for (const auto& [arguments, firstLine] : cases) {
        std::string shown;
        for (const auto& a : arguments) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 64);
        // The + 1 keeps the line feed in the comparison. If the output had no line feed, npos + 1
        // would wrap to 0 and the empty substring would fail against the expected line.
        EXPECT_EQ(result.standardError.substr(0, result.standardError.find('\n') + 1), firstLine);
    }
}

// Both note sources are given at once, and missing.md is never created. The expected message is
// about the pair of options, so the check has to come before the file is opened; otherwise the
// error would concern the file.
TEST_F(Arguments, ValidationFailureNamesBothSourcesAndReadsNothing) {
    testsupport::TemporaryDirectory data;
    clitest::TestDatabase database(data / "kavel.db");
    // Only the ID is set, so the notes compared at the end are the row's default ones.
    database.addMeeting({.id = 1});
    const auto result =
        clitest::runCLI(home.path(), Invocation{{"meetings", "update-notes", "1", "--stdin", "--file", "missing.md",
                                                 "--db-path", (data / "kavel.db").string()},
                                                {},
                                                "new notes"});
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.standardOutput, "");
    // Prefix match again: the usage line must be that of the subcommand, and what follows it is
    // left open.
    EXPECT_EQ(result.standardError.rfind("Error: Use exactly one of --stdin or --file.\nUsage: kavel-cli meetings "
                                         "update-notes",
                                         0),
              0u)
        << result.standardError;
    // Standard input held "new notes"; finding the old text shows that the refused command did not
    // write to the database.
    EXPECT_EQ(database.storedNotes(1), "## Summary\n- shipped");
}

// Edge values run through to the command: the limit range is the command's check (status 1).
TEST_F(Arguments, IntegerEdgeValuesReachTheCommand) {
    testsupport::TemporaryDirectory data;
    const std::string db = (data / "kavel.db").string();
    clitest::TestDatabase database(db);
    // Each meeting gets a folder ID at one end of the 64-bit range, so that a value narrowed or
    // rounded on its way to the query would select no row or the wrong one.
    database.addMeeting({.id = 1, .folderID = INT64_MAX});
    database.addMeeting({.id = 2, .folderID = INT64_MIN});
    database.addDictation({.id = 1});

    // Unlike the usage errors above, standardError is compared in full here, so an empty string
    // means that a successful run must print no diagnostics.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string standardError;
    };
    // These two texts mark the limits of the accepted range, 1 to 2147483647. They are shared by
    // the dictation and meeting cases, which must word the error alike.
    const std::string tooSmall =
        "Error: invalidInput(message: \"--limit must be greater than zero.\", fix: \"Pass a positive integer such as "
        "--limit 10.\")\n";
    const std::string tooLarge =
        "Error: invalidInput(message: \"--limit must be less than or equal to 2147483647.\", fix: \"Pass a positive "
        "integer such as --limit 10.\")\n";
    // A value that starts with a minus sign is still a value: "--limit -5" reaches the command and
    // fails its range check with status 1, not as an unknown option with status 64. The same holds
    // for a negative ID, with or without "--" before it. "010" passes as 10 and "+0001" finds
    // dictation 1.
    const std::vector<Case> cases = {
        {{"dictations", "list", "--limit", "2147483647"}, 0, ""},
        {{"dictations", "list", "--limit", "2147483648"}, 1, tooLarge},
        {{"dictations", "list", "--limit", "9223372036854775807"}, 1, tooLarge},
        {{"dictations", "list", "--limit", "0"}, 1, tooSmall},
        {{"dictations", "list", "--limit", "-1"}, 1, tooSmall},
        {{"dictations", "list", "--limit=-9223372036854775808"}, 1, tooSmall},
        {{"meetings", "list", "--limit", "1"}, 0, ""},
        {{"meetings", "list", "--limit", "2147483648"}, 1, tooLarge},
        {{"meetings", "list", "--limit", "-5"}, 1, tooSmall},
        {{"meetings", "list", "--limit", "010"}, 0, ""},
        {{"meetings", "list", "--folder-id", "9223372036854775807"}, 0, ""},
        {{"meetings", "list", "--folder-id", "-9223372036854775808"}, 0, ""},
        {{"meetings", "get", "-9223372036854775808"},
         1,
         "Error: notFound(message: \"No meeting exists with id -9223372036854775808.\", fix: \"Run `kavel-cli "
         "meetings list` to find a valid ID.\")\n"},
        {{"meetings", "get", "--", "-5"},
         1,
         "Error: notFound(message: \"No meeting exists with id -5.\", fix: \"Run `kavel-cli meetings list` to find a "
         "valid ID.\")\n"},
        {{"dictations", "get", "+0001"}, 0, ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        auto arguments = c.arguments;
        // Each case begins with a group and a subcommand, so index 2 is the first place where the
        // subcommand's options may stand. Appending at the end would break the "--" case: "get --
        // -5" has to become "get --db-path <db> -- -5", since after "--" the option would be read
        // as a positional argument.
        arguments.insert(arguments.begin() + 2, {"--db-path", db});
        const auto result = run(arguments);
        EXPECT_EQ(result.status, c.status) << result.standardError;
        EXPECT_EQ(result.standardError, c.standardError);
        // On success the output is the command's JSON, which this loop does not look at; only
        // failures must leave it empty.
        if (c.status != 0) {
            EXPECT_EQ(result.standardOutput, "");
        }
    }
    // The folder ids at both ends of the range select their own meeting.
    const auto top =
        clitest::envelope(run({"meetings", "list", "--folder-id", "9223372036854775807", "--db-path", db}));
    // Stops the test before element 0 is used when the filter matched nothing. Exactly one row
    // also shows that the filter was applied, as the database holds two meetings.
    ASSERT_EQ(top["data"].size(), 1u);
    EXPECT_EQ(top["data"][0]["folderID"], INT64_MAX);
    const auto bottom =
        clitest::envelope(run({"meetings", "list", "--folder-id=-9223372036854775808", "--db-path", db}));
    ASSERT_EQ(bottom["data"].size(), 1u);
    // This end of the range is passed in the "--folder-id=value" form, the other one as two
    // separate arguments.
    EXPECT_EQ(bottom["data"][0]["folderID"], INT64_MIN);
    EXPECT_EQ(clitest::envelope(run({"dictations", "get", "+0001", "--db-path", db}))["data"]["id"], 1);
}

// A value that equals a command name is a value, not a command.
TEST_F(Arguments, CommandNamesAsValues) {
    testsupport::TemporaryDirectory data;
    // The database file itself is called "list", the name of a subcommand, and is passed as a
    // relative path. It can be found only because the working directory of the run is the data
    // folder.
    clitest::TestDatabase database(data / "list");
    database.addMeeting({.id = 3});
    const auto result =
        clitest::runCLI(home.path(), Invocation{{"meetings", "get", "3", "--db-path", "list"}, {}, "", data.path()});
    // envelope() also checks status 0 and an empty error output, so the lines below need only look
    // at the content.
    const auto json = clitest::envelope(result);
    EXPECT_EQ(json["command"], "kavel-cli meetings get");
    EXPECT_EQ(json["data"]["id"], 3);
    // The path was given as "list", but the output must report it resolved against the working
    // directory.
    EXPECT_EQ(json["meta"]["dbPath"], (data / "list").string());

    // The same check for --file, with a file named after another subcommand. The trailing line
    // feed must survive into the stored notes.
    testsupport::writeFile(data / "get", "notes from a file named get\n");
    const auto update = clitest::runCLI(
        home.path(),
        Invocation{{"meetings", "update-notes", "3", "--file", "get", "--db-path", "list"}, {}, "", data.path()});
    EXPECT_EQ(clitest::envelope(update)["data"]["formattedNotes"], "notes from a file named get\n");
}

TEST_F(Arguments, HelpAndGroupCommandsPrintHelpWithStatusZero) {
    // mustContain lists fragments in no fixed order, so the layout of the help may change without
    // breaking these cases. The exact layout is tested for the root help alone, in the
    // CommandTable test.
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> mustContain;
    };
    // Help can be asked for with --help or -h, and a group without a subcommand prints its help
    // too, even when followed by a bare "--". That counts as success, so the text goes to standard
    // output, whereas "meetings bogus" above is an error with status 64.
    const std::vector<Case> cases = {
        {{"--help"},
         {"Agent-friendly CLI for local Kavel meetings and dictations.", "spec", "info", "meetings", "dictations",
          "Dump CLI command metadata as JSON."}},
        {{"-h"}, {"Agent-friendly CLI for local Kavel meetings and dictations."}},
        {{"meetings"},
         {"Inspect and update Kavel meetings.", "list", "List recent meetings.", "get", "Return a full meeting record.",
          "update-notes", "Replace stored meeting notes only."}},
        {{"meetings", "--help"}, {"Inspect and update Kavel meetings."}},
        {{"meetings", "--"}, {"Inspect and update Kavel meetings."}},
        {{"dictations"}, {"Inspect Kavel dictations.", "List recent dictations.", "Return a full dictation record."}},
        {{"meetings", "list", "--help"},
         {"kavel-cli meetings list", "--limit", "10", "Maximum number of meetings to return.", "--folder-id",
          "Restrict results to a specific folder ID.", "--db-path", "Override the absolute path to kavel.db.",
          "--support-dir", "Override the Kavel support directory. The CLI will look for kavel.db inside it."}},
        {{"meetings", "get", "--help"}, {"Meeting ID", "kavel-cli meetings get"}},
        {{"meetings", "update-notes", "-h"},
         {"Read the new notes body from stdin.", "Read the new notes body from a file.", "Meeting ID"}},
        {{"dictations", "list", "--help"}, {"Maximum number of dictations to return.", "10"}},
        {{"dictations", "get", "--help"}, {"Dictation ID"}},
        {{"info", "--help"}, {"Show resolved support and database paths.", "--db-path", "--support-dir"}},
        {{"spec", "--help"}, {"Dump CLI command metadata as JSON."}},
    };
    for (const auto& c : cases) {
        // Only the last argument is shown, which is "--help" for many cases; the message of the
        // failed check below names the missing text.
        SCOPED_TRACE(c.arguments.back());
        const auto result = run(c.arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.standardError, "");
        for (const auto& text : c.mustContain) {
            EXPECT_NE(result.standardOutput.find(text), std::string::npos) << text << "\n" << result.standardOutput;
        }
    }
}

// The parser and `spec` come from one table: every command `spec` lists is one the parser knows,
// under the same name and help line, and the root help keeps its exact layout.
// info and dictations list are read without CLI11 in their plain forms; every form, plain or
// not, must give the command the full parser gives.
TEST(PlainForms, ReadAsTheFullParserReadsThem) {
    using kavel::cli::DictationsListCommand;
    using kavel::cli::GlobalOptions;
    using kavel::cli::InfoCommand;
    // The expected results are written out by hand, so a change in the reading of any form shows
    // up here.
    struct Case {
        std::vector<std::string> arguments;
        GlobalOptions global;
        std::optional<std::int64_t> limit;  // set for dictations list
    };
    // An option splits at its first "=", so "--db-path=a=b" gives "a=b". "--db-path=" gives an
    // empty value, which is not the same as nullopt for an absent option. Without --limit a
    // dictation list gets 10, and "010" is also 10 because it is read as decimal.
    const std::vector<Case> cases = {
        {{"info"}, {}, std::nullopt},
        {{"info", "--db-path", "/d/k.db"}, {"/d/k.db", std::nullopt}, std::nullopt},
        {{"info", "--support-dir=/s", "--db-path", "list"}, {"list", "/s"}, std::nullopt},
        {{"info", "--db-path=a=b"}, {"a=b", std::nullopt}, std::nullopt},
        {{"info", "--db-path="}, {"", std::nullopt}, std::nullopt},
        {{"dictations", "list"}, {}, 10},
        {{"dictations", "list", "--limit", "+7", "--db-path=/x"}, {"/x", std::nullopt}, 7},
        {{"dictations", "list", "--limit=010", "--support-dir", "s"}, {std::nullopt, "s"}, 10},
        {{"dictations", "list", "--limit", "-5"}, {}, -5},
        {{"dictations", "list", "--limit=-9223372036854775808"}, {}, INT64_MIN},
    };
    for (const auto& [arguments, global, limit] : cases) {
        std::string shown;
        for (const auto& a : arguments) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const auto command = kavel::cli::ArgumentParser().parse(arguments);
        // limit also tells which command to expect: a value means dictations list, nullopt means
        // info.
        if (limit) {
            // get_if returns null when the variant holds another command, so the assertion has to
            // come before the pointer is used.
            const auto* list = std::get_if<DictationsListCommand>(&command);
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->global, global);
            EXPECT_EQ(list->limit, *limit);
        } else {
            const auto* info = std::get_if<InfoCommand>(&command);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->global, global);
        }
    }
    // The forms that are close to the plain ones must still be refused: an option without its
    // value, a repeated option, one that belongs to another command, a stray argument and a number
    // that does not parse.
    const std::vector<std::vector<std::string>> errors = {
        {"info", "--db-path"},
        {"info", "--db-path", "/a", "--db-path", "/b"},
        {"info", "--limit", "5"},
        {"info", "extra"},
        {"dictations", "list", "--limit", "5", "--limit", "6"},
        {"dictations", "list", "--limit", "ten"},
        {"dictations", "list", "--db-path", "/a", "7"},
    };
    for (const auto& arguments : errors) {
        EXPECT_THROW(kavel::cli::ArgumentParser().parse(arguments), kavel::cli::UsageError) << arguments.back();
    }
}

TEST(CommandTable, ParserAndSpecListTheSameCommands) {
    const auto payload = kavel::cli::CommandSpecPayload::standard();
    const auto table = kavel::cli::commandTable();
    // The loop indexes both lists with the same i, so unequal sizes must end the test here.
    // Comparing by index also fixes the order of the commands, not just the set.
    ASSERT_EQ(payload.commands.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& entry = table[i];
        SCOPED_TRACE(entry.path());
        EXPECT_EQ(payload.commands[i].name, entry.path());
        EXPECT_EQ(payload.commands[i].usage.rfind("kavel-cli " + entry.path(), 0), 0u);
        std::vector<std::string> arguments;
        // Turns the path back into separate arguments: "meetings list" becomes {"meetings",
        // "list", "--help"}. Passed as one string it would be looked up as a single, unknown
        // command name.
        std::istringstream words(entry.path());
        for (std::string word; words >> word;) arguments.push_back(word);
        arguments.push_back("--help");
        try {
            kavel::cli::ArgumentParser().parse(arguments);
            // parse() reports help by throwing HelpRequest, so a normal return means that the
            // request was missed. Without this line such a return would let the test pass
            // unnoticed.
            ADD_FAILURE() << "help expected";
        } catch (const kavel::cli::HelpRequest& help) {
            // The first line, without its line feed, must be the help text from the table.
            EXPECT_EQ(help.text.substr(0, help.text.find('\n')), entry.help);
            // The space after the path makes sure that the name ends there and is not just the
            // beginning of a longer one.
            EXPECT_NE(help.text.find("Usage: kavel-cli " + entry.path() + " "), std::string::npos) << help.text;
        }
    }
    EXPECT_EQ(payload.commands.front().summary, "Dump the command tree and CLI schema metadata.");

    try {
        kavel::cli::ArgumentParser().parse({"--help"});
        ADD_FAILURE() << "help expected";
    } catch (const kavel::cli::HelpRequest& help) {
        // Compared as a whole, so the column width, the order of the subcommands and the empty
        // line at the end all count. A new command or a changed help line in the table needs a
        // change here too.
        EXPECT_EQ(help.text,
                  "Agent-friendly CLI for local Kavel meetings and dictations.\n"
                  "Usage: kavel-cli [OPTIONS] [SUBCOMMAND]\n\n"
                  "Options:\n"
                  "  -h,--help                   Print this help message and exit\n\n"
                  "Subcommands:\n"
                  "  spec                        Dump CLI command metadata as JSON.\n"
                  "  info                        Show resolved support and database paths.\n"
                  "  meetings                    Inspect and update Kavel meetings.\n"
                  "  dictations                  Inspect Kavel dictations.\n\n");
    }
}

}  // namespace
