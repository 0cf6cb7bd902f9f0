#pragma once
// The command tree of kavel-cli on top of CLI11, with the behaviour scripts rely on:
// - commands are picked by exact name from the front of the arguments, so after a leaf command
//   every argument is that command's (a value that equals another command's name is a value);
// - integer values are strict (optional sign and decimal digits; no octal, hex, blanks, and
//   nothing out of the 64-bit range is clamped);
// - a group command named alone, and any --help/-h, ask for help;
// - the validation step of `meetings update-notes` runs here, after parsing.
//   kavel::cli::ArgumentParser parser;
//   ParsedCommand command = parser.parse({"meetings", "list", "--limit", "5"});
// The commands themselves come from CommandTable.h, which `spec` prints as well.
// Thread-safety: one parser per thread.
#include "KavelCLI/DictationsGetCommand.h"
#include "KavelCLI/DictationsListCommand.h"
#include "KavelCLI/InfoCommand.h"
#include "KavelCLI/KavelCLI.h"
#include "KavelCLI/MeetingsGetCommand.h"
#include "KavelCLI/MeetingsListCommand.h"
#include "KavelCLI/MeetingsUpdateNotesCommand.h"
#include "KavelCLI/SpecCommand.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace kavel::cli {

using ParsedCommand = std::variant<KavelCLI, SpecCommand, InfoCommand, MeetingsListCommand, MeetingsGetCommand,
                                   MeetingsUpdateNotesCommand, DictationsListCommand, DictationsGetCommand>;

/// Help was asked for (or a group command was named alone): print `text` on standard output, status 0.
struct HelpRequest {
    std::string text;
};

/// A usage or validation error: nothing on standard output, report() on standard error, status 64.
class UsageError : public std::runtime_error {
public:
    UsageError(const std::string& message, std::string usage, std::string commandName);
    /// "Error: <message>\n" + the usage line + "See '<command> --help' for more information.\n"
    std::string report() const;

private:
    std::string usage_;
    std::string commandName_;
};

class ArgumentParser {
public:
    ArgumentParser();
    ~ArgumentParser();
    ArgumentParser(const ArgumentParser&) = delete;
    ArgumentParser& operator=(const ArgumentParser&) = delete;

    /// Picks one command and fills its fields. Throws HelpRequest or UsageError.
    ParsedCommand parse(const std::vector<std::string>& arguments);

private:
    struct Tree;
    std::unique_ptr<Tree> tree_;
};

}  // namespace kavel::cli
