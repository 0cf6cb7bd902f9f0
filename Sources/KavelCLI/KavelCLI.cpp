/*
 * Takes the process arguments through parsing to the chosen command and turns the outcome into an
 * exit status. Parsing and running have separate try blocks, since help and usage errors are
 * handled only while parsing. Errors derived from std::exception are reported by their what()
 * text.
 */
#include "KavelCLI/KavelCLI.h"

#include "KavelCLI/ArgumentParser.h"
#include "KavelCLI/CLIContext.h"
#include "KavelCLI/SuccessEnvelope.h"

#include <cstdio>
#include <exception>

namespace kavel::cli {

CommandSpecPayload KavelCLI::specPayload() {
    return CommandSpecPayload::standard();
}

void KavelCLI::run(CommandIO& io) const {
    const CLIContext context(std::nullopt, std::nullopt);
    emitSuccess(io.out, "kavel-cli", specPayload(), context.databaseURL, {});
}

int KavelCLI::main(const std::vector<std::string>& arguments, CommandIO& io) {
    ParsedCommand command;
    try {
        ArgumentParser parser;
        command = parser.parse(arguments);
    } catch (const HelpRequest& help) {
        io.out.write(help.text);
        io.out.flush();
        return 0;
    } catch (const UsageError& error) {
        io.err.write(error.report());
        io.err.flush();
        return 64;
    } catch (const std::exception& error) {
        io.err.write("Error: " + std::string(error.what()) + "\n");
        io.err.flush();
        return 1;
    }
    try {
        // The generic lambda is compiled for every alternative of the variant, so each command
        // type needs a run that accepts a CommandIO.
        std::visit([&io](const auto& chosen) { chosen.run(io); }, command);
    } catch (const std::exception& error) {
        io.err.write("Error: " + std::string(error.what()) + "\n");
        io.err.flush();
        return 1;
    } catch (...) {
        io.err.write("Error: an unexpected error ended the command.\n");
        io.err.flush();
        return 1;
    }
    return 0;
}

int KavelCLI::main(int argc, char** argv) {
    std::vector<std::string> arguments;
    // Starts at 1 to leave out the program name, which travels separately in the CommandIO.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    TextOutput out(stdout);
    TextOutput err(stderr);
    // A process can be started with argc 0, hence the empty string.
    CommandIO io{out, err, stdin, argc > 0 ? std::string(argv[0]) : std::string()};
    return main(arguments, io);
}

}  // namespace kavel::cli
