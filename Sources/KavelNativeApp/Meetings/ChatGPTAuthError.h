/*
 * Pairs a machine-readable failure case with the sentence shown for it. The constructor is
 * private, so errors are made through the static factories, which keep case and wording together;
 * a catcher branches on errorCase() instead of comparing text.
 */
#pragma once
// Why a ChatGPT sign-in, token exchange or refresh failed. `what()` is the text shown to the user.
// Thread-safety: immutable after construction.
#include "Platform/Core/LocalizedError.h"

#include <string>

namespace kavel::app {

class ChatGPTAuthError : public platform::LocalizedError {
public:
    enum class Case {
        tokenExchangeFailed,
        refreshFailed,
        notAuthenticated,
        callbackTimeout,
        callbackMissingCode,
        portInUse,
        callbackStateMismatch,
        signInUnavailable,  // this build has no OAuth client identifier
        keychainWriteFailed,
    };
    // The detail is appended unchanged, so it must be fit to show: "missing access_token in
    // response" becomes "Token exchange failed: missing access_token in response".
    static ChatGPTAuthError tokenExchangeFailed(const std::string& detail) {
        return {Case::tokenExchangeFailed, "Token exchange failed: " + detail};
    }
    static ChatGPTAuthError refreshFailed(const std::string& detail) {
        return {Case::refreshFailed, "Token refresh failed: " + detail};
    }
    static ChatGPTAuthError notAuthenticated() { return {Case::notAuthenticated, "Not signed in to ChatGPT"}; }
    // ChatGPTAuthManager::waitForCallback throws this for a stop request as well as for a passed
    // deadline.
    static ChatGPTAuthError callbackTimeout() {
        return {Case::callbackTimeout, "Sign-in timed out — no response from browser"};
    }
    static ChatGPTAuthError callbackMissingCode() {
        return {Case::callbackMissingCode, "OAuth callback missing authorization code"};
    }
    static ChatGPTAuthError portInUse() { return {Case::portInUse, "Callback port 1455 is already in use"}; }
    static ChatGPTAuthError callbackStateMismatch() {
        return {Case::callbackStateMismatch,
                "OAuth callback state did not match this sign-in; the response may not come from your browser"};
    }
    static ChatGPTAuthError signInUnavailable() {
        return {Case::signInUnavailable,
                "ChatGPT sign-in is not available in this build: no OAuth client identifier is configured"};
    }
    static ChatGPTAuthError keychainWriteFailed(const std::string& detail) {
        return {Case::keychainWriteFailed, "Could not store the ChatGPT sign-in in the keyring: " + detail};
    }

    Case errorCase() const { return case_; }

private:
    // Must stay non-explicit: the factories return braced lists, which would not compile with an
    // explicit constructor.
    ChatGPTAuthError(Case c, const std::string& description) : LocalizedError(description), case_(c) {}
    Case case_;
};

}  // namespace kavel::app
