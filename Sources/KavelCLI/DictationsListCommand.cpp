/*
 * Prints the most recent dictations as an array of rows, with a warning in place of rows when no
 * database exists.
 */
#include "KavelCLI/DictationsListCommand.h"

#include "KavelCLI/CLIContext.h"
#include "KavelCLI/CLIError.h"
#include "KavelCLI/DictationListRow.h"
#include "KavelCLI/LimitCheck.h"
#include "KavelCLI/SuccessEnvelope.h"
#include "KavelCore/DictationStore.h"

namespace kavel::cli {

void DictationsListCommand::run(CommandIO& io) const {
    static constexpr const char* command = "kavel-cli dictations list";
    const CLIContext context(global.dbPath, global.supportDir);
    // Checked ahead of the database, so a limit of 0 is an error even where no database exists.
    requireLimitInRange(limit);
    const kavel::DictationStore store(context.databaseURL);
    if (!store.databaseExists()) {
        emitSuccess(io.out, command, nlohmann::json::array(), context.databaseURL, {messages::noDatabase});
        return;
    }
    // Starts as an explicit array: a default json value is null, which is what an empty result
    // would then print.
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& record : store.recentDictations(limit, 0)) rows.push_back(DictationListRow::from(record));
    emitSuccess(io.out, command, rows, context.databaseURL, {});
}

}  // namespace kavel::cli
