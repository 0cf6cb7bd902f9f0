#pragma once
// Sends the language-model requests of the meeting summaries and takes the text out of their
// replies: the streamed account request (server-sent events, read line by line as they arrive),
// the chat-completions request for titles, and the two notes requests.
//
//   kavel::app::LanguageModelClient client({.tokenSource = [&] { return auth.validAccessToken(); }});
//   std::optional<std::string> text = client.callWHAM(system, user, "gpt-5.2");   // throws
//   std::optional<std::string> title = client.callChatCompletions(client.endpoints().openAIChatCompletions,
//                                                                 key, model, system, user, std::nullopt, {});
//
// The service addresses are constructor options (tests point them at loopback fakes). Every
// request gives up after `idleTimeoutSeconds` without a byte, but a long answer that keeps coming is
// never cut. Credentials travel only in the Authorization header: never in an address, an error
// text or a log line. Texts of replies are logged only at info level (off standard error), cut.
// Thread-safety: immutable after construction; requests may run on any thread at once. The token
// source is called on `tokenQueue` when one is given (the sign-in manager's thread), else on the
// caller's thread.
#include "Platform/Core/MainExecutor.h"
#include "Platform/Net/HttpSession.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavel::app {

class ChatGPTAuthManager;

struct ChatGPTAccessToken {
    std::string token;
    std::string accountId;
};

class LanguageModelClient {
public:
    /// The stored account token, refreshed when it is about to expire; throws when not signed in.
    using TokenSource = std::function<ChatGPTAccessToken()>;

    struct Endpoints {
        std::string wham = "https://chatgpt.com/backend-api/wham/responses";
        std::string openAIResponses = "https://api.openai.com/v1/responses";
        std::string openAIChatCompletions = "https://api.openai.com/v1/chat/completions";
        std::string openRouterChatCompletions = "https://openrouter.ai/api/v1/chat/completions";

        /// The four addresses under two base addresses ("http://127.0.0.1:port" and the like).
        static Endpoints under(std::string_view chatGPTBase, std::string_view openAIBase,
                               std::string_view openRouterBase);
    };

    struct Options {
        Endpoints endpoints{};
        TokenSource tokenSource{};
        std::shared_ptr<platform::MainExecutor> tokenQueue{};
        double idleTimeoutSeconds = 60.0;
    };

    LanguageModelClient();
    explicit LanguageModelClient(Options options);

    /// The account's stored token from the sign-in manager (refreshed when about to expire).
    static TokenSource tokenSource(std::shared_ptr<ChatGPTAuthManager> auth);

    const Endpoints& endpoints() const { return options_.endpoints; }

    /// The streamed account request: none on an error status (logged with the start of the body),
    /// else the collected text, trimmed (possibly empty). Throws the token source's errors and
    /// transport failures.
    std::optional<std::string> callWHAM(std::string_view systemPrompt, std::string_view userPrompt,
                                        std::string_view model) const;

    /// The title request; never throws. The text without white space and double quotes at both
    /// ends, or none (every outcome is logged).
    std::optional<std::string> callChatCompletions(const std::string& url, std::string_view apiKey,
                                                   std::string_view model, std::string_view systemPrompt,
                                                   std::string_view userPrompt, std::optional<int> maxTokens,
                                                   const std::map<std::string, std::string>& extraHeaders) const;

    /// The notes requests; never throw, log nothing. The extracted non-empty text, or none.
    std::optional<std::string> requestOpenAINotes(std::string_view apiKey, std::string_view model,
                                                  std::string_view instruction, std::string_view input) const;
    std::optional<std::string> requestOpenRouterNotes(std::string_view apiKey, std::string_view model,
                                                      std::string_view instruction, std::string_view input,
                                                      std::string_view applicationTitle) const;

private:
    struct Reply {
        int status = 0;
        std::string body;
    };
    platform::HttpRequest makeRequest(const std::string& url, std::string_view credential) const;
    Reply postWhole(const platform::HttpRequest& request, const std::string& body) const;
    ChatGPTAccessToken accessToken() const;

    Options options_;
    platform::HttpSession session_;
};

}  // namespace kavel::app
