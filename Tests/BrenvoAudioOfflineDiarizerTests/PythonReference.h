#pragma once
// Runs one of the reference scripts in reference/ under Debian's python3 (numpy, scipy) with a
// JSON document on standard input and returns the JSON it prints. A missing interpreter or module
// fails the calling test with a message that says what to install.
#include <nlohmann/json.hpp>
#include <string>

namespace offlinetest {

nlohmann::json runPythonReference(const std::string& script, const nlohmann::json& input);

}  // namespace offlinetest
