#pragma once
// The final response of a request (after redirects): status, the URL that answered, header fields.
// Thread-safety: a value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct HttpResponse {
    int statusCode = 0;
    /// The URL of the response that was returned (differs from the request's after a redirect).
    std::string url;
    /// Header fields of the final response, names as the server wrote them.
    std::vector<std::pair<std::string, std::string>> headers;

    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
    /// The first field of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

/// A response whose body was read into memory.
struct HttpDataResponse {
    std::vector<uint8_t> body;
    HttpResponse response;
};

}  // namespace platform
