/*
 * Records a variable's value before its first change and puts the recorded values back in the
 * destructor.
 */
#include "TestSupport/ScopedEnvironment.h"

#include <cstdlib>

namespace testsupport {

void ScopedEnvironment::remember(const std::string& name) {
    // Later changes keep the first record, so the value from before the test survives.
    if (saved_.count(name)) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

ScopedEnvironment& ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

ScopedEnvironment& ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    return *this;
}

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
        // An empty optional means the variable did not exist.
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

}  // namespace testsupport
