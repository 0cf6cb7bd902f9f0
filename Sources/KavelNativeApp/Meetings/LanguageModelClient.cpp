/*
 * Posts prompts to the language-model services and turns the replies into optional text. Each
 * request starts in makeRequest and gets its JSON body from LanguageModelRequests. callWHAM first
 * obtains an account token, then feeds the reply piece by piece to a line reader that builds up
 * the answer; the other three calls take an API key, gather the whole reply through postWhole and
 * hand the parsed object to the extract functions. Failures differ by route: callWHAM lets token
 * and transport exceptions out, while the title and notes requests turn them into an empty
 * optional.
 */
#include "KavelNativeApp/Meetings/LanguageModelClient.h"

#include "KavelNativeApp/Meetings/ChatGPTAuthManager.h"
#include "KavelNativeApp/Meetings/LanguageModelRequests.h"
#include "KavelNativeApp/Meetings/ServerSentEventLineReader.h"
#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/Utf8.h"

#include <future>

namespace kavel::app {

using nlohmann::json;
namespace requests = LanguageModelRequests;

namespace {

// An error reply is kept only as far as its log line can show it, and not without end.
constexpr size_t errorBodyLimit = 1 << 20;

std::string joined(std::string_view base, std::string_view path) {
    std::string text(base);
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text + std::string(path);
}

// Compact JSON; a text that is not valid UTF-8 is sent with replacement characters, not refused.
std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Lists the member names only, so the result can go into a log line without showing any value. A
// null pointer or a value that is not an object gives "[]"; an object with "role" and "content"
// gives ["content", "role"].
std::string sortedKeys(const json* object) {
    std::string text = "[";
    if (object != nullptr && object->is_object()) {
        bool first = true;
        for (const auto& [key, value] : object->items()) {  // nlohmann keeps objects sorted
            if (!first) text += ", ";
            text += '"' + key + '"';
            first = false;
        }
    }
    return text + "]";
}

}  // namespace

LanguageModelClient::Endpoints LanguageModelClient::Endpoints::under(std::string_view chatGPTBase,
                                                                     std::string_view openAIBase,
                                                                     std::string_view openRouterBase) {
    return Endpoints{.wham = joined(chatGPTBase, "/backend-api/wham/responses"),
                     .openAIResponses = joined(openAIBase, "/v1/responses"),
                     .openAIChatCompletions = joined(openAIBase, "/v1/chat/completions"),
                     .openRouterChatCompletions = joined(openRouterBase, "/api/v1/chat/completions")};
}

LanguageModelClient::LanguageModelClient() : LanguageModelClient(Options{}) {}

LanguageModelClient::TokenSource LanguageModelClient::tokenSource(std::shared_ptr<ChatGPTAuthManager> auth) {
    // The closure owns a share of the manager, so the manager lives at least as long as any copy
    // of the token source.
    return [auth = std::move(auth)] {
        auto [token, accountId] = auth->validAccessToken();
        return ChatGPTAccessToken{std::move(token), std::move(accountId)};
    };
}

LanguageModelClient::LanguageModelClient(Options options) : options_(std::move(options)) {}

platform::HttpRequest LanguageModelClient::makeRequest(const std::string& url, std::string_view credential) const {
    // The timeout limits the silence between bytes and not the total duration, which lets a long
    // streamed answer finish.
    platform::HttpRequest request{.url = url, .headers = {}, .timeoutSeconds = options_.idleTimeoutSeconds};
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Authorization", "Bearer " + std::string(credential));
    return request;
}

// Collects the body whatever the status is and leaves the judgement to the caller:
// callChatCompletions needs the body of an error reply to log its "error" object.
LanguageModelClient::Reply LanguageModelClient::postWhole(const platform::HttpRequest& request,
                                                          const std::string& body) const {
    Reply reply;
    const auto response = session_.post(request, body, [&](int, std::string_view piece) {
        reply.body.append(piece);
        // True asks the session to go on delivering pieces.
        return true;
    });
    reply.status = response.statusCode;
    return reply;
}

// Gets the token on the calling thread when there is no queue, otherwise on the queue's thread
// while the caller waits. Either way the source's exceptions reach the caller, so callWHAM needs
// no separate handling for the two cases.
ChatGPTAccessToken LanguageModelClient::accessToken() const {
    if (!options_.tokenSource) throw std::runtime_error("Not signed in to ChatGPT");
    if (!options_.tokenQueue) return options_.tokenSource();
    // The sign-in manager lives on its own thread: ask there and wait for the answer.
    auto promise = std::make_shared<std::promise<ChatGPTAccessToken>>();
    auto answer = promise->get_future();
    // The task holds its own copies of the promise and the source, so it depends on nothing in
    // this stack frame.
    options_.tokenQueue->post([promise, source = options_.tokenSource] {
        try {
            promise->set_value(source());
        } catch (...) {
            // An exception must travel through the promise: otherwise it would escape on the
            // queue's thread and the waiting caller would not see the sign-in error.
            promise->set_exception(std::current_exception());
        }
    });
    // Blocks until the task has run, so the queue's thread must be free to run it. Rethrows here
    // whatever the source threw.
    return answer.get();
}

std::optional<std::string> LanguageModelClient::callWHAM(std::string_view systemPrompt, std::string_view userPrompt,
                                                         std::string_view model) const {
    // Fetched before anything is sent, so a sign-in failure leaves as an exception with no request
    // made.
    const ChatGPTAccessToken credentials = accessToken();
    platform::HttpRequest request = makeRequest(options_.endpoints.wham, credentials.token);
    // The account id can be empty, and then the header is left out instead of being sent blank.
    if (!credentials.accountId.empty()) request.setHeader("ChatGPT-Account-Id", credentials.accountId);
    const std::string body = compact(requests::whamBody(model, systemPrompt, userPrompt));

    std::string accumulated;
    std::string errorBody;
    // Called once per line; returning true continues and false ends the stream. Text gathers in
    // `accumulated`, and events that are not understood are skipped so that one odd line does not
    // lose the answer.
    ServerSentEventLineReader reader([&](std::string_view line) {
        // Server-sent events also carry "event:" lines, comments and blank separators; only data
        // lines hold JSON. The prefix is 6 characters long, hence the substr(6) below.
        if (!line.starts_with("data: ")) return true;
        const std::string_view payload = line.substr(6);
        if (payload == "[DONE]") return false;
        // With exceptions turned off, malformed JSON yields a discarded value, which fails the
        // is_object test below and is skipped.
        const json event = json::parse(payload, nullptr, false);
        if (!event.is_object()) return true;
        if (const auto output = event.find("output_text");
            output != event.end() && output->is_string() && !output->get_ref<const std::string&>().empty()) {
            // Assigns where the delta branch appends, because this field holds the full text so
            // far. After the deltas "Hel" and "lo", an "output_text" of "Hello" leaves "Hello" and
            // not "HelloHello".
            accumulated = output->get<std::string>();
        }
        if (const auto type = event.find("type"); type != event.end() && *type == "response.output_text.delta") {
            if (const auto delta = event.find("delta"); delta != event.end() && delta->is_string()) {
                accumulated += delta->get_ref<const std::string&>();
            }
        }
        return true;
    });
    // The status is checked for each piece so that an error body, which is usually plain JSON,
    // goes to `errorBody` and never reaches the event reader.
    const auto response = session_.post(request, body, [&](int status, std::string_view piece) {
        if (status != 200) {
            // Fills up to exactly 1,048,576 bytes: with 1,048,570 held, a piece of 100 bytes adds
            // only its first 6. Later pieces are read and dropped.
            if (errorBody.size() < errorBodyLimit) errorBody.append(piece.substr(0, errorBodyLimit - errorBody.size()));
            return true;
        }
        // Passes on the reader's wish to stop, which is how "[DONE]" can end the transfer.
        return reader.feed(piece);
    });
    if (response.statusCode != 200) {
        const std::string status = "[summary] ChatGPT WHAM: HTTP " + std::to_string(response.statusCode);
        // Only the status goes to the general log; the reply's text goes to the speech log below,
        // cut to 500 characters.
        runtimeLog::line(status);
        const std::string shown =
            platform::text::isValidUtf8(errorBody) ? runtimeLog::prefixCharacters(errorBody, 500) : "(unknown)";
        runtimeLog::speech(status + ": " + shown);
        return std::nullopt;
    }
    reader.finish();
    runtimeLog::line("[summary] ChatGPT WHAM: collected " +
                     std::to_string(platform::text::characterCount(accumulated)) + " chars");
    return requests::trimmed(accumulated);
}

std::optional<std::string> LanguageModelClient::callChatCompletions(
    const std::string& url, std::string_view apiKey, std::string_view model, std::string_view systemPrompt,
    std::string_view userPrompt, std::optional<int> maxTokens,
    const std::map<std::string, std::string>& extraHeaders) const {
    platform::HttpRequest request = makeRequest(url, apiKey);
    for (const auto& [name, value] : extraHeaders) request.setHeader(name, value);
    Reply reply;
    try {
        // The address goes into the body builder too, since the host decides the name of the token
        // limit member.
        reply =
            postWhole(request, compact(requests::chatCompletionsBody(model, systemPrompt, userPrompt, maxTokens, url)));
    } catch (const std::exception& error) {
        runtimeLog::line(std::string("[summary] title generation failed: ") + error.what());
        return std::nullopt;
    }
    json object;
    try {
        // Parses with exceptions on, unlike the notes requests, because the parser's message is
        // wanted for the speech log.
        object = json::parse(reply.body);
    } catch (const json::exception& error) {
        // The parser's message quotes the reply, which stays off standard error.
        runtimeLog::line("[summary] title generation failed: the reply is not JSON");
        runtimeLog::speech(std::string("[summary] title generation failed: ") + error.what());
        return std::nullopt;
    }
    if (!object.is_object()) {
        runtimeLog::line("[summary] title generation: invalid JSON response");
        return std::nullopt;
    }
    // Looks for an error object whatever the HTTP status, so an error delivered with status 200 is
    // caught as well. An "error" that is null or a plain string does not count, and the reply is
    // then searched for text as usual.
    if (const auto error = object.find("error"); error != object.end() && error->is_object()) {
        const auto message = error->find("message");
        const std::string printed = message != error->end() ? compact(*message) : compact(*error);
        runtimeLog::line("[summary] title generation error (HTTP " + std::to_string(reply.status) + ")");
        runtimeLog::speech("[summary] title generation error: " + runtimeLog::prefixCharacters(printed, 300));
        return std::nullopt;
    }
    // The chat-completions shape is tried first, then the responses shape, so either kind of reply
    // yields a title.
    std::optional<std::string> text = requests::extractOpenRouterText(object);
    if (!text) text = requests::extractOpenAIText(object);
    if (!text) {
        // From here on only the log line is built: it records how far the expected path choices,
        // message, content could be followed. The pointers refer into `object`, which outlives
        // them. A message with "role" and a null "content" logs the keys ["content", "role"] and
        // content type null, while a missing "content" logs nil.
        const json* message = nullptr;
        if (const auto choices = object.find("choices");
            choices != object.end() && choices->is_array() && !choices->empty() && choices->front().is_object()) {
            if (const auto found = choices->front().find("message"); found != choices->front().end()) {
                message = &*found;
            }
        }
        const json* content = nullptr;
        if (message != nullptr && message->is_object()) {
            if (const auto found = message->find("content"); found != message->end()) content = &*found;
        }
        const std::string diagnostic = "[summary] title generation: nil. message keys: " + sortedKeys(message) +
                                       ", content type: " + (content != nullptr ? content->type_name() : "nil");
        runtimeLog::line(diagnostic);
        runtimeLog::speech(diagnostic + ", content: " +
                           runtimeLog::prefixCharacters(content != nullptr ? compact(*content) : "nil", 300));
        runtimeLog::line("[summary] generated title: (nil)");
        return std::nullopt;
    }
    // Trimming can leave nothing: a reply made up of two double quotes gives an empty title, which
    // is returned as an empty string and not as none.
    std::string title = requests::trimmedTitle(*text);
    runtimeLog::speech("[summary] generated title: " + runtimeLog::prefixCharacters(title, 80));
    return title;
}

// Judges the reply by the text found in it and does not consult the HTTP status. Transport errors,
// invalid JSON and replies without text all end in the same empty result.
std::optional<std::string> LanguageModelClient::requestOpenAINotes(std::string_view apiKey, std::string_view model,
                                                                   std::string_view instruction,
                                                                   std::string_view input) const {
    try {
        const auto reply = postWhole(makeRequest(options_.endpoints.openAIResponses, apiKey),
                                     compact(requests::openAIResponsesBody(model, instruction, input)));
        const json object = json::parse(reply.body, nullptr, false);
        if (!object.is_object()) return std::nullopt;
        auto text = requests::extractOpenAIText(object);
        // The extractor trims after its own emptiness check, so a reply of blanks arrives here as
        // an empty string and has to be dropped.
        if (text && !text->empty()) return text;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<std::string> LanguageModelClient::requestOpenRouterNotes(std::string_view apiKey, std::string_view model,
                                                                       std::string_view instruction,
                                                                       std::string_view input,
                                                                       std::string_view applicationTitle) const {
    try {
        platform::HttpRequest request = makeRequest(options_.endpoints.openRouterChatCompletions, apiKey);
        // This header is the one addition to the common request; the title is supplied by the
        // caller.
        request.setHeader("X-OpenRouter-Title", std::string(applicationTitle));
        const auto reply = postWhole(request, compact(requests::openRouterNotesBody(model, instruction, input)));
        const json object = json::parse(reply.body, nullptr, false);
        if (!object.is_object()) return std::nullopt;
        auto text = requests::extractOpenRouterText(object);
        // Needed for the same reason as in requestOpenAINotes: text that was only white space is
        // empty after trimming.
        if (text && !text->empty()) return text;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace kavel::app
