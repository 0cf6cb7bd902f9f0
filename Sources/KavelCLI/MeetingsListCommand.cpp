/*
 * Prints recent meetings, optionally from one folder, as an array in the success envelope. The
 * limit is checked first, then the presence of the database file, then the query runs.
 */
#include "KavelCLI/MeetingsListCommand.h"

#include "KavelCLI/CLIContext.h"
#include "KavelCLI/CLIError.h"
#include "KavelCLI/LimitCheck.h"
#include "KavelCLI/MeetingListRow.h"
#include "KavelCLI/SuccessEnvelope.h"
#include "KavelCore/DictationStore.h"

#include <vector>

namespace kavel::cli {

void MeetingsListCommand::run(CommandIO& io) const {
    static constexpr const char* command = "kavel-cli meetings list";
    const CLIContext context(global.dbPath, global.supportDir);
    requireLimitInRange(limit);
    const kavel::DictationStore store(context.databaseURL);
    if (!store.databaseExists()) {
        // Returns before any query, because a store operation would create the missing file.
        emitSuccess(io.out, command, nlohmann::json::array(), context.databaseURL, {messages::noDatabase});
        return;
    }
    // Starts as an array so that no matches print as [] and not null.
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& record : store.recentMeetings(limit, folderID)) rows.push_back(MeetingListRow::from(record));
    emitSuccess(io.out, command, rows, context.databaseURL, {});
}

}  // namespace kavel::cli
