/*
 * Finds a response header by linear scan and returns a copy, so the result stays valid after the
 * response is gone.
 */
#include "Platform/Net/HttpResponse.h"

#include "Platform/Net/HttpRequest.h"

namespace platform {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& field : headers) {
        if (headerNameEquals(field.first, name)) return field.second;
    }
    return std::nullopt;
}

}  // namespace platform
