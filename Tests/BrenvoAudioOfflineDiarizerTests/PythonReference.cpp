/*
 * Feeds the JSON input to a script through the interpreter's standard input and parses what it
 * prints. Both failure paths record a non-fatal test failure and return JSON null, so callers must
 * check the result before indexing it.
 */
#include "PythonReference.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport/Subprocess.h"

namespace offlinetest {

nlohmann::json runPythonReference(const std::string& script, const nlohmann::json& input) {
    // Debian's interpreter, where python3-numpy and python3-scipy install (not a user's own one).
    const std::filesystem::path python = "/usr/bin/python3";
    if (!std::filesystem::exists(python)) {
        ADD_FAILURE() << "reference checks need /usr/bin/python3 with numpy and scipy: "
                         "apt-get install python3 python3-numpy python3-scipy (scripts/bootstrap)";
        return nullptr;
    }
    testsupport::ProcessOptions options;
    options.standardInput = input.dump();
    const auto run = testsupport::runProcess(python, {std::string(OFFLINE_REFERENCE_DIR) + "/" + script}, options);
    if (run.status != 0) {
        ADD_FAILURE() << "reference script " << script << " failed (needs python3-numpy and python3-scipy, "
                      << "see scripts/bootstrap): " << run.standardError;
        return nullptr;
    }
    // Printed text that is not valid JSON throws here rather than returning null.
    return nlohmann::json::parse(run.standardOutput);
}

}  // namespace offlinetest
