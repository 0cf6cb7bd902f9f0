/*
 * Turns a missing database or meeting into a CLIError that carries a hint for the user.
 */
#include "KavelCLI/RecordLookup.h"

#include "KavelCLI/CLIError.h"

#include <string>

namespace kavel::cli {

// Call this before other store operations, since those create a missing file and would hide its
// absence.
void requireDatabase(const kavel::DictationStore& store) {
    if (!store.databaseExists()) throw CLIError::databaseUnavailable(messages::noDatabase, messages::noDatabaseFix);
}

kavel::MeetingRecord requireMeeting(const kavel::DictationStore& store, std::int64_t id) {
    auto meeting = store.meeting(id);
    if (!meeting) {
        throw CLIError::notFound("No meeting exists with id " + std::to_string(id) + ".", messages::meetingNotFoundFix);
    }
    return *meeting;
}

}  // namespace kavel::cli
