#pragma once
// Runs a program as a black box: arguments, extra environment, standard input; returns its
// standard output, standard error and exit status.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string standardOutput;
    std::string standardError;
};

struct ProcessOptions {
    std::map<std::string, std::optional<std::string>> environment;  // nothing = unset the variable
    std::string standardInput;
    /// When set, the child's standard input is this descriptor (a socket, say) and
    /// `standardInput` is not used.
    int standardInputDescriptor = -1;
    std::optional<std::filesystem::path> workingDirectory;
    bool clearEnvironment = false;  // start from an empty environment (plus PATH)
};

ProcessResult runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

}  // namespace testsupport
