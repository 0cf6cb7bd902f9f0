#pragma once
// Base of every error type the system reports to a person. `what()` is the English description
// shown to the user; subclasses add the case and payload their callers switch on.
// Thread-safety: immutable after construction.
#include <stdexcept>
#include <string>

namespace platform {

class LocalizedError : public std::runtime_error {
public:
    explicit LocalizedError(const std::string& description) : std::runtime_error(description) {}
    std::string errorDescription() const { return what(); }
};

}  // namespace platform
