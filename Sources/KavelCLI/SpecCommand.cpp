/*
 * Emits the command table in the success envelope; the context is needed just for the path shown
 * in meta.dbPath.
 */
#include "KavelCLI/SpecCommand.h"

#include "KavelCLI/CLIContext.h"
#include "KavelCLI/CommandSpecPayload.h"
#include "KavelCLI/SuccessEnvelope.h"

namespace kavel::cli {

void SpecCommand::run(CommandIO& io) const {
    const CLIContext context(global.dbPath, global.supportDir);
    emitSuccess(io.out, "kavel-cli spec", CommandSpecPayload::standard(), context.databaseURL, {});
}

}  // namespace kavel::cli
