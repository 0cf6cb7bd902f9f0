#pragma once
// An application-level error value: a domain name, a numeric code and a description.
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <string>

namespace platform {

class DomainError : public LocalizedError {
public:
    DomainError(std::string domain, int code, const std::string& description)
        : LocalizedError(description), domain_(std::move(domain)), code_(code) {}

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

private:
    std::string domain_;
    int code_;
};

}  // namespace platform
