#pragma once
// One request: the absolute URL, extra header fields and the idle timeout (the body of a POST is
// given to HttpSession::post).
//   platform::HttpRequest r{.url = "https://host/file"};
//   r.setHeader("Authorization", "Bearer …");
// Thread-safety: a value.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct HttpRequest {
    std::string url;
    /// Header fields in the order they are sent. Names compare case-insensitively.
    std::vector<std::pair<std::string, std::string>> headers;
    /// Seconds the transfer may stay without progress (connecting included) before it fails.
    double timeoutSeconds = 60.0;

    /// Replaces every field of that name with one field holding `value`.
    void setHeader(std::string_view name, std::string value);
    /// Removes every field of that name.
    void removeHeader(std::string_view name);
    /// The first field of that name, if any.
    const std::string* header(std::string_view name) const;
};

/// ASCII case-insensitive comparison of header names.
bool headerNameEquals(std::string_view a, std::string_view b);

}  // namespace platform
