#pragma once
// Runs the built kavel-cli in a sealed environment (its own HOME, no KAVEL_* variables unless a
// case sets them) and builds real database files for it.
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace clitest {

inline std::filesystem::path programPath() {
    return KAVEL_CLI_PROGRAM;
}

struct Invocation {
    std::vector<std::string> arguments;
    std::map<std::string, std::optional<std::string>> environment = {};  // on top of the sealed one
    std::string standardInput = {};
    std::optional<std::filesystem::path> workingDirectory = std::nullopt;
    int standardInputDescriptor = -1;  // in place of `standardInput` when set
};

/// The sealed environment: HOME = `home`, KAVEL_DB_PATH and KAVEL_SUPPORT_DIR unset, no session bus.
testsupport::ProcessResult runCLI(const std::filesystem::path& home, const Invocation& run,
                                  const std::filesystem::path& program = programPath());

/// Parses a success envelope; fails the test unless standard output is one JSON document
/// followed by exactly one line feed.
nlohmann::ordered_json envelope(const testsupport::ProcessResult& result);

/// The keys of an object in the order they were printed.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object);

struct MeetingRow {
    std::int64_t id = 0;
    std::string title = "Weekly sync";
    std::string startTime = "2026-03-01T09:00:00Z";
    std::optional<double> durationSeconds = 1800.5;
    std::optional<std::string> rawTranscript = "We talked.";
    std::optional<std::string> formattedNotes = "## Summary\n- shipped";
    std::int64_t wordCount = 2;
    std::optional<std::int64_t> folderID = std::nullopt;
    std::optional<std::string> calendarEventID = std::nullopt;
    std::optional<std::string> micAudioPath = std::nullopt;
    std::optional<std::string> systemAudioPath = std::nullopt;
};

struct DictationRow {
    std::int64_t id = 0;
    std::string timestamp = "2026-03-01T09:15:30Z";
    std::optional<double> durationSeconds = 4.5;
    std::optional<std::string> rawText = "hello world";
    std::optional<std::string> appContext = "com.example.editor";
    std::int64_t wordCount = 2;
};

/// A kavel.db made by the database library itself (its own migration), filled with exact rows.
class TestDatabase {
public:
    explicit TestDatabase(std::filesystem::path path);
    const std::filesystem::path& path() const { return path_; }

    void addMeeting(const MeetingRow& row) const;
    void addDictation(const DictationRow& row) const;
    /// Runs SQL as it stands (fixture set-up only).
    void execute(const std::string& sql) const;
    /// The stored formatted_notes of a meeting (nothing when NULL or no such row).
    std::optional<std::string> storedNotes(std::int64_t id) const;

private:
    std::filesystem::path path_;
};

}  // namespace clitest
