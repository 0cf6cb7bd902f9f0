#pragma once
// GET over HTTP(S) through libcurl, body into memory or streamed to a file; POST with the answer
// handed over piece by piece as it arrives (streamed replies such as server-sent events).
//
//   platform::HttpSession session({.proxies = platform::ProxySettings{.https = {{"proxy", 3128}}}});
//   platform::HttpRequest request{.url = "https://hub/api/x", .timeoutSeconds = 1800};
//   request.setHeader("Authorization", "Bearer " + token);
//   platform::HttpDataResponse r = session.get(request, stopToken);          // r.response.statusCode
//   platform::HttpResponse p = session.post(request, jsonText,
//       [](int status, std::string_view piece) { /* … */ return true; /* false: enough */ });
//   platform::HttpResponse f = session.download(request, tempFile,
//       [](int64_t written, int64_t expected) { /* expected is -1 when unknown */ }, stopToken);
//
// - Redirects (301, 302, 303, 307, 308 with a Location) are followed, at most
//   `maximumRedirects` of them. When a redirect leaves the origin (scheme, host or port changes),
//   the Authorization header is dropped for that hop and every later one.
// - Only http and https are spoken. Any HTTP status is a response, not an error; transport
//   failures throw platform::NetError; a stop request throws platform::CancellationError (at
//   once, also while the server sends nothing); a failed write to the file throws std::filesystem::filesystem_error.
// - Proxies come only from the configuration: a scheme without a proxy entry connects directly.
//   The process environment is not consulted.
// - A POST is never redirected: a redirect status is its response. Its data callback runs on the
//   calling thread; returning false ends the transfer without an error, and an exception it throws
//   ends the transfer and is rethrown by post().
// - The timeout is an idle limit: a transfer fails only when no byte arrives for that long, so a
//   long streamed answer is never cut while it keeps coming.
// - The progress callback runs on the calling thread, once per received block of the final response
//   when that response is a success (2xx); an error page reports nothing. The announced length is
//   -1 for a compressed body, whose Content-Length does not count the bytes written.
// Thread-safety: a session is immutable; any number of threads may use one session at once.
#include "Platform/Net/HttpRequest.h"
#include "Platform/Net/HttpResponse.h"
#include "Platform/Net/ProxySettings.h"
#include "Platform/Net/Url.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace platform {

struct HttpSessionConfiguration {
    /// Nothing (or an empty value): every request connects directly.
    std::optional<ProxySettings> proxies;
    int maximumRedirects = 20;
    /// A PEM file of the certificate authorities to trust instead of the system's (a private
    /// server's own authority); nothing: the system's store.
    std::optional<std::filesystem::path> certificateAuthorities = std::nullopt;
};

class HttpSession {
public:
    /// Cumulative bytes of the body written so far, and the announced length (-1 when unknown).
    using ProgressCallback = std::function<void(int64_t bytesWritten, int64_t bytesExpected)>;
    /// A piece of the response body and the status of that response; false ends the transfer.
    using DataCallback = std::function<bool(int status, std::string_view data)>;

    explicit HttpSession(HttpSessionConfiguration configuration = {});

    const HttpSessionConfiguration& configuration() const { return configuration_; }

    /// The body of the final response in memory.
    HttpDataResponse get(const HttpRequest& request, std::stop_token stop = {}) const;

    /// Sends `body` with the request's header fields; the answer's body goes to `onData` as it arrives.
    HttpResponse post(const HttpRequest& request, const std::string& body, const DataCallback& onData,
                      std::stop_token stop = {}) const;

    /// Writes the body of the final response to `file` (created 0600 or truncated), whatever its
    /// status; the caller checks the status and removes the file when it does not want it.
    HttpResponse download(const HttpRequest& request, const std::filesystem::path& file,
                          const ProgressCallback& onProgress = {}, std::stop_token stop = {}) const;

private:
    HttpSessionConfiguration configuration_;
};

/// Whether a redirect from `from` to `to` may be followed: both http or https, and never from
/// https down to http (that would send the rest of the exchange, and what it fetches, in clear).
bool isFollowableRedirect(const Url& from, const Url& to);

}  // namespace platform
