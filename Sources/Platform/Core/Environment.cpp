/*
 * Looks variables up through getenv, copying the name first because a string_view need not end in
 * a NUL.
 */
#include "Platform/Core/Environment.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> environmentValue(std::string_view name) {
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) return std::string(value);
    return std::nullopt;
}

bool environmentHas(std::string_view name) {
    return environmentValue(name).has_value();
}

}  // namespace platform
