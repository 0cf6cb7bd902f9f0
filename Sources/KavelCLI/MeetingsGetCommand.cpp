/*
 * Looks up one meeting by id and prints it in the success envelope; the database check comes
 * first, and a failed lookup throws before anything is written.
 */
#include "KavelCLI/MeetingsGetCommand.h"

#include "KavelCLI/CLIContext.h"
#include "KavelCLI/MeetingDetailPayload.h"
#include "KavelCLI/RecordLookup.h"
#include "KavelCLI/SuccessEnvelope.h"

namespace kavel::cli {

void MeetingsGetCommand::run(CommandIO& io) const {
    const CLIContext context(global.dbPath, global.supportDir);
    const kavel::DictationStore store(context.databaseURL);
    requireDatabase(store);
    const MeetingDetailPayload payload(requireMeeting(store, id));
    emitSuccess(io.out, "kavel-cli meetings get", payload, context.databaseURL, {});
}

}  // namespace kavel::cli
