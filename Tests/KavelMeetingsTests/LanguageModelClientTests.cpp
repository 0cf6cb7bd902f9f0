/*
 * Runs the language model client against fake servers that the tests own. A test first gives the
 * server a reply for a path, then builds a client pointed at that server, makes a call and
 * compares the returned text with what it expects; afterwards it may read back the recorded
 * requests and log lines. The reply has to be in place before the call, which both sends the
 * request and reads the answer. Two kinds of failure are told apart: those that come back as an
 * empty optional and those that reach the caller as exceptions.
 */
#include "KavelNativeApp/Meetings/ChatGPTAuthManager.h"
#include "KavelNativeApp/Meetings/LanguageModelClient.h"
#include "MeetingsTestSupport.h"
#include "Platform/Net/NetError.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/MemorySecretStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using kavel::app::ChatGPTAccessToken;
using kavel::app::testing::applicationHeaders;
using kavel::app::testing::chatPath;
using kavel::app::testing::clientFor;
using kavel::app::testing::delta;
using kavel::app::testing::event;
using kavel::app::testing::openRouterPath;
using kavel::app::testing::whamPath;
using testsupport::FakeLanguageModelServer;
using Headers = std::map<std::string, std::string>;

// Passed to clientFor as the token source; the first field ends up in the Authorization header and
// the second in ChatGPT-Account-Id.
ChatGPTAccessToken signedIn() {
    return {"access-token-1", "account-7"};
}

// Each element goes out as a piece of its own, so a test decides where the stream is cut. Delay
// and stall keep their defaults unless set on the returned value.
FakeLanguageModelServer::Reply stream(std::vector<std::string> chunks) {
    return {.status = 200, .contentType = "text/event-stream", .chunks = std::move(chunks)};
}

TEST(LanguageModelClient, StreamedAccountRequestIsSentAsSpecifiedAndDeltasAreJoined) {
    FakeLanguageModelServer server;
    // The delta after [DONE] is there to be ignored: if reading went on past the marker, the
    // result would be "Hello never read".
    server.reply(whamPath, stream({delta("Hel"), delta("lo"), event("[DONE]"), delta(" never read")}));
    testsupport::LogRecorder log;
    const auto client = clientFor(server, signedIn);

    EXPECT_EQ(client->callWHAM("System says", "User \"says\"\nmore", "gpt-5.2"), "Hello");

    const auto requests = server.requests(whamPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(applicationHeaders(requests[0]), (Headers{{"Authorization", "Bearer access-token-1"},
                                                        {"ChatGPT-Account-Id", "account-7"},
                                                        {"Content-Type", "application/json"}}));
    // Compared as text, so key order and spacing count: the keys are sorted and no whitespace
    // separates them. Inside the raw string \" and \n are two characters each, the JSON escapes
    // for the quote and the newline in the user's text.
    EXPECT_EQ(requests[0].body,
              R"({"input":[{"content":[{"text":"User \"says\"\nmore","type":"input_text"}],"role":"user"}],)"
              R"("instructions":"System says","model":"gpt-5.2","store":false,"stream":true})");
    EXPECT_THAT(log.messages("Runtime"), testing::Contains("[summary] ChatGPT WHAM: collected 5 chars"));
}

TEST(LanguageModelClient, StreamedRepliesAreReadLineByLineWhateverTheirPieces) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string expected;
    };
    // Cut below into characters 0 to 8, 9 to 13 and 14 onwards, so the pieces join back into the
    // whole event with no gap or overlap.
    const std::string split = delta("Good morning");
    // The first case drops "draft" when output_text sets the whole text, then appends "!" to it.
    // In the second only delta("kept") counts: the line with no space after "data:" adds nothing,
    // nor does a delta that is the number 7. In the third the outer spaces are trimmed from the
    // joined text, not from each delta, or the space between the words would be lost. The last
    // splits a CR LF pair between two pieces and leaves the closing [DONE] without a line end.
    const std::vector<Case> cases = {
        {"a later output_text replaces what came before",
         {delta("draft"), event(R"({"output_text":"Final text"})"), delta("!"), event("[DONE]")},
         "Final text!"},
        {"other lines and undecodable payloads are skipped",
         {"event: response.output_text.delta\n", ": comment\n\n", "data: not json\n", "data: [1,2]\n",
          "data:{\"type\":\"response.output_text.delta\",\"delta\":\"no space\"}\n", delta("kept"),
          event(R"({"type":"response.output_text.delta","delta":7})")},
         "kept"},
        {"a stream without [DONE] keeps what it collected", {delta("  open "), delta("end  ")}, "open end"},
        {"pieces end anywhere and lines end with CR LF or CR",
         {split.substr(0, 9), split.substr(9, 5), split.substr(14) + "\r", "\n" + delta(", all") + "\r",
          "data: [DONE]"},
         "Good morning, all"},
    };
    for (const auto& c : cases) {
        FakeLanguageModelServer server;
        server.reply(whamPath, stream(c.chunks));
        EXPECT_EQ(clientFor(server, signedIn)->callWHAM("s", "u", "m"), c.expected) << c.name;
    }
}

TEST(LanguageModelClient, StreamedAccountErrorsAndCredentials) {
    FakeLanguageModelServer server;
    // 612 bytes: 10 before the run of x, 600 in it and 2 after. That is longer than the 500 the
    // log keeps, so the cut can be seen.
    const std::string body = "{\"error\":\"" + std::string(600, 'x') + "\"}";
    server.reply(whamPath, {.status = 401, .body = body});
    testsupport::LogRecorder log;
    int lookups = 0;
    // Counts its calls through the reference, so a retry with a fresh token would show as a second
    // lookup. The empty account id is for the header check further down.
    const auto client = clientFor(server, [&] {
        ++lookups;
        return ChatGPTAccessToken{"secret-token", ""};
    });
    EXPECT_EQ(client->callWHAM("s", "u", "m"), std::nullopt);
    EXPECT_EQ(lookups, 1) << "no second token lookup after a 401";
    // The reply's start is logged at info level only; the token is nowhere.
    EXPECT_TRUE(log.contains("Runtime", platform::LogType::defaultType, "[summary] ChatGPT WHAM: HTTP 401"));
    EXPECT_TRUE(
        log.contains("Runtime", platform::LogType::info, "[summary] ChatGPT WHAM: HTTP 401: " + body.substr(0, 500)));
    EXPECT_FALSE(log.contains("Runtime", platform::LogType::info, body.substr(0, 501)));
    EXPECT_EQ(log.count("Runtime", std::nullopt, "secret-token"), 0);
    EXPECT_EQ(applicationHeaders(server.requests(whamPath).at(0)).count("ChatGPT-Account-Id"), 0u)
        << "an empty account id is not sent";

    // These two bytes are not valid UTF-8, so the body has no text to log and "(unknown)" takes
    // its place.
    server.reply(whamPath, {.status = 500, .body = std::string("\xff\xfe", 2)});
    EXPECT_EQ(client->callWHAM("s", "u", "m"), std::nullopt);
    EXPECT_TRUE(log.contains("Runtime", platform::LogType::info, "[summary] ChatGPT WHAM: HTTP 500: (unknown)"));

    // Not signed in: the token source's error ends the call before anything is sent.
    const auto signedOut = clientFor(server, []() -> ChatGPTAccessToken { throw std::runtime_error("Not signed in"); });
    const size_t before = server.requests().size();
    // Unlike an HTTP error status, which gives nullopt, an exception from the token source passes
    // through callWHAM to the caller.
    EXPECT_THROW(signedOut->callWHAM("s", "u", "m"), std::runtime_error);
    EXPECT_EQ(server.requests().size(), before);
}

TEST(LanguageModelClient, TheTimeLimitIsForSilenceNotForALongAnswer) {
    FakeLanguageModelServer server;
    // Chunks a tenth of a second apart take longer than the 10 s limit all told, but only a line
    // held up for a hundred times their gap is ever idle that long.
    std::vector<std::string> chunks(120, delta("a"));
    chunks.push_back(event("[DONE]"));
    auto slow = stream(chunks);
    // 121 pieces at 0.1 s each make about 12 s, so a limit on the whole call would end it before
    // the last piece.
    slow.chunkDelaySeconds = 0.1;
    server.reply(whamPath, slow);
    EXPECT_EQ(clientFor(server, signedIn, 10.0)->callWHAM("s", "u", "m"), std::string(120, 'a'));

    // A line that stops for good outlasts any limit.
    auto stalled = stream({});
    stalled.stallAfterChunks = true;
    server.reply(whamPath, stalled);
    try {
        clientFor(server, signedIn, 1.0)->callWHAM("s", "u", "m");
        ADD_FAILURE() << "expected a time-out";
    } catch (const platform::NetError& error) {
        EXPECT_EQ(error.errorCase(), platform::NetError::Case::timedOut);
    }
}

TEST(LanguageModelClient, TitleRequestsCarryTheirRouteHeadersAndNoTokenLimit) {
    FakeLanguageModelServer server;
    // Decoded, the content is two spaces, the title in quotes and a newline; the client has to
    // strip all of these, the quotes included, to give Weekly Sync.
    const std::string reply = R"({"choices":[{"message":{"content":"  \"Weekly Sync\"\n"}}]})";
    server.reply(chatPath, {.body = reply});
    server.reply(openRouterPath, {.body = reply});
    testsupport::LogRecorder log;
    const auto client = clientFor(server);

    EXPECT_EQ(client->callChatCompletions(client->endpoints().openAIChatCompletions, "sk-openai", "gpt-5-mini", "S",
                                          "U", std::nullopt, {}),
              "Weekly Sync");
    EXPECT_EQ(client->callChatCompletions(client->endpoints().openRouterChatCompletions, "sk-or", "m/x:free", "S", "U",
                                          std::nullopt, {{"X-OpenRouter-Title", "Kavel"}}),
              "Weekly Sync");

    const auto openAI = server.requests(chatPath).at(0);
    EXPECT_EQ(applicationHeaders(openAI),
              (Headers{{"Authorization", "Bearer sk-openai"}, {"Content-Type", "application/json"}}));
    // No token limit key at all: the nullopt passed above leaves it out instead of sending a null.
    EXPECT_EQ(openAI.body,
              R"({"messages":[{"content":"S","role":"system"},{"content":"U","role":"user"}],"model":"gpt-5-mini"})");
    const auto openRouter = server.requests(openRouterPath).at(0);
    EXPECT_EQ(applicationHeaders(openRouter), (Headers{{"Authorization", "Bearer sk-or"},
                                                       {"Content-Type", "application/json"},
                                                       {"X-OpenRouter-Title", "Kavel"}}));
    EXPECT_EQ(openRouter.body,
              R"({"messages":[{"content":"S","role":"system"},{"content":"U","role":"user"}],"model":"m/x:free"})");
    EXPECT_TRUE(log.contains("Runtime", platform::LogType::info, "[summary] generated title: Weekly Sync"));
    EXPECT_EQ(log.count("Runtime", std::nullopt, "sk-"), 0);

    // A limit, when a caller gives one, is named after the host.
    client->callChatCompletions(server.baseURL() + chatPath, "k", "m", "S", "U", 40, {});
    // back() picks the newest request, since this path already holds the one checked above.
    EXPECT_THAT(server.requests(chatPath).back().body, testing::HasSubstr(R"("max_tokens":40)"));
}

TEST(LanguageModelClient, TitleRepliesThatGiveNoTitle) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string logged;  // a line (or its start) on standard error
        std::optional<std::string> expected = std::nullopt;
    };
    // The key lists in the log are sorted: the first reply has role before content, its line has
    // content first. An image part is passed over although it has a text field. The status does
    // not decide the outcome: the 502 is reported as a parse failure. Two text parts are joined by
    // a newline. In the last case the reasoning item and the empty text are skipped, which leaves
    // "Budget Talk".
    const std::vector<Case> cases = {
        {"content null", 200, R"({"choices":[{"message":{"role":"assistant","content":null}}]})",
         "[summary] title generation: nil. message keys: [\"content\", \"role\"], content type: null"},
        {"no text parts", 200, R"({"choices":[{"message":{"content":[{"type":"image","text":"x"}]}}]})",
         "[summary] title generation: nil. message keys: [\"content\"], content type: array"},
        {"error object, status ignored", 401, R"({"error":{"message":"Incorrect API key"}})",
         "[summary] title generation error (HTTP 401)"},
        {"not JSON", 502, "<html>Bad gateway</html>", "[summary] title generation failed: the reply is not JSON"},
        {"not an object", 200, "[1]", "[summary] title generation: invalid JSON response"},
        {"two text parts", 200,
         R"({"choices":[{"message":{"content":[{"type":"text","text":"Roadmap"},{"type":"text","text":"Review"}]}}]})",
         "", "Roadmap\nReview"},
        {"a responses-style reply", 200,
         R"({"output":[{"type":"reasoning","content":[{"text":"hmm"}]},{"type":"message","content":[{"text":""},{"text":"Budget Talk"}]}]})",
         "", "Budget Talk"},
    };
    for (const auto& c : cases) {
        FakeLanguageModelServer server;
        server.reply(chatPath, {.status = c.status, .body = c.body});
        testsupport::LogRecorder log;
        const auto client = clientFor(server);
        EXPECT_EQ(client->callChatCompletions(client->endpoints().openAIChatCompletions, "k", "m", "S", "U",
                                              std::nullopt, {}),
                  c.expected)
            << c.name;
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.hasMessageStartingWith("Runtime", c.logged)) << c.name;
        }
    }

    // Nobody listening: the transport failure is logged, nothing thrown.
    testsupport::LogRecorder log;
    std::string closed;
    {
        // Destroyed at the closing brace, after its address has been copied out, so the address
        // was real but no longer answers.
        FakeLanguageModelServer gone;
        closed = gone.baseURL();
    }
    // The temporary server only gives the client something to be built on and lives until the
    // whole expression ends; the URL passed to the call is the closed one.
    EXPECT_EQ(clientFor(FakeLanguageModelServer())
                  ->callChatCompletions(closed + chatPath, "k", "m", "S", "U", std::nullopt, {}),
              std::nullopt);
    EXPECT_TRUE(log.hasMessageStartingWith("Runtime", "[summary] title generation failed: "));
}

TEST(LanguageModelClient, NotesRequestsAreSentAsSpecifiedAndReadWhateverTheStatus) {
    FakeLanguageModelServer server;
    server.reply("/v1/responses", {.status = 200, .body = R"({"output_text":"\n## Meeting Summary\nDone.\n"})"});
    server.reply(openRouterPath,
                 {.status = 500, .body = R"({"choices":[{"message":{"content":"## Meeting Summary\nKept."}}]})"});
    const auto client = clientFor(server);
    EXPECT_EQ(client->requestOpenAINotes("sk-a", "gpt-5-mini", "I", "N"), "## Meeting Summary\nDone.");
    EXPECT_EQ(client->requestOpenRouterNotes("sk-b", "free", "I", "N", "Kavel"), "## Meeting Summary\nKept.");

    const auto openAI = server.requests("/v1/responses").at(0);
    EXPECT_EQ(applicationHeaders(openAI),
              (Headers{{"Authorization", "Bearer sk-a"}, {"Content-Type", "application/json"}}));
    // The same limit has two spellings: max_output_tokens here and max_tokens in the OpenRouter
    // body below, which also carries the prompts as messages instead of input and has no reasoning
    // or text settings.
    EXPECT_EQ(openAI.body, R"({"input":[{"content":"I","role":"system"},{"content":"N","role":"user"}],)"
                           R"("max_output_tokens":1200,"model":"gpt-5-mini","reasoning":{"effort":"low"},)"
                           R"("text":{"verbosity":"low"}})");
    const auto openRouter = server.requests(openRouterPath).at(0);
    EXPECT_EQ(applicationHeaders(openRouter), (Headers{{"Authorization", "Bearer sk-b"},
                                                       {"Content-Type", "application/json"},
                                                       {"X-OpenRouter-Title", "Kavel"}}));
    EXPECT_EQ(openRouter.body, R"({"max_tokens":1200,"messages":[{"content":"I","role":"system"},)"
                               R"({"content":"N","role":"user"}],"model":"free"})");

    // An object with no text, a body that is not JSON, text that is blank once trimmed, and an
    // error object: each gives nullopt and none throws.
    for (const std::string body : {"{}", "not json", R"({"output_text":"   "})", R"({"error":{"message":"x"}})"}) {
        server.reply("/v1/responses", {.status = 400, .body = body});
        EXPECT_EQ(client->requestOpenAINotes("k", "m", "I", "N"), std::nullopt) << body;
    }
}

}  // namespace

namespace {

// The client is built before there is any token and is used again after one is stored, which shows
// that the token is looked up at the call, not when tokenSource is made.
TEST(LanguageModelClient, TheAccountRouteTakesItsTokenFromTheSignIn) {
    auto secrets = std::make_shared<MemorySecretStore>();
    kavel::app::ChatGPTAuthConfiguration configuration;
    configuration.secrets = secrets;
    // A fixed time, so nothing the sign-in compares with the clock depends on when the test runs.
    configuration.now = [] { return 1.0e9; };
    auto auth = std::make_shared<kavel::app::ChatGPTAuthManager>(configuration);
    FakeLanguageModelServer server;
    server.reply(whamPath, stream({delta("Signed"), event("[DONE]")}));
    const auto client = clientFor(server, kavel::app::LanguageModelClient::tokenSource(auth));
    EXPECT_THROW(client->callWHAM("s", "u", "m"), std::exception) << "not signed in";
    EXPECT_TRUE(server.requests().empty());

    auth->keychainWrite("access_token", "stored-token");
    auth->keychainWrite("account_id", "acct-1");
    EXPECT_EQ(client->callWHAM("s", "u", "m"), "Signed");
    const auto fields = applicationHeaders(server.requests(whamPath).at(0));
    EXPECT_EQ(fields.at("Authorization"), "Bearer stored-token");
    EXPECT_EQ(fields.at("ChatGPT-Account-Id"), "acct-1");
}

}  // namespace
