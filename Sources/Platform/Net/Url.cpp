/*
 * Turns text into a checked URL value and offers two helpers that work on raw text. Parsing has
 * two stages: a strict character scan refuses bad text first, then libcurl's URL parser splits
 * what is left. Scheme and host are stored in lower case, so origins can be compared as plain
 * strings. Encoding a path and removing credentials need no parsed value.
 */
#include "Platform/Net/Url.h"

#include "Platform/Core/AsciiText.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <memory>

namespace platform {
namespace {

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// Unreserved, reserved (gen-delims and sub-delims) and well-formed percent escapes only.
bool hasOnlyURLCharacters(std::string_view text) {
    static constexpr std::string_view reserved = ":/?#[]@!$&'()*+,;=";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Both digits must lie inside the text: for "%4", i + 2 is 2 and equals the size, so
            // the text is refused before text[i + 2] is read.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || reserved.find(static_cast<char>(c)) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Nothing when the URL lacks this part. The string belongs to libcurl, so it is copied before
// curl_free releases it.
std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string result(value);
    curl_free(value);
    return result;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty() || !hasOnlyURLCharacters(text)) return std::nullopt;
    std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string owned(text);
    // The flag admits schemes libcurl cannot transfer, so a parsed URL is not necessarily http or
    // https. No default scheme is requested, so "host/a" fails here.
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    Url url;
    url.text_ = owned;
    url.scheme_ = ascii::lowercased(*scheme);
    std::string hostName = ascii::lowercased(*host);
    // An IPv6 host arrives in brackets: "[::1]" is stored as "::1".
    if (hostName.size() >= 2 && hostName.front() == '[' && hostName.back() == ']') {
        hostName = hostName.substr(1, hostName.size() - 2);
    }
    url.host_ = hostName;
    // part() passes no default-port flag, so port_ stays empty unless the text names a port.
    if (auto port = part(handle.get(), CURLUPART_PORT)) {
        int value = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (error != std::errc() || end != port->data() + port->size()) return std::nullopt;
        url.port_ = value;
    }
    return url;
}

// "%" is not in the allowed set, so the input must not be encoded yet: "a%20b" would become
// "a%2520b". "?" and "#" are encoded too and cannot end the path.
std::string Url::percentEncodePath(std::string_view path) {
    static constexpr std::string_view allowedPunctuation = "-._~!$&'()*+,;=:@/";
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(path.size());
    for (const char ch : path) {
        // Unsigned, because a negative char would break isalnum and the digit lookup: byte 0xC3
        // gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) != 0 || allowedPunctuation.find(ch) != std::string_view::npos) {
            result.push_back(ch);
        } else {
            result.push_back('%');
            result.push_back(digits[c >> 4]);
            result.push_back(digits[c & 0x0F]);
        }
    }
    return result;
}

std::string Url::removingCredentials(std::string_view text) {
    const size_t schemeEnd = text.find("://");
    const size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string_view::npos) authorityEnd = text.size();
    const std::string_view authority = text.substr(authorityStart, authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, authorityStart)) + std::string(text.substr(authorityStart + at + 1));
}

int Url::effectivePort() const {
    if (port_) return *port_;
    if (scheme_ == "https") return 443;
    if (scheme_ == "http") return 80;
    return 0;
}

bool Url::sameOrigin(const Url& other) const {
    return scheme_ == other.scheme_ && host_ == other.host_ && effectivePort() == other.effectivePort();
}

}  // namespace platform
