#pragma once
// Every read of an environment variable goes through here, so tests can pin each branch by
// setting or unsetting the variable (see Tests/TestSupport/ScopedEnvironment.h).
// Thread-safety: reads are safe; do not change the environment while other threads read it.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// The variable's value, or nothing when it is unset. An empty value is returned as empty.
std::optional<std::string> environmentValue(std::string_view name);

/// True when the variable is set at all (some variables count by their presence alone).
bool environmentHas(std::string_view name);

}  // namespace platform
