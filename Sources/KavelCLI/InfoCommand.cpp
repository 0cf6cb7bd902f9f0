/*
 * Collects the resolved data paths and the tool's own location into one payload and prints it. A
 * missing database only turns a flag to false, and the run carries on to the envelope.
 */
#include "KavelCLI/InfoCommand.h"

#include "KavelCLI/CLIContext.h"
#include "KavelCLI/ExecutableLocation.h"
#include "KavelCLI/SuccessEnvelope.h"
#include "KavelCore/DictationStore.h"

namespace kavel::cli {

void InfoCommand::run(CommandIO& io) const {
    const CLIContext context(global.dbPath, global.supportDir);
    Payload payload;
    payload.supportDirectory = context.supportDirectory.string();
    payload.databasePath = context.databaseURL.string();
    payload.databaseExists = kavel::DictationStore(context.databaseURL).databaseExists();
    const auto executable = ExecutableLocation::executablePath(io.argv0);
    // The search starts from the resolved executable, so a tool started through a link is matched
    // to the bundle that really holds it.
    payload.appBundlePath = ExecutableLocation::appBundlePath(executable);
    payload.executablePath = executable.string();
    emitSuccess(io.out, "kavel-cli info", payload, context.databaseURL, {});
}

void to_json(nlohmann::json& j, const InfoCommand::Payload& value) {
    j = nlohmann::json::object();
    j["supportDirectory"] = value.supportDirectory;
    j["databasePath"] = value.databasePath;
    j["databaseExists"] = value.databaseExists;
    // With no bundle the key is absent rather than null, so readers must test for its presence.
    if (value.appBundlePath) j["appBundlePath"] = *value.appBundlePath;
    j["executablePath"] = value.executablePath;
    j["schemaVersion"] = value.schemaVersion;
}

}  // namespace kavel::cli
