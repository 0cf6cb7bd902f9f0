#pragma once
// Which HTTP proxies a session uses: one for https URLs (tunnelled with CONNECT) and one for plain
// http URLs. A scheme without an entry connects directly; the process environment is never read
// here (callers decide which variables count).
// Thread-safety: a value.
#include <optional>
#include <string>

namespace platform {

struct ProxyEndpoint {
    std::string host;
    int port = 0;
    bool operator==(const ProxyEndpoint&) const = default;
};

struct ProxySettings {
    std::optional<ProxyEndpoint> https;
    std::optional<ProxyEndpoint> http;
    bool empty() const { return !https && !http; }
    bool operator==(const ProxySettings&) const = default;
};

}  // namespace platform
