#pragma once
// The ChatGPT account sign-in: OAuth 2 authorization code with PKCE (RFC 7636) in the user's
// browser, the redirect received on a loopback listener of our own, the token exchange and refresh,
// and the four tokens kept in the keyring (service "com.kavel.app.chatgpt-auth").
//
//   kavel::app::ChatGPTAuthManager auth;                  // build settings, the Secret Service
//   auth.signIn();                                        // blocks until the browser comes back
//   auto [token, accountId] = auth.validAccessToken();    // refreshed when 30 s or less remain
//
// Safety: without a configured client identifier (the build setting KAVEL_CHATGPT_CLIENT_ID is
// empty by default) sign-in fails at once with `signInUnavailable`. The listener binds the callback
// port on 127.0.0.1 and ::1 (the redirect names "localhost") before the browser is opened; when
// either is taken, sign-in fails with `portInUse` and no browser opens, so no other local program
// can receive the code. The callback's state must match.
// Blocking calls: run `signIn`, `validAccessToken` and the token requests off the GUI thread.
// Thread-safety: no state of its own besides the configuration; keyring calls are serialised.
#include "KavelNativeApp/Meetings/ChatGPTAuthError.h"
#include "Platform/Secrets/SecretStore.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace kavel::app {

struct ChatGPTAuthConfiguration {
    std::string clientID;     // empty: sign-in unavailable
    std::string authBaseURL;  // the sign-in service; "/oauth/authorize", "/oauth/token"
    int callbackPort = 1455;  // the redirect's port; tests pick a free one
    double callbackTimeoutSeconds = 300;
    std::shared_ptr<platform::SecretStore> secrets;
    /// Opens the URL in the user's browser; false when no browser could be started.
    std::function<bool(const std::string& url)> openBrowser;
    /// Seconds since 1970.
    std::function<double()> now;

    /// The build settings, the Secret Service, $BROWSER (else xdg-open) and the system clock.
    static ChatGPTAuthConfiguration standard();
};

class ChatGPTAuthManager {
public:
    static constexpr std::string_view keychainService = "com.kavel.app.chatgpt-auth";
    static constexpr std::string_view scope = "openid profile email offline_access";

    struct TokenResponse {
        std::string accessToken;
        std::string refreshToken;
        double expiresAtMs = 0;
        std::string accountId;
    };

    ChatGPTAuthManager();
    explicit ChatGPTAuthManager(ChatGPTAuthConfiguration configuration);

    /// The whole sign-in; throws ChatGPTAuthError or platform::NetError.
    void signIn(std::stop_token stop = {});
    /// The stored access token and account id, refreshed first when it expires within 30 s. A refresh
    /// whose tokens the keyring refused throws `keychainWriteFailed` and leaves the earlier items.
    std::pair<std::string, std::string> validAccessToken();

    std::optional<std::string> keychainRead(std::string_view account) const;
    /// Replaces one item in place; false (with the reason in `error`) when the keyring refused it.
    bool keychainWrite(std::string_view account, std::string_view value, std::string* error = nullptr) const;

    TokenResponse exchangeCodeForTokens(const std::string& code, const std::string& codeVerifier) const;
    TokenResponse refreshAccessToken(const std::string& refreshToken) const;

    std::string redirectURI() const;
    std::optional<std::string> buildAuthorizationURL(const std::string& codeChallenge, const std::string& state) const;

    // The pure pieces of the flow, for tests.
    static std::pair<std::string, std::string> generatePKCE();
    static std::string generateState();
    static std::string codeChallenge(const std::string& verifier);
    static std::string base64URL(const unsigned char* bytes, size_t length);
    static std::optional<std::string> extractCode(const std::string& request);
    static std::optional<std::string> extractState(const std::string& request);
    static std::string extractAccountId(const std::string& accessToken);
    static const std::string& replyPage();

private:
    std::string waitForCallback(const std::string& codeChallenge, std::stop_token stop);
    /// Writes the four items as one unit; throws `keychainWriteFailed` with the earlier items restored.
    void storeTokens(const TokenResponse& tokens) const;
    TokenResponse tokenRequest(const std::vector<std::pair<std::string, std::string>>& fields, bool refresh,
                               const std::string& sentRefreshToken) const;

    ChatGPTAuthConfiguration configuration_;
};

}  // namespace kavel::app
