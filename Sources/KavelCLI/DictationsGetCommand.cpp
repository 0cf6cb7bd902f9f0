/*
 * Looks up one dictation by id and prints it in the success envelope, or throws before anything is
 * written to the output.
 */
#include "KavelCLI/DictationsGetCommand.h"

#include "KavelCLI/CLIContext.h"
#include "KavelCLI/CLIError.h"
#include "KavelCLI/DictationDetailPayload.h"
#include "KavelCLI/RecordLookup.h"
#include "KavelCLI/SuccessEnvelope.h"
#include "KavelCore/DictationStore.h"

#include <string>

namespace kavel::cli {

void DictationsGetCommand::run(CommandIO& io) const {
    const CLIContext context(global.dbPath, global.supportDir);
    const kavel::DictationStore store(context.databaseURL);
    // Comes before the lookup, so that a missing database is not reported as a missing id.
    requireDatabase(store);
    const auto record = store.dictation(id);
    if (!record) {
        throw CLIError::notFound("No dictation exists with id " + std::to_string(id) + ".",
                                 messages::dictationNotFoundFix);
    }
    emitSuccess(io.out, "kavel-cli dictations get", DictationDetailPayload::from(*record), context.databaseURL, {});
}

}  // namespace kavel::cli
