#pragma once
// The one table of kavel-cli's commands: the argument parser builds its command tree from it and
// `spec` prints it, so a command added, renamed or re-described here changes both together.
//   for (const CommandEntry& entry : commandTable()) { entry.path(); entry.specSummary(); }
//   commandGroups();   // "meetings", "dictations" with their help lines
// Thread-safety: immutable constants.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::cli {

/// The leaf commands, one per command type.
enum class CommandKind { spec, info, meetingsList, meetingsGet, meetingsUpdateNotes, dictationsList, dictationsGet };

/// A command that only groups leaf commands ("kavel-cli meetings").
struct CommandGroup {
    std::string_view name;
    std::string_view help;
};

struct CommandEntry {
    CommandKind kind;
    std::string_view group;  // empty for a command directly under the root
    std::string_view name;
    std::string_view help;   // the help line (the command type's abstract)
    std::string_view usage;  // the usage line that `spec` shows (the help builds its own from the options)
    std::vector<std::string_view> examples;
    // `spec` describes the `spec` command itself more broadly than its help line; empty: the help line.
    std::string_view specSummaryOverride = {};

    /// "meetings list", or "info" for a command under the root.
    std::string path() const;
    std::string_view specSummary() const { return specSummaryOverride.empty() ? help : specSummaryOverride; }
};

/// The group commands (help lists each where its first command stands in the table).
std::span<const CommandGroup> commandGroups();
/// The leaf commands in the order help and `spec` list them.
std::span<const CommandEntry> commandTable();

}  // namespace kavel::cli
