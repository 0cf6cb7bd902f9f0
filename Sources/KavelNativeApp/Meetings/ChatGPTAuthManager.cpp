/*
 * Signs the user in to ChatGPT with an OAuth authorization code and PKCE, and keeps the resulting
 * tokens in the secret store. signIn listens on a loopback port, sends the browser to the
 * authorization page, takes the code from the redirect and exchanges it for tokens.
 * validAccessToken later serves the stored token and refreshes it first when it is about to
 * expire. Both paths get their tokens through tokenRequest and save them through storeTokens,
 * which treats the four stored items as one unit.
 */
#include "KavelNativeApp/Meetings/ChatGPTAuthManager.h"

#include "KavelNativeApp/Controller/AppLog.h"
#include "Platform/Core/Environment.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/Net/HttpSession.h"
#include "Platform/Secrets/LibsecretStore.h"
#include "Platform/Text/Utf8.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace kavel::app {
namespace {

using json = nlohmann::json;

// Letters, digits and "-._~" pass through; any other byte becomes % and two uppercase hex digits.
// A space gives %20, not +, and a multi-byte UTF-8 character gives one escape per byte.
std::string percentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up give a valid table index below: ':'
    // is 0x3A, so the digits are hex[3] and hex[10], "%3A".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a % followed by two hex digits is an escape, which also means stoi cannot throw
        // here. A cut-off "%4" or a "%zz" is copied as it stands, and so is a plus sign.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The first query item of that name in the request line's target; none without a value.
std::optional<std::string> queryItem(const std::string& request, std::string_view name) {
    // Traced with "GET /auth/callback?code=abc&state=x HTTP/1.1": the first line splits at spaces,
    // the second part is the target, and "code=abc&state=x" is searched, giving "abc" for code.
    std::vector<std::string> lines;
    auto split = [&](const std::string& separator) {
        lines.clear();
        size_t start = 0;
        for (;;) {
            size_t at = request.find(separator, start);
            std::string piece = request.substr(start, at == std::string::npos ? std::string::npos : at - start);
            if (!piece.empty()) lines.push_back(piece);
            if (at == std::string::npos) break;
            start = at + separator.size();
        }
    };
    split("\r\n");
    if (lines.empty()) split("\n");
    if (lines.empty()) return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    const std::string& first = lines.front();
    while (start < first.size()) {
        size_t at = first.find(' ', start);
        std::string piece = first.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (!piece.empty()) parts.push_back(piece);
        if (at == std::string::npos) break;
        start = at + 1;
    }
    if (parts.size() < 2) return std::nullopt;
    const std::string& target = parts[1];
    size_t question = target.find('?');
    if (question == std::string::npos) return std::nullopt;
    std::string query = target.substr(question + 1);
    // A fragment is not part of the query, so it is cut off before the last value could absorb it.
    if (size_t hash = query.find('#'); hash != std::string::npos) query.resize(hash);
    size_t pos = 0;
    // The bound is inclusive because a query ending in '&' leaves pos equal to its size; substr
    // then yields an empty item instead of throwing.
    while (pos <= query.size()) {
        size_t amp = query.find('&', pos);
        std::string item = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = item.find('=');
        // With no '=' in the item, eq is npos and substr takes the whole item as the name. The
        // first match settles the result, even when it has no value and a later item of the same
        // name has one.
        if (percentDecode(item.substr(0, eq)) == name) {
            if (eq == std::string::npos) return std::nullopt;
            std::string value = percentDecode(item.substr(eq + 1));
            if (value.empty()) return std::nullopt;
            return value;
        }
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return std::nullopt;
}

struct HttpResult {
    int status = 0;
    std::string body;
};

// Sends the fields in the given order as a form body and returns the status with the collected
// response body. Judging the status is left to the caller.
HttpResult postForm(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body.push_back('&');
        body.append(percentEncode(name)).append("=").append(percentEncode(value));
    }
    // Created on the first call and shared by all later ones.
    static const platform::HttpSession session;
    platform::HttpRequest request;
    request.url = url;
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    HttpResult result;
    // The body may arrive in several pieces, so each is appended rather than assigned.
    const auto collect = [&result](int, std::string_view piece) {
        result.body.append(piece);
        return true;
    };
    result.status = session.post(request, body, collect).statusCode;
    return result;
}

// True means that the shell found the program and started it in the background, not that a page
// opened: the shell exits with 127 when the lookup fails and does not wait for the browser's own
// result.
bool openWithBrowser(const std::string& url) {
    // $BROWSER (its first entry) or xdg-open; the URL is one argument, never shell text.
    std::string program = "xdg-open";
    if (auto browser = platform::environmentValue("BROWSER"); browser && !browser->empty())
        program = browser->substr(0, browser->find(':'));
    // A short-lived shell starts the browser in the background and exits at once: the browser is
    // handed to init, and the shell is reaped here. Program and URL are its positional parameters,
    // never part of the script.
    std::string shell = "/bin/sh", flag = "-c", script = "command -v \"$0\" >/dev/null || exit 127; \"$0\" \"$1\" &";
    // posix_spawn takes an array of non-const char pointers, so each argument lives in a local
    // string that outlasts the call.
    std::string argument = url;
    char* argv[] = {shell.data(), flag.data(), script.data(), program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    // A signal can interrupt the wait before the shell has been reaped, so EINTR means try again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Owns the listening descriptors and closes them on every way out of waitForCallback, exceptions
// included. Pass it by reference, since a copy would close the same descriptors a second time.
class SocketSet {
public:
    ~SocketSet() {
        for (int fd : fds) close(fd);
    }
    std::vector<int> fds;
};

// Binds the loopback port on IPv4 and IPv6. An address family the host lacks is skipped; a port
// taken on either address is a failure.
bool bindLoopback(int port, SocketSet& sockets) {
    int v4 = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (v4 < 0) return false;
    // Handed to the set before anything else can fail, so the early returns below need no close of
    // their own.
    sockets.fds.push_back(v4);
    int yes = 1;
    // Lets a new sign-in bind the port while connections of an earlier one still linger in
    // TIME_WAIT.
    setsockopt(v4, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(static_cast<uint16_t>(port));
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(v4, reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0 || listen(v4, 8) != 0) return false;

    int v6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (v6 < 0) return true;  // no IPv6 on this host
    sockets.fds.push_back(v6);
    setsockopt(v6, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(static_cast<uint16_t>(port));
    a6.sin6_addr = in6addr_loopback;
    if (bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0) {
        // These two codes mean that the host has no usable IPv6 loopback, so IPv4 alone is enough;
        // any other code, such as EADDRINUSE, fails the call. The descriptor leaves the set as it
        // is closed, or the destructor would close it again and poll would be given a dead one.
        if (errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT) {
            close(v6);
            sockets.fds.pop_back();
            return true;
        }
        return false;
    }
    return listen(v6, 8) == 0;
}

// send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by
// the browser into an error return instead of a SIGPIPE that would end the process. An error drops
// the rest without telling the caller.
void sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

ChatGPTAuthConfiguration ChatGPTAuthConfiguration::standard() {
    ChatGPTAuthConfiguration c;
    // Set when the program is built; an empty identifier makes signIn throw signInUnavailable.
    c.clientID = KAVEL_CHATGPT_CLIENT_ID;
    c.authBaseURL = KAVEL_CHATGPT_AUTH_BASE_URL;
    c.secrets = std::make_shared<platform::LibsecretStore>();
    c.openBrowser = openWithBrowser;
    // Seconds since the epoch from the wall clock, because the expiry computed from it is stored
    // and compared again in later runs, where a steady clock's value would mean nothing.
    c.now = [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); };
    return c;
}

ChatGPTAuthManager::ChatGPTAuthManager() : ChatGPTAuthManager(ChatGPTAuthConfiguration::standard()) {}

// A missing browser opener or clock is filled in, so a configuration may replace just one of them.
// The secret store is not filled in here: it must be set before any keychain method runs, as they
// dereference it directly.
ChatGPTAuthManager::ChatGPTAuthManager(ChatGPTAuthConfiguration configuration)
    : configuration_(std::move(configuration)) {
    if (!configuration_.openBrowser) configuration_.openBrowser = openWithBrowser;
    if (!configuration_.now) configuration_.now = ChatGPTAuthConfiguration::standard().now;
}

// Base64 with '-' and '_' in place of '+' and '/' and without padding, so the result can stand in
// a URL unescaped. 32 bytes encode to 44 characters, the last of them '=', and come out as 43.
std::string ChatGPTAuthManager::base64URL(const unsigned char* bytes, size_t length) {
    // The extra byte holds the terminating NUL that EVP_EncodeBlock writes; the returned count
    // leaves it out, and the resize drops it.
    std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), bytes, static_cast<int>(length));
    encoded.resize(static_cast<size_t>(n));
    std::string out;
    for (char c : encoded) {
        if (c == '=') continue;
        out.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
    }
    return out;
}

// Hashes the verifier's text as it will be sent, not the random bytes behind it, because the
// server repeats this computation on the text it receives.
std::string ChatGPTAuthManager::codeChallenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64URL(digest, sizeof digest);
}

// Returns the verifier first and the challenge second. The challenge goes out in the authorization
// URL; the verifier is held back until the code exchange, where it proves that both requests come
// from the same sign-in.
std::pair<std::string, std::string> ChatGPTAuthManager::generatePKCE() {
    unsigned char random[32];
    if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("no secure random bytes available");
    std::string verifier = base64URL(random, sizeof random);
    return {verifier, codeChallenge(verifier)};
}

// A fresh value for each sign-in, drawn separately from the PKCE verifier; waitForCallback accepts
// only a redirect that brings it back.
std::string ChatGPTAuthManager::generateState() {
    unsigned char random[32];
    if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("no secure random bytes available");
    return base64URL(random, sizeof random);
}

// Used in both the authorization URL and the code exchange, where OAuth expects the same text. The
// port is the one bindLoopback listens on, and "localhost" may resolve to IPv4 or IPv6, which is
// why both are bound.
std::string ChatGPTAuthManager::redirectURI() const {
    return "http://localhost:" + std::to_string(configuration_.callbackPort) + "/auth/callback";
}

std::optional<std::string> ChatGPTAuthManager::buildAuthorizationURL(const std::string& challenge,
                                                                     const std::string& state) const {
    const std::string& base = configuration_.authBaseURL;
    // The path and query are appended to the base as text, so a base without an HTTP scheme, or
    // with a query of its own, gives none instead of a malformed URL.
    if (!(base.starts_with("https://") || base.starts_with("http://")) || base.find('?') != std::string::npos)
        return std::nullopt;
    std::string trimmed = base;
    while (trimmed.ends_with("/")) trimmed.pop_back();
    const std::vector<std::pair<std::string, std::string>> items = {
        {"client_id", configuration_.clientID},
        {"redirect_uri", redirectURI()},
        {"response_type", "code"},
        {"scope", std::string(scope)},
        {"state", state},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"id_token_add_organizations", "true"},
        {"codex_cli_simplified_flow", "true"},
        {"originator", "opencode"},
    };
    std::string url = trimmed + "/oauth/authorize?";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) url.push_back('&');
        // The names are literals that need no escaping; the values do, as the redirect URI
        // contains ':' and '/'.
        url.append(items[i].first).append("=").append(percentEncode(items[i].second));
    }
    return url;
}

std::optional<std::string> ChatGPTAuthManager::extractCode(const std::string& request) {
    return queryItem(request, "code");
}

std::optional<std::string> ChatGPTAuthManager::extractState(const std::string& request) {
    return queryItem(request, "state");
}

// The header gives no Content-Length, so the browser knows the page is complete when the
// connection closes; waitForCallback closes it right after sending.
const std::string& ChatGPTAuthManager::replyPage() {
    static const std::string page =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
        "<!DOCTYPE html><html><body style=\"font-family:-apple-system,system-ui;display:flex;"
        "justify-content:center;align-items:center;height:100vh;margin:0;background:#1a1a1a;color:#fff\">"
        "<div style=\"text-align:center\"><h2>Signed in to Kavel</h2><p>You can close this window.</p></div>"
        "</body></html>";
    return page;
}

// Reads the account from the payload, the second dot-separated part of a JWT. Text that is no such
// token, does not decode or names no account gives an empty string, not an error.
std::string ChatGPTAuthManager::extractAccountId(const std::string& token) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= token.size()) {
        size_t dot = token.find('.', start);
        std::string piece = token.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (pieces.size() < 2) return "";
    std::string payload = pieces[1];
    while (payload.size() % 4) payload.push_back('=');
    for (char& c : payload) c = c == '-' ? '+' : c == '_' ? '/' : c;
    std::vector<unsigned char> decoded(payload.size());
    const int n = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(payload.data()),
                                  static_cast<int>(payload.size()));
    if (n < 0) return "";
    size_t length = static_cast<size_t>(n);
    // EVP_DecodeBlock counts padding as zero bytes, which would spoil the JSON. For example "e30"
    // is padded to "e30=", decodes to 3 bytes, and loses one here, leaving the 2 bytes "{}".
    for (size_t i = payload.size(); i > 0 && payload[i - 1] == '=' && length > 0; --i) --length;
    // With exceptions turned off, a parse failure yields a discarded value, which the object test
    // below rejects.
    json claims = json::parse(decoded.begin(), decoded.begin() + static_cast<long>(length), nullptr, false);
    if (!claims.is_object()) return "";
    // The places are tried in order: a claim at the top level, the same claim inside the
    // namespaced object, then the id of the first organization.
    if (auto it = claims.find("chatgpt_account_id"); it != claims.end() && it->is_string()) return *it;
    if (auto it = claims.find("https://api.openai.com/auth"); it != claims.end() && it->is_object()) {
        if (auto id = it->find("chatgpt_account_id"); id != it->end() && id->is_string()) return *id;
    }
    if (auto it = claims.find("organizations"); it != claims.end() && it->is_array() && !it->empty()) {
        const json& first = (*it)[0];
        if (first.is_object())
            if (auto id = first.find("id"); id != first.end() && id->is_string()) return *id;
    }
    return "";
}

// Absent items, failed reads and values that are not UTF-8 all come back as none, so callers
// cannot tell them apart.
std::optional<std::string> ChatGPTAuthManager::keychainRead(std::string_view account) const {
    auto read = configuration_.secrets->read(keychainService, account);
    if (read.status != platform::SecretReadStatus::found || !platform::text::isValidUtf8(read.value))
        return std::nullopt;
    return read.value;
}

bool ChatGPTAuthManager::keychainWrite(std::string_view account, std::string_view value, std::string* error) const {
    // Replaced in place: a refused write leaves the earlier credential, never nothing.
    if (configuration_.secrets->write(keychainService, account, value)) return true;
    if (error) *error = configuration_.secrets->lastError();
    return false;
}

void ChatGPTAuthManager::storeTokens(const TokenResponse& tokens) const {
    // Whole milliseconds as plain digits, the form validAccessToken parses back.
    const std::string expires = platform::formatFixed(tokens.expiresAtMs, 0);
    const std::pair<std::string_view, std::string> items[] = {{"access_token", tokens.accessToken},
                                                              {"refresh_token", tokens.refreshToken},
                                                              {"expires_at", expires},
                                                              {"account_id", tokens.accountId}};
    // The four items are one sign-in: a write refused part-way puts the earlier ones back, so the
    // keyring never pairs a new access token with an earlier refresh token.
    platform::SecretStore& secrets = *configuration_.secrets;
    // All four are read before the first write, since afterwards the earlier values would be gone.
    std::vector<platform::SecretReadResult> earlier;
    for (const auto& [account, value] : items) earlier.push_back(secrets.read(keychainService, account));
    for (size_t i = 0; i < std::size(items); ++i) {
        std::string error;
        if (keychainWrite(items[i].first, items[i].second, &error)) continue;
        // Undoes only the items already written: if expires_at (i = 2) is refused, access_token
        // and refresh_token are put back.
        for (size_t j = 0; j < i; ++j) {
            const std::string_view account = items[j].first;
            const platform::SecretReadResult& before = earlier[j];
            // A value that existed is written again and one that was absent is removed. If the
            // earlier read itself failed, there is nothing known to put back, so the item counts
            // as not restored.
            const bool restored =
                before.status == platform::SecretReadStatus::found
                    ? secrets.write(keychainService, account, before.value)
                    : before.status == platform::SecretReadStatus::absent && secrets.remove(keychainService, account);
            if (!restored) appLog("[chatgpt-auth] could not restore the earlier " + std::string(account));
        }
        // Carries the message of the refused write, copied before the rollback made further calls
        // to the store.
        throw ChatGPTAuthError::keychainWriteFailed(error);
    }
}

// Serves both grants. The refresh flag selects the error case and lets the sent refresh token
// stand in when the response brings no new one.
ChatGPTAuthManager::TokenResponse ChatGPTAuthManager::tokenRequest(
    const std::vector<std::pair<std::string, std::string>>& fields, bool refresh,
    const std::string& sentRefreshToken) const {
    std::string base = configuration_.authBaseURL;
    while (base.ends_with("/")) base.pop_back();
    HttpResult response = postForm(base + "/oauth/token", fields);
    auto fail = [&](const std::string& detail) {
        return refresh ? ChatGPTAuthError::refreshFailed(detail) : ChatGPTAuthError::tokenExchangeFailed(detail);
    };
    // The service's own answer becomes the error detail, unless it is not valid UTF-8 and so
    // cannot be shown.
    if (response.status != 200)
        throw fail(platform::text::isValidUtf8(response.body) ? response.body : "unknown error");
    json body = json::parse(response.body, nullptr, false);
    if (!body.is_object() || !body.contains("access_token") || !body["access_token"].is_string())
        throw fail(refresh ? "missing access_token in refresh response" : "missing access_token in response");
    TokenResponse tokens;
    tokens.accessToken = body["access_token"];
    if (body.contains("refresh_token") && body["refresh_token"].is_string())
        tokens.refreshToken = body["refresh_token"];
    else
        tokens.refreshToken = refresh ? sentRefreshToken : "";
    const double lifetime =
        body.contains("expires_in") && body["expires_in"].is_number() ? body["expires_in"].get<double>() : 3600.0;
    // Without a numeric expires_in the lifetime is 3600 s. Obtained at 1000 s, such a token
    // expires at (3600 + 1000) * 1000 = 4600000 ms.
    tokens.expiresAtMs = (lifetime + configuration_.now()) * 1000.0;
    tokens.accountId = extractAccountId(tokens.accessToken);
    return tokens;
}

ChatGPTAuthManager::TokenResponse ChatGPTAuthManager::exchangeCodeForTokens(const std::string& code,
                                                                            const std::string& verifier) const {
    return tokenRequest({{"grant_type", "authorization_code"},
                         {"client_id", configuration_.clientID},
                         {"code", code},
                         {"redirect_uri", redirectURI()},
                         {"code_verifier", verifier}},
                        false, "");
}

// The token is passed twice: as a form field, and as the fallback to keep if the response carries
// none.
ChatGPTAuthManager::TokenResponse ChatGPTAuthManager::refreshAccessToken(const std::string& refreshToken) const {
    return tokenRequest(
        {{"grant_type", "refresh_token"}, {"client_id", configuration_.clientID}, {"refresh_token", refreshToken}},
        true, refreshToken);
}

// Returns the access token and the account id, which may be empty. A missing or unreadable expiry
// does not block the caller: the stored token is returned without a refresh.
std::pair<std::string, std::string> ChatGPTAuthManager::validAccessToken() {
    auto access = keychainRead("access_token");
    if (!access) throw ChatGPTAuthError::notAuthenticated();
    std::string accountId = keychainRead("account_id").value_or("");
    auto expiresText = keychainRead("expires_at");
    if (!expiresText) return {*access, accountId};
    // from_chars reads the stored text the same way in every locale.
    double expiresAtMs = 0;
    const char* first = expiresText->data();
    const char* last = first + expiresText->size();
    const auto [end, status] = std::from_chars(first, last, expiresAtMs);
    // The whole text must be one finite number: "12x" stops before the end, and "inf" parses but
    // is not finite.
    if (expiresText->empty() || status != std::errc() || end != last || !std::isfinite(expiresAtMs))
        return {*access, accountId};
    // The 30 s margin keeps a token from expiring while the caller is using it. An expiry of
    // 4600000 ms is served until just before 4570 s; from then on it is refreshed.
    if (expiresAtMs / 1000.0 > configuration_.now() + 30.0) return {*access, accountId};
    appLog("[chatgpt-auth] token expired, refreshing...");
    auto refresh = keychainRead("refresh_token");
    if (!refresh) throw ChatGPTAuthError::notAuthenticated();
    TokenResponse tokens = refreshAccessToken(*refresh);
    // A refresh that could not be kept is a failure: the service may have retired the stored
    // refresh token, and the caller would otherwise never learn that the next refresh will fail.
    storeTokens(tokens);
    return {tokens.accessToken, tokens.accountId};
}

// Listens before the browser opens, so that even an immediate redirect finds the port ready.
// Returns the code only if the request also carries this sign-in's state.
std::string ChatGPTAuthManager::waitForCallback(const std::string& challenge, std::stop_token stop) {
    SocketSet sockets;
    if (!bindLoopback(configuration_.callbackPort, sockets)) throw ChatGPTAuthError::portInUse();
    const std::string state = generateState();
    auto url = buildAuthorizationURL(challenge, state);
    if (url) configuration_.openBrowser(*url);
    // A steady clock, so setting the system time neither shortens nor extends the wait.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(configuration_.callbackTimeoutSeconds * 1000));
    for (;;) {
        std::vector<pollfd> fds;
        for (int fd : sockets.fds) fds.push_back({fd, POLLIN, 0});
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw ChatGPTAuthError::callbackTimeout();
        if (stop.stop_requested()) throw ChatGPTAuthError::callbackTimeout();
        // Waits at most 200 ms at a time so that a stop request is noticed soon. A timeout or an
        // interrupted poll goes round again, where the deadline and the stop token are checked.
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(left.count(), 200)));
        if (ready <= 0) continue;
        for (const pollfd& p : fds) {
            if (!(p.revents & POLLIN)) continue;
            int connection = accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // The first connection decides; later ones find the listener gone.
            std::string request;
            pollfd c{connection, POLLIN, 0};
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Clamped at zero because a negative timeout makes poll wait without limit; a browser
            // that connects but sends nothing cannot hold the sign-in past the deadline.
            if (poll(&c, 1, static_cast<int>(std::max<int64_t>(remaining.count(), 0))) > 0) {
                char buffer[8192];
                const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
                if (n > 0) request.assign(buffer, static_cast<size_t>(n));
            }
            if (request.empty() || !platform::text::isValidUtf8(request)) {
                close(connection);
                throw ChatGPTAuthError::callbackMissingCode();
            }
            auto code = extractCode(request);
            auto returnedState = extractState(request);
            sendAll(connection, replyPage());
            close(connection);
            if (!code) throw ChatGPTAuthError::callbackMissingCode();
            if (!returnedState || *returnedState != state) throw ChatGPTAuthError::callbackStateMismatch();
            return *code;
        }
    }
}

// Runs the steps in a fixed order and blocks until the browser answers, the deadline passes or a
// stop is requested. Tokens are stored last, so a failure in an earlier step leaves the previous
// sign-in in the keyring untouched.
void ChatGPTAuthManager::signIn(std::stop_token stop) {
    if (configuration_.clientID.empty()) throw ChatGPTAuthError::signInUnavailable();
    auto [verifier, challenge] = generatePKCE();
    const std::string code = waitForCallback(challenge, stop);
    TokenResponse tokens = exchangeCodeForTokens(code, verifier);
    storeTokens(tokens);
    appLog("[chatgpt-auth] signed in successfully");
}

}  // namespace kavel::app
