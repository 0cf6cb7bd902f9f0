/*
 * Drives ChatGPTAuthManager's sign-in and token refresh against a local HTTP server, with an
 * in-memory secret store and a fixed clock. In a full sign-in the browser script requests the
 * authorize address, curl follows the redirect to the manager's callback listener, and the manager
 * then posts the code to the token endpoint. A test sets the fake's answers before the call it
 * checks, then reads the recorded requests and the items left in the store. The static helpers for
 * PKCE, callback parsing and account claims are called directly, without a server.
 */
#include "KavelNativeApp/Meetings/ChatGPTAuthManager.h"
#include "TestSupport/MemorySecretStore.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

using kavel::app::ChatGPTAuthConfiguration;
using kavel::app::ChatGPTAuthError;
using kavel::app::ChatGPTAuthManager;
using nlohmann::json;

namespace {

std::string base64URLText(const std::string& text) {
    return ChatGPTAuthManager::base64URL(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Only the middle part varies; the header and the signature are fixed text. Claims of {"sub":"x"}
// give the encoded header, the encoded claims and the literal "sig", joined by dots.
std::string jwt(const json& claims) {
    return base64URLText(R"({"alg":"none"})") + "." + base64URLText(claims.dump()) + ".sig";
}

// The port in the zeroed address is 0, so bind() lets the kernel choose a free one and
// getsockname() reads the choice back. The socket is closed before returning, since the caller
// needs to bind the same number itself.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// The sign-in service: /oauth/authorize redirects to the callback with a code (and the state it
// was given, unless told otherwise); /oauth/token checks the PKCE verifier and answers tokens.
struct FakeAuthServer {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Kept from the authorize request so that the end-to-end test can hash the verifier posted
    // later and compare the two. The token handler only records the form it gets.
    std::string challenge;
    // Empty means the state from the request is sent back unchanged. omitState takes precedence:
    // with it set, this value is not used.
    std::string stateOverride;
    bool omitState = false;
    // Status and body are sent as set here for whatever form arrives, so a test picks success or
    // failure beforehand and can change it between two calls.
    int tokenStatus = 200;
    std::string tokenBody;
    std::vector<httplib::Params> tokenRequests;
    // httplib runs handlers on threads of its own, so both handlers take this lock before they
    // touch the fields above.
    std::mutex mutex;

    FakeAuthServer() {
        server.Get("/oauth/authorize", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            challenge = req.get_param_value("code_challenge");
            // Parameters arrive already decoded. The code and state are appended without escaping,
            // which works because they contain only letters, digits, hyphens and underscores.
            std::string location = req.get_param_value("redirect_uri") + "?code=the-code";
            if (!omitState)
                location += "&state=" + (stateOverride.empty() ? req.get_param_value("state") : stateOverride);
            res.set_redirect(location);
        });
        server.Post("/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            tokenRequests.push_back(req.params);
            res.status = tokenStatus;
            res.set_content(tokenBody, "application/json");
        });
        // Binding happens here rather than in the thread, so the port is known, and base() usable,
        // as soon as the constructor returns.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // stop() before the loop runs would be lost and leave join() waiting forever.
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeAuthServer() {
        // stop() has to come first: it ends the listen loop, without which join() would not
        // return.
        server.stop();
        thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// The setup shared by the sign-in and refresh tests. A test adjusts the configuration, builds its
// manager from it and keeps the fixture alive longer than the manager, which holds here because
// the manager is declared after it.
struct SignInFixture {
    testsupport::TemporaryDirectory dir;
    testsupport::ScopedEnvironment env;
    FakeAuthServer fake;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    // The fixed clock, in seconds, while stored expiry times are in milliseconds. A token that
    // lasts 120 s is therefore stored with the expiry 1700000120000.
    double now = 1'700'000'000.0;
    // Counts only in tests that put their own openBrowser into the configuration; the browser
    // script does not touch it.
    std::atomic<int> browserOpens{0};
    ChatGPTAuthConfiguration configuration;

    SignInFixture() {
        // The browser: follows the authorize redirect to the listener and keeps the page it shows.
        const auto script = dir / "browser.sh";
        // curl's -L is what carries the request from the authorize address on to the callback;
        // without it no code would reach the listener. The address to open arrives as the script's
        // first argument.
        testsupport::writeFile(script, "#!/bin/sh\nexec curl -s -L -o '" + (dir / "page.html").string() + "' \"$1\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        env.set("BROWSER", script.string());
        configuration.clientID = "app_TestClientIdentifier000000";
        configuration.authBaseURL = fake.base();
        configuration.callbackPort = freePort();
        configuration.callbackTimeoutSeconds = 20;
        configuration.secrets = secrets;
        // The lambda holds a pointer to this fixture, so the fixture must stay in place for as
        // long as a manager may ask for the time.
        configuration.now = [this] { return now; };
    }
    // Reading through operator[] adds an empty entry when the account is absent. Tests that check
    // which items exist therefore look at secrets->items directly and do not call this first.
    std::string item(const std::string& account) { return secrets->items[{"com.kavel.app.chatgpt-auth", account}]; }
    // The browser script may still be writing the page when the sign-in has already returned.
    std::string page() {
        // Waits for the closing tag for up to 3000 rounds of 10 ms, about 30 s, then returns
        // whatever the file holds, so a page that never completes shows up as a failed search in
        // the caller.
        for (int i = 0; i < 3000 && testsupport::readFile(dir / "page.html").find("</html>") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return testsupport::readFile(dir / "page.html");
    }
};

// Turns the expected exception into a value that EXPECT_EQ can compare. If the sign-in succeeds, a
// failure is recorded and notAuthenticated returned, a case none of the callers expects.
// Exceptions of other types pass through to the test framework.
ChatGPTAuthError::Case signInFailure(ChatGPTAuthManager& auth) {
    try {
        auth.signIn();
    } catch (const ChatGPTAuthError& e) {
        return e.errorCase();
    }
    ADD_FAILURE() << "sign-in succeeded";
    return ChatGPTAuthError::Case::notAuthenticated;
}

}  // namespace

TEST(ChatGPTAuth, PKCEFollowsTheRFCTestVectorAndIsURLSafe) {
    const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                                    22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
    EXPECT_EQ(ChatGPTAuthManager::base64URL(octets, sizeof octets), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    // The challenge is computed from the 43-character verifier text, not from the 32 octets it
    // encodes.
    EXPECT_EQ(ChatGPTAuthManager::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    for (int i = 0; i < 20; ++i) {
        auto [verifier, challenge] = ChatGPTAuthManager::generatePKCE();
        const std::string state = ChatGPTAuthManager::generateState();
        for (const std::string& value : {verifier, challenge, state}) {
            // 43 characters are what 32 bytes take in base64 without padding: 256 bits at 6 bits
            // per character make 42 full characters and a partly filled one.
            EXPECT_EQ(value.size(), 43u);
            EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                      std::string::npos);
        }
        // Ties the pair together: a verifier and a challenge that were each well formed but
        // generated separately would pass the checks above.
        EXPECT_EQ(challenge, ChatGPTAuthManager::codeChallenge(verifier));
    }
}

TEST(ChatGPTAuth, CallbackParsing) {
    struct Case {
        std::string request;
        std::optional<std::string> code, state;
    };
    // The rows fix what the parser accepts: any path, either parameter order, bare newlines,
    // leading blank lines and repeated spaces. Percent escapes are decoded, so a%2Fb gives a/b. A
    // name without an equals sign counts as absent, and of two codes the first wins.
    const Case cases[] = {
        {"GET /auth/callback?code=abc&state=xyz HTTP/1.1\r\nHost: localhost\r\n\r\n", "abc", "xyz"},
        {"GET /other?state=s&code=a%2Fb HTTP/1.1\n\n", "a/b", "s"},
        {"GET", std::nullopt, std::nullopt},
        {"GET /auth/callback HTTP/1.1\r\n\r\n", std::nullopt, std::nullopt},
        {"GET /auth/callback?code&state=s HTTP/1.1\r\n\r\n", std::nullopt, "s"},
        {"\r\n\r\nGET   /cb?code=c1&code=c2   HTTP/1.1\r\n", "c1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ChatGPTAuthManager::extractCode(c.request), c.code);
        EXPECT_EQ(ChatGPTAuthManager::extractState(c.request), c.state);
    }
    // The page's size is pinned to the byte, so any change to its text has to change this number
    // too.
    EXPECT_EQ(ChatGPTAuthManager::replyPage().size(), 352u);
}

// The identifier may sit at the top level, under the nested auth claim or in the list of
// organizations, where the first entry's id is taken. Each token here carries just one of these
// places, so the test does not fix which of them wins.
TEST(ChatGPTAuth, AccountIdComesFromTheAccessTokenClaims) {
    EXPECT_EQ(ChatGPTAuthManager::extractAccountId(jwt({{"chatgpt_account_id", "top"}})), "top");
    EXPECT_EQ(ChatGPTAuthManager::extractAccountId(
                  jwt({{"https://api.openai.com/auth", {{"chatgpt_account_id", "nested"}}}})),
              "nested");
    EXPECT_EQ(ChatGPTAuthManager::extractAccountId(jwt({{"organizations", {{{"id", "org-1"}}, {{"id", "org-2"}}}}})),
              "org-1");
    // No identifier is an empty string, not an exception. The same holds for text without dots and
    // for a middle part that is not base64, so callers need no error handling for a malformed
    // token.
    EXPECT_EQ(ChatGPTAuthManager::extractAccountId(jwt({{"sub", "x"}})), "");
    EXPECT_EQ(ChatGPTAuthManager::extractAccountId("not-a-token"), "");
    EXPECT_EQ(ChatGPTAuthManager::extractAccountId("a.!!!.c"), "");
}

TEST(ChatGPTAuth, AuthorizationRequestCarriesTheTenItemsInOrder) {
    SignInFixture f;
    ChatGPTAuthManager auth(f.configuration);
    auto url = auth.buildAuthorizationURL("chal", "st");
    ASSERT_TRUE(url);
    // Comparing the whole string fixes the order and the escaping as well as the values: the
    // scope's spaces must become %20, not a plus sign, and the redirect address must be escaped
    // throughout.
    EXPECT_EQ(*url,
              f.fake.base() +
                  "/oauth/authorize?client_id=app_TestClientIdentifier000000&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                  std::to_string(f.configuration.callbackPort) +
                  "%2Fauth%2Fcallback&response_type=code&scope=openid%20profile%20email%20offline_access"
                  "&state=st&code_challenge=chal&code_challenge_method=S256&id_token_add_organizations=true"
                  "&codex_cli_simplified_flow=true&originator=opencode");
}

TEST(ChatGPTAuth, SignInEndToEndStoresTheFourItems) {
    SignInFixture f;
    f.fake.tokenBody = json{
        {"access_token", jwt({{"chatgpt_account_id", "acct-1"}})},
        {"refresh_token", "refresh-1"},
        {"expires_in",
         120}}.dump();
    ChatGPTAuthManager auth(f.configuration);
    auth.signIn();
    EXPECT_NE(f.page().find("Signed in to Kavel"), std::string::npos);
    // Stops the test here unless exactly one request was made, since the next line indexes the
    // list.
    ASSERT_EQ(f.fake.tokenRequests.size(), 1u);
    auto& form = f.fake.tokenRequests[0];
    EXPECT_EQ(form.find("grant_type")->second, "authorization_code");
    EXPECT_EQ(form.find("code")->second, "the-code");
    EXPECT_EQ(form.find("client_id")->second, "app_TestClientIdentifier000000");
    EXPECT_EQ(form.find("redirect_uri")->second, auth.redirectURI());
    // Hashes the posted verifier again and compares it with the challenge seen at the authorize
    // step, which shows that both requests used the same PKCE pair.
    EXPECT_EQ(ChatGPTAuthManager::codeChallenge(form.find("code_verifier")->second), f.fake.challenge);
    EXPECT_EQ(f.item("refresh_token"), "refresh-1");
    // The clock's 1700000000 s plus expires_in of 120 s, in milliseconds.
    EXPECT_EQ(f.item("expires_at"), "1700000120000");
    EXPECT_EQ(f.item("account_id"), "acct-1");
    // The stored expiry is 120 s ahead, outside the 30 s refresh window, so no refresh is due and
    // the stored account comes back.
    EXPECT_EQ(auth.validAccessToken().second, "acct-1");
}

// The override is set in both rounds, but in the second omitState leaves the parameter out
// altogether, so a foreign state and a missing one must end in the same error.
TEST(ChatGPTAuth, WrongOrMissingStateIsRefusedAndNothingIsStored) {
    for (bool omit : {false, true}) {
        SignInFixture f;
        f.fake.stateOverride = "someone-else";
        f.fake.omitState = omit;
        ChatGPTAuthManager auth(f.configuration);
        EXPECT_EQ(signInFailure(auth), ChatGPTAuthError::Case::callbackStateMismatch);
        EXPECT_NE(f.page().find("Signed in to Kavel"), std::string::npos) << "the browser still gets the page";
        // No token request means that the state was compared before the code was exchanged.
        EXPECT_TRUE(f.fake.tokenRequests.empty());
        EXPECT_TRUE(f.secrets->items.empty());
    }
}

TEST(ChatGPTAuth, TakenPortFailsAtOnceWithoutOpeningTheBrowser) {
    SignInFixture f;
    // Holds the callback port with a listening socket for the whole sign-in, so the manager's own
    // listener cannot have it.
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(f.configuration.callbackPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    // Counts the call and reports success through the comma operator. A count of zero afterwards
    // shows that the sign-in gave up before it reached the browser.
    f.configuration.openBrowser = [&](const std::string&) { return ++f.browserOpens, true; };
    ChatGPTAuthManager auth(f.configuration);
    EXPECT_EQ(signInFailure(auth), ChatGPTAuthError::Case::portInUse);
    EXPECT_EQ(f.browserOpens, 0);
    close(blocker);
}

TEST(ChatGPTAuth, NoClientIdentifierMeansNoSignInAndNoBrowser) {
    SignInFixture f;
    f.configuration.clientID = "";
    f.configuration.openBrowser = [&](const std::string&) { return ++f.browserOpens, true; };
    ChatGPTAuthManager auth(f.configuration);
    EXPECT_EQ(signInFailure(auth), ChatGPTAuthError::Case::signInUnavailable);
    EXPECT_EQ(f.browserOpens, 0);
}

TEST(ChatGPTAuth, NoCallbackTimesOut) {
    SignInFixture f;
    f.configuration.callbackTimeoutSeconds = 0.1;
    // Reports success but opens nothing, so no request reaches the listener and only the timeout
    // can end the wait.
    f.configuration.openBrowser = [](const std::string&) { return true; };
    ChatGPTAuthManager auth(f.configuration);
    EXPECT_EQ(signInFailure(auth), ChatGPTAuthError::Case::callbackTimeout);
}

TEST(ChatGPTAuth, RefusedKeyringWriteIsReportedAndKeepsTheEarlierSignIn) {
    SignInFixture f;
    // Written straight into the map, which works even though the store is about to refuse writes.
    f.secrets->items[{"com.kavel.app.chatgpt-auth", "access_token"}] = "earlier";
    f.secrets->unwritable = true;
    f.fake.tokenBody = json{{"access_token", "new"}}.dump();
    ChatGPTAuthManager auth(f.configuration);
    EXPECT_EQ(signInFailure(auth), ChatGPTAuthError::Case::keychainWriteFailed);
    EXPECT_EQ(f.item("access_token"), "earlier");
}

TEST(ChatGPTAuth, AWriteRefusedPartWayRestoresEveryItemOfTheEarlierSignIn) {
    using Items = std::map<std::string, std::string>;
    // The expiry lies 10 s before the fixture's clock, so validAccessToken() has to refresh, and
    // the refresh rows reach the write that is refused.
    const Items earlierSignIn{{"access_token", "old"},
                              {"refresh_token", "old-refresh"},
                              {"expires_at", "1699999990000"},
                              {"account_id", "a"}};
    // path chooses between signIn() and a refresh through validAccessToken(). refused is the one
    // account whose write the store rejects. earlier is both what the store holds beforehand and
    // what it must hold afterwards.
    struct Case {
        const char* path;
        const char* refused;
        Items earlier;
    };
    const Case cases[] = {
        {"sign-in", "refresh_token", earlierSignIn},
        {"sign-in", "account_id", earlierSignIn},
        {"sign-in", "refresh_token", {}},  // a first sign-in leaves nothing behind
        {"refresh", "refresh_token", earlierSignIn},
        {"refresh", "account_id", earlierSignIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + ", refused " + c.refused + ", " + std::to_string(c.earlier.size()));
        SignInFixture f;
        for (const auto& [account, value] : c.earlier)
            f.secrets->items[{"com.kavel.app.chatgpt-auth", account}] = value;
        // Only this account is refused, so writes to the other accounts can go through and have to
        // be undone when this one fails.
        f.secrets->refusedAccounts = {c.refused};
        f.fake.tokenBody = json{
            {"access_token", jwt({{"chatgpt_account_id", "new-account"}})},
            {"refresh_token",
             "new-refresh"}}.dump();
        ChatGPTAuthManager auth(f.configuration);
        if (std::string(c.path) == "sign-in") {
            EXPECT_EQ(signInFailure(auth), ChatGPTAuthError::Case::keychainWriteFailed);
        } else {
            try {
                auth.validAccessToken();
                ADD_FAILURE() << "the caller got a token the keyring did not keep";
            } catch (const ChatGPTAuthError& e) {
                EXPECT_EQ(e.errorCase(), ChatGPTAuthError::Case::keychainWriteFailed);
            }
        }
        // Drops the service name from the keys and compares whole maps, so an item left behind
        // fails the test just as a lost or changed one does. For the row with no earlier items the
        // store must end up empty.
        Items now;
        for (const auto& [key, value] : f.secrets->items) now[key.second] = value;
        EXPECT_EQ(now, c.earlier);
    }
}

TEST(ChatGPTAuth, ValidAccessTokenRefreshesOnlyWithin30Seconds) {
    struct Case {
        std::optional<std::string> expiresAt;
        bool refreshes;
    };
    // Times are compared with the clock at 1700000000000 ms: 30000 ms ahead still refreshes, 31000
    // ms ahead does not. An expiry that is missing or cannot be read as a number counts as no
    // reason to refresh, and the stored token is returned.
    const Case cases[] = {
        {"1699999990000", true},   // in the past
        {"1700000030000", true},   // exactly 30 s ahead
        {"1700000031000", false},  // 31 s ahead
        {"soon", false},           // not a number
        {std::nullopt, false},     // no expiry stored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expiresAt.value_or("(none)"));
        SignInFixture f;
        f.secrets->items[{"com.kavel.app.chatgpt-auth", "access_token"}] = "old";
        f.secrets->items[{"com.kavel.app.chatgpt-auth", "refresh_token"}] = "old-refresh";
        f.secrets->items[{"com.kavel.app.chatgpt-auth", "account_id"}] = "acct";
        if (c.expiresAt) f.secrets->items[{"com.kavel.app.chatgpt-auth", "expires_at"}] = *c.expiresAt;
        // Leaves out refresh_token and expires_in, so the refreshing rows also show what is kept
        // or assumed without them.
        f.fake.tokenBody = json{{"access_token", jwt({{"chatgpt_account_id", "acct-new"}})}}.dump();
        ChatGPTAuthManager auth(f.configuration);
        auto [token, account] = auth.validAccessToken();
        // One check for both kinds of row: the old token must come back exactly when no refresh
        // was expected.
        EXPECT_EQ(token == "old", !c.refreshes);
        if (c.refreshes) {
            EXPECT_EQ(account, "acct-new");
            EXPECT_EQ(f.item("refresh_token"), "old-refresh") << "a refresh without a new one keeps the old";
            // 1700000000 s plus 3600 s, in milliseconds.
            EXPECT_EQ(f.item("expires_at"), "1700003600000") << "no expires_in: one hour";
            // at() throws when no request was recorded, so a missing refresh fails the test
            // instead of reading past the end.
            EXPECT_EQ(f.fake.tokenRequests.at(0).find("grant_type")->second, "refresh_token");
        }
    }
}

TEST(ChatGPTAuth, RefreshErrorsCarryTheBodyAndLeaveTheItems) {
    SignInFixture f;
    f.secrets->items[{"com.kavel.app.chatgpt-auth", "access_token"}] = "old";
    f.secrets->items[{"com.kavel.app.chatgpt-auth", "refresh_token"}] = "r";
    // An expiry of 0 is long past, so each call below tries to refresh before it could return the
    // old token.
    f.secrets->items[{"com.kavel.app.chatgpt-auth", "expires_at"}] = "0";
    ChatGPTAuthManager auth(f.configuration);
    f.fake.tokenStatus = 400;
    f.fake.tokenBody = "bad refresh";
    try {
        auth.validAccessToken();
        ADD_FAILURE();
    } catch (const ChatGPTAuthError& e) {
        EXPECT_STREQ(e.what(), "Token refresh failed: bad refresh");
    }
    // These two bytes are not valid UTF-8, so the message falls back to "unknown error" instead of
    // carrying them. The status is still 400 from above.
    f.fake.tokenBody = std::string("\xff\xfe", 2);
    try {
        auth.validAccessToken();
        ADD_FAILURE();
    } catch (const ChatGPTAuthError& e) {
        EXPECT_STREQ(e.what(), "Token refresh failed: unknown error");
    }
    // Still the old token after two failed refreshes: an error answer must not touch what is
    // stored.
    EXPECT_EQ(f.item("access_token"), "old");
    // With the store emptied there is neither a token to return nor one to refresh with, so the
    // call has to throw.
    f.secrets->items.clear();
    EXPECT_THROW(auth.validAccessToken(), ChatGPTAuthError);
}
