/*
 * Builds errors in the store's domain and recognises them later; an exception of another type
 * fails the pointer cast and gives false.
 */
#include "KavelCore/KavelDBError.h"

namespace kavel {

platform::DomainError makeKavelDBError(int code, const std::string& message) {
    return platform::DomainError(std::string(kavelDBErrorDomain), code, message);
}

bool isKavelDBError(const std::exception& error) {
    const auto* domainError = dynamic_cast<const platform::DomainError*>(&error);
    return domainError != nullptr && domainError->domain() == kavelDBErrorDomain;
}

}  // namespace kavel
