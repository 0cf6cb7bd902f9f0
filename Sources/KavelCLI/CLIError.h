#pragma once
// The tool's error for expected failures: a case, a message and an optional fix.
//   throw kavel::cli::CLIError::notFound("No meeting exists with id 7.", "Run ...");
// what() is the rendering printed after "Error: ", e.g.
//   notFound(message: "No meeting exists with id 7.", fix: "Run `kavel-cli meetings list` to find a valid ID.")
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <optional>
#include <string>
#include <string_view>

namespace kavel::cli {

class CLIError : public platform::LocalizedError {
public:
    enum class Kind { invalidInput, notFound, databaseUnavailable, databaseError };

    CLIError(Kind kind, std::string message, std::optional<std::string> fix);

    static CLIError invalidInput(std::string message, std::optional<std::string> fix = std::nullopt);
    static CLIError notFound(std::string message, std::optional<std::string> fix = std::nullopt);
    static CLIError databaseUnavailable(std::string message, std::optional<std::string> fix = std::nullopt);
    static CLIError databaseError(std::string message, std::optional<std::string> fix = std::nullopt);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const std::optional<std::string>& fix() const { return fix_; }

    /// "invalidInput", "notFound", "databaseUnavailable" or "databaseError".
    static std::string_view caseName(Kind kind);

private:
    Kind kind_;
    std::string message_;
    std::optional<std::string> fix_;
};

// The texts the commands raise; the wording is fixed (scripts match on it).
namespace messages {
inline constexpr const char* limitTooSmall = "--limit must be greater than zero.";
inline constexpr const char* limitTooLarge = "--limit must be less than or equal to 2147483647.";
inline constexpr const char* limitFix = "Pass a positive integer such as --limit 10.";
inline constexpr const char* noDatabase = "No Kavel database exists at the resolved path.";
inline constexpr const char* noDatabaseFix =
    "Launch Kavel once or pass --db-path/--support-dir to point at the correct data directory.";
inline constexpr const char* meetingNotFoundFix = "Run `kavel-cli meetings list` to find a valid ID.";
inline constexpr const char* dictationNotFoundFix = "Run `kavel-cli dictations list` to find a valid ID.";
inline constexpr const char* noNotesSource = "No notes source was provided.";
inline constexpr const char* noNotesSourceFix = "Use --stdin or --file <path>.";
inline constexpr const char* emptyNotes = "Meeting notes cannot be empty.";
inline constexpr const char* emptyNotesFix = "Provide a non-empty markdown or plain text notes body.";
inline constexpr const char* reloadFailed = "The meeting was updated but could not be reloaded.";
inline constexpr const char* oneNotesSource = "Use exactly one of --stdin or --file.";
inline constexpr const char* stdinFix = "Send the whole notes body on standard input again, or use --file <path>.";
}  // namespace messages

}  // namespace kavel::cli
