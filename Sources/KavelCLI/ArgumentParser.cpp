#include "KavelCLI/ArgumentParser.h"

#include "KavelCLI/CommandTable.h"
#include "Platform/Core/DecimalInteger.h"

// CLI11 includes <iostream> only to name std::cout and std::cerr (defaults of functions this
// tool never calls), and that header's static object sets up the standard streams and with them
// the whole C++ locale at every start of every command. The declarations are those <iostream>
// makes; this file is kept out of the unity build so that nothing else compiles under them. Only
// GNU's library is treated so; with any other, CLI11 includes <iostream> as usual.
#include <istream>
#include <ostream>
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
}  // namespace std
#endif
#include <CLI/CLI.hpp>

#include <algorithm>
#include <functional>
#include <optional>

namespace kavel::cli {

namespace {

constexpr const char* dbPathHelp = "Override the absolute path to kavel.db.";
constexpr const char* supportDirHelp =
    "Override the Kavel support directory. The CLI will look for kavel.db inside it.";

std::string integerRangeMessage(const std::string& text) {
    return "The value '" + text + "' is not an integer from -9223372036854775808 to 9223372036854775807.";
}

// CLI11 reads integers with strtoll in base 0 (octal, hex, leading blanks, clamping); every
// integer here is taken as text and converted strictly instead.
CLI::Option* addInteger(CLI::App& app, const std::string& name, std::function<void(std::int64_t)> assign,
                        const std::string& help) {
    auto* option = app.add_option_function<std::string>(
        name,
        [assign = std::move(assign)](const std::string& text) {
            assign(platform::parseDecimalInt64(text).value_or(0));
        },
        help);
    option->check(CLI::Validator(
        [](std::string& text) { return platform::parseDecimalInt64(text) ? std::string() : integerRangeMessage(text); },
        "", "strict integer"));
    return option;
}

CLI::Option* addText(CLI::App& app, const std::string& name, std::optional<std::string>& target,
                     const std::string& help, const std::string& valueName) {
    return app
        .add_option_function<std::string>(
            name, [&target](const std::string& text) { target = text; }, help)
        ->type_name(valueName);
}

void addGlobalOptions(CLI::App& app, GlobalOptions& global) {
    addText(app, "--db-path", global.dbPath, dbPathHelp, "<path>");
    addText(app, "--support-dir", global.supportDir, supportDirHelp, "<dir>");
}

// "--name=value" becomes "--name" "value", so an empty value stays empty instead of CLI11 taking
// the next argument as the value.
std::vector<std::string> splitAttachedValues(const CLI::App& app, const std::vector<std::string>& arguments) {
    std::vector<std::string> split;
    bool positionalOnly = false;
    for (const auto& argument : arguments) {
        if (argument == "--") positionalOnly = true;
        const auto equals = argument.find('=');
        if (!positionalOnly && argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            const std::string name = argument.substr(0, equals);
            const CLI::Option* option = app.get_option_no_throw(name);
            if (option != nullptr && !option->get_positional() && option->get_type_size_max() > 0) {
                split.push_back(name);
                split.push_back(argument.substr(equals + 1));
                continue;
            }
        }
        split.push_back(argument);
    }
    return split;
}

}  // namespace

UsageError::UsageError(const std::string& message, std::string usage, std::string commandName)
    : std::runtime_error(message), usage_(std::move(usage)), commandName_(std::move(commandName)) {}

std::string UsageError::report() const {
    std::string text = "Error: ";
    text += what();
    text += "\n";
    text += usage_;
    if (!usage_.empty() && usage_.back() != '\n') text += "\n";
    text += "See '" + commandName_ + " --help' for more information.\n";
    return text;
}

struct ArgumentParser::Tree {
    struct Node {
        CLI::App* app;
        CommandKind kind;
    };

    CLI::App root{KavelCLI::abstract, "kavel-cli"};
    std::vector<Node> nodes;

    SpecCommand spec;
    InfoCommand info;
    MeetingsListCommand meetingsList;
    MeetingsGetCommand meetingsGet;
    MeetingsUpdateNotesCommand meetingsUpdateNotes;
    DictationsListCommand dictationsList;
    DictationsGetCommand dictationsGet;

    // Every command, or only the one asked for (and its group): a process runs one command, and
    // building the others' parsers is start-up time spent for nothing.
    explicit Tree(const CommandEntry* only) {
        for (const CommandEntry& entry : commandTable()) {
            if (only != nullptr && &entry != only) continue;
            CLI::App* parent = entry.group.empty() ? &root : group(entry.group);
            CLI::App* app = parent->add_subcommand(std::string(entry.name), std::string(entry.help));
            declareOptions(entry.kind, *app);
            nodes.push_back({app, entry.kind});
        }
    }

    // A group appears in help where its first command stands in the table.
    CLI::App* group(std::string_view name) {
        if (CLI::App* existing = child(&root, std::string(name))) return existing;
        for (const CommandGroup& known : commandGroups()) {
            if (known.name == name) return root.add_subcommand(std::string(known.name), std::string(known.help));
        }
        throw std::logic_error("Command group missing from the table: " + std::string(name));
    }

    // Each command's own arguments, bound to the fields of its command value.
    void declareOptions(CommandKind kind, CLI::App& app) {
        switch (kind) {
            case CommandKind::spec:
                addGlobalOptions(app, spec.global);
                break;
            case CommandKind::info:
                addGlobalOptions(app, info.global);
                break;
            case CommandKind::meetingsList:
                addInteger(
                    app, "--limit", [this](std::int64_t v) { meetingsList.limit = v; },
                    "Maximum number of meetings to return.")
                    ->type_name("<n>")
                    ->default_str("10");
                addInteger(
                    app, "--folder-id", [this](std::int64_t v) { meetingsList.folderID = v; },
                    "Restrict results to a specific folder ID.")
                    ->type_name("<id>");
                addGlobalOptions(app, meetingsList.global);
                break;
            case CommandKind::meetingsGet:
                addInteger(
                    app, "id", [this](std::int64_t v) { meetingsGet.id = v; }, "Meeting ID")
                    ->required()
                    ->type_name("<id>");
                addGlobalOptions(app, meetingsGet.global);
                break;
            case CommandKind::meetingsUpdateNotes:
                addInteger(
                    app, "id", [this](std::int64_t v) { meetingsUpdateNotes.id = v; }, "Meeting ID")
                    ->required()
                    ->type_name("<id>");
                app.add_flag("--stdin", meetingsUpdateNotes.stdin, "Read the new notes body from stdin.");
                addText(app, "--file", meetingsUpdateNotes.file, "Read the new notes body from a file.", "<path>");
                addGlobalOptions(app, meetingsUpdateNotes.global);
                break;
            case CommandKind::dictationsList:
                addInteger(
                    app, "--limit", [this](std::int64_t v) { dictationsList.limit = v; },
                    "Maximum number of dictations to return.")
                    ->type_name("<n>")
                    ->default_str("10");
                addGlobalOptions(app, dictationsList.global);
                break;
            case CommandKind::dictationsGet:
                addInteger(
                    app, "id", [this](std::int64_t v) { dictationsGet.id = v; }, "Dictation ID")
                    ->required()
                    ->type_name("<id>");
                addGlobalOptions(app, dictationsGet.global);
                break;
        }
    }

    // Nothing for the root and the group commands.
    std::optional<CommandKind> kindOf(const CLI::App* app) const {
        for (const auto& node : nodes) {
            if (node.app == app) return node.kind;
        }
        return std::nullopt;
    }

    static CLI::App* child(CLI::App* app, const std::string& name) {
        for (CLI::App* sub : app->get_subcommands({})) {
            if (sub->get_name() == name) return sub;
        }
        return nullptr;
    }

    // The name help and usage show a command under: the names of its ancestors.
    static std::string prefixOf(const std::string& fullName) {
        const auto space = fullName.rfind(' ');
        return space == std::string::npos ? std::string() : fullName.substr(0, space);
    }

    static std::string usage(const CLI::App* app, const std::string& fullName) {
        return CLI::Formatter().make_usage(app, fullName);
    }

    ParsedCommand command(CommandKind kind) const {
        switch (kind) {
            case CommandKind::spec:
                return spec;
            case CommandKind::info:
                return info;
            case CommandKind::meetingsList:
                return meetingsList;
            case CommandKind::meetingsGet:
                return meetingsGet;
            case CommandKind::meetingsUpdateNotes:
                return meetingsUpdateNotes;
            case CommandKind::dictationsList:
                return dictationsList;
            case CommandKind::dictationsGet:
                return dictationsGet;
        }
        return KavelCLI{};
    }
};

ArgumentParser::ArgumentParser() = default;
ArgumentParser::~ArgumentParser() = default;

namespace {

// The command the arguments name from their front, when they name one (else help or an error
// follows, which shows the whole tree).
const CommandEntry* namedCommand(const std::vector<std::string>& arguments) {
    for (const CommandEntry& entry : commandTable()) {
        if (entry.group.empty() ? !arguments.empty() && arguments[0] == entry.name
                                : arguments.size() >= 2 && arguments[0] == entry.group && arguments[1] == entry.name)
            return &entry;
    }
    return nullptr;
}

// The value of a known option in its plain form: "--name value" or "--name=value", not empty and
// not starting with '-' (what CLI11 might read otherwise is left to it). Advances `at` past it.
std::optional<std::string> plainValue(const std::vector<std::string>& arguments, size_t& at, std::string_view name) {
    const std::string& argument = arguments[at];
    std::string value;
    size_t next = at + 1;
    if (argument == name) {
        if (next >= arguments.size()) return std::nullopt;
        value = arguments[next++];
    } else if (argument.size() > name.size() && argument.compare(0, name.size(), name) == 0 &&
               argument[name.size()] == '=') {
        value = argument.substr(name.size() + 1);
    } else {
        return std::nullopt;
    }
    if (value.empty() || value.front() == '-') return std::nullopt;
    at = next;
    return value;
}

// `info` and `dictations list` in their plain forms (each option at most once, a plain value,
// a strict integer limit) are read here without building a CLI11 parser: its option set-up alone
// initialises the C++ locale, most of these short commands' own time. Anything else — help,
// errors, other forms — goes to the full parser, which reads these forms the same way.
std::optional<ParsedCommand> plainCommand(const std::vector<std::string>& arguments) {
    const bool info = !arguments.empty() && arguments[0] == "info";
    const bool dictationsList = arguments.size() >= 2 && arguments[0] == "dictations" && arguments[1] == "list";
    if (!info && !dictationsList) return std::nullopt;
    GlobalOptions global;
    std::optional<std::int64_t> limit;
    for (size_t at = info ? 1 : 2; at < arguments.size();) {
        if (!global.dbPath && (global.dbPath = plainValue(arguments, at, "--db-path"))) continue;
        if (!global.supportDir && (global.supportDir = plainValue(arguments, at, "--support-dir"))) continue;
        if (dictationsList && !limit) {
            if (const auto text = plainValue(arguments, at, "--limit")) {
                limit = platform::parseDecimalInt64(*text);
                if (limit) continue;
            }
        }
        return std::nullopt;
    }
    if (info) return InfoCommand{global};
    DictationsListCommand command{global};
    if (limit) command.limit = *limit;
    return command;
}

}  // namespace

ParsedCommand ArgumentParser::parse(const std::vector<std::string>& arguments) {
    if (auto plain = plainCommand(arguments)) return std::move(*plain);
    tree_ = std::make_unique<Tree>(namedCommand(arguments));
    CLI::App* node = &tree_->root;
    std::string fullName = "kavel-cli";
    size_t used = 0;
    while (used < arguments.size()) {
        CLI::App* next = Tree::child(node, arguments[used]);
        if (next == nullptr) break;
        node = next;
        fullName += " " + next->get_name();
        ++used;
    }
    std::vector<std::string> rest(arguments.begin() + static_cast<std::ptrdiff_t>(used), arguments.end());
    const std::optional<CommandKind> kind = tree_->kindOf(node);

    if (!kind) {
        // The root or a group command: no options of its own, only subcommands. A leading "--"
        // only ends the options, as it does for a leaf command.
        const std::string help = node->help(Tree::prefixOf(fullName));
        if (!rest.empty() && rest.front() == "--") {
            if (rest.size() > 1) {
                throw UsageError("Unexpected argument '" + rest[1] + "'.", Tree::usage(node, fullName), fullName);
            }
            rest.clear();
        }
        if (rest.empty()) {
            if (node == &tree_->root) return KavelCLI{};
            throw HelpRequest{help};
        }
        if (rest.front() == "-h" || rest.front() == "--help") throw HelpRequest{help};
        const std::string& argument = rest.front();
        const std::string message = argument.size() > 1 && argument.front() == '-'
                                        ? "Unknown option '" + argument + "'."
                                        : "Unknown command '" + argument + "'.";
        throw UsageError(message, Tree::usage(node, fullName), fullName);
    }

    std::vector<std::string> reversed = splitAttachedValues(*node, rest);
    std::reverse(reversed.begin(), reversed.end());
    try {
        // Parsing the leaf on its own keeps CLI11 from reading a later argument as a sibling command.
        node->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        throw HelpRequest{node->help(Tree::prefixOf(fullName))};
    } catch (const CLI::CallForAllHelp&) {
        throw HelpRequest{node->help(Tree::prefixOf(fullName), CLI::AppFormatMode::All)};
    } catch (const CLI::ExtrasError&) {
        // Name the first unknown option, else the first surplus value. CLI11 keeps the "--" marker
        // among the surplus; it is no argument of its own, and what follows it is never an option.
        std::optional<std::string> unexpected;
        std::optional<std::string> unknownOption;
        bool positionalOnly = false;
        for (const auto& argument : node->remaining()) {
            if (argument == "--" && !positionalOnly) {
                positionalOnly = true;
                continue;
            }
            if (!unexpected) unexpected = argument;
            if (!positionalOnly && argument.size() > 1 && argument.front() == '-' &&
                !platform::parseDecimalInt64(argument)) {
                unknownOption = argument;
                break;
            }
        }
        const std::string message = unknownOption ? "Unknown option '" + *unknownOption + "'."
                                                  : "Unexpected argument '" + unexpected.value_or("--") + "'.";
        throw UsageError(message, Tree::usage(node, fullName), fullName);
    } catch (const CLI::ParseError& error) {
        throw UsageError(error.what(), Tree::usage(node, fullName), fullName);
    }

    ParsedCommand command = tree_->command(*kind);
    if (auto* update = std::get_if<MeetingsUpdateNotesCommand>(&command)) {
        try {
            update->validate();
        } catch (const ValidationFailure& failure) {
            throw UsageError(failure.what(), Tree::usage(node, fullName), fullName);
        }
    }
    return command;
}

}  // namespace kavel::cli
