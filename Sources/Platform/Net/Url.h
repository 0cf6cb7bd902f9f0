#pragma once
// Absolute http(s)-style URLs as the network layer accepts them: a scheme, a host, an optional
// explicit port, and only characters that RFC 3986 allows (so a space or a quote is refused rather
// than silently repaired), with well-formed percent escapes.
//   auto u = platform::Url::parse("https://host:8443/a/b");   // u->host() == "host", *u->port() == 8443
//   platform::Url::percentEncodePath("dir/a b.json")          // "dir/a%20b.json"
// Thread-safety: a value; the static functions are pure.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Url {
public:
    /// Nothing when the text is not an absolute URL with a host, or holds a character a URL may not hold.
    static std::optional<Url> parse(std::string_view text);

    /// Percent-encodes every byte outside the URL-path character set (letters, digits and
    /// "-._~!$&'()*+,;=:@/"); "/" separators stay as they are.
    static std::string percentEncodePath(std::string_view path);

    /// The text with any "user:password@" of its authority removed (for log lines). Works on text
    /// that does not parse, too.
    static std::string removingCredentials(std::string_view text);

    const std::string& text() const { return text_; }
    /// Lower-case scheme, for example "https".
    const std::string& scheme() const { return scheme_; }
    /// Lower-case host name or address (IPv6 without brackets).
    const std::string& host() const { return host_; }
    /// The port written in the URL, if any.
    std::optional<int> port() const { return port_; }
    /// The written port, else 443 for https, 80 for http, 0 for other schemes.
    int effectivePort() const;
    /// Same scheme, host and effective port.
    bool sameOrigin(const Url& other) const;

private:
    std::string text_;
    std::string scheme_;
    std::string host_;
    std::optional<int> port_;
};

}  // namespace platform
