/*
 * Holds the fixed lists of groups and leaf commands that other code reads through spans. An entry
 * ties a command kind to its place under the root, its help line, and the usage and examples shown
 * by `spec`. Help lines come from the command types themselves, so rewording an abstract changes
 * the table too.
 */
#include "KavelCLI/CommandTable.h"

#include "KavelCLI/DictationsGetCommand.h"
#include "KavelCLI/DictationsListCommand.h"
#include "KavelCLI/InfoCommand.h"
#include "KavelCLI/MeetingsGetCommand.h"
#include "KavelCLI/MeetingsListCommand.h"
#include "KavelCLI/MeetingsUpdateNotesCommand.h"
#include "KavelCLI/SpecCommand.h"

#include <array>

namespace kavel::cli {

// Group and name are joined by one space: "meetings" and "get" give "meetings get", while an empty
// group gives just "info".
std::string CommandEntry::path() const {
    if (group.empty()) return std::string(name);
    return std::string(group) + " " + std::string(name);
}

std::span<const CommandGroup> commandGroups() {
    // Static storage keeps the returned span valid after the call; a local array would leave it
    // dangling.
    static constexpr std::array<CommandGroup, 2> groups{{
        {"meetings", "Inspect and update Kavel meetings."},
        {"dictations", "Inspect Kavel dictations."},
    }};
    return groups;
}

std::span<const CommandEntry> commandTable() {
    // Built on the first call and shared afterwards; const rather than constexpr because the
    // example vectors allocate. Keep the array size equal to the number of entries: one too many
    // does not compile, but one too few leaves a blank entry at the end. Fields go by position,
    // and only the first entry sets the last one, the `spec` summary.
    static const std::array<CommandEntry, 7> table{{
        {CommandKind::spec,
         "",
         "spec",
         SpecCommand::abstract,
         "kavel-cli spec",
         {"kavel-cli spec"},
         "Dump the command tree and CLI schema metadata."},
        {CommandKind::info,
         "",
         "info",
         InfoCommand::abstract,
         "kavel-cli info [--db-path <path>] [--support-dir <dir>]",
         {"kavel-cli info", "kavel-cli info --support-dir ~/Library/Application\\ Support/Kavel"}},
        {CommandKind::meetingsList,
         "meetings",
         "list",
         MeetingsListCommand::abstract,
         "kavel-cli meetings list [--limit <n>] [--folder-id <id>]",
         {"kavel-cli meetings list --limit 5", "kavel-cli meetings list --folder-id 2"}},
        {CommandKind::meetingsGet,
         "meetings",
         "get",
         MeetingsGetCommand::abstract,
         "kavel-cli meetings get <id>",
         {"kavel-cli meetings get 42"}},
        {CommandKind::meetingsUpdateNotes,
         "meetings",
         "update-notes",
         MeetingsUpdateNotesCommand::abstract,
         "kavel-cli meetings update-notes <id> (--stdin | --file <path>)",
         {"kavel-cli meetings update-notes 42 --file notes.md",
          "cat notes.md | kavel-cli meetings update-notes 42 --stdin"}},
        {CommandKind::dictationsList,
         "dictations",
         "list",
         DictationsListCommand::abstract,
         "kavel-cli dictations list [--limit <n>]",
         {"kavel-cli dictations list --limit 10"}},
        {CommandKind::dictationsGet,
         "dictations",
         "get",
         DictationsGetCommand::abstract,
         "kavel-cli dictations get <id>",
         {"kavel-cli dictations get 7"}},
    }};
    return table;
}

}  // namespace kavel::cli
