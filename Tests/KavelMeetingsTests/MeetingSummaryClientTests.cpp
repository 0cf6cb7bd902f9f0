/*
 * Checks how meeting titles and notes are requested from three language-model services and what
 * comes back when a request cannot be made or yields nothing usable. The fixture points a client
 * at one loopback server, on which a test sets replies by path and later reads the recorded
 * requests. The backend setting picks the route, and an environment key, when present, takes
 * precedence over the one in the settings. A failed title ends as no value, while failed notes end
 * as the raw transcript under a heading, so a meeting does not lose its text.
 */
#include "KavelNativeApp/Meetings/MeetingSummaryClient.h"
#include "MeetingsTestSupport.h"
#include "Platform/Text/TextSegmentation.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using kavel::app::AppConfig;
using kavel::app::ChatGPTAccessToken;
using kavel::app::MeetingSummaryClient;
using kavel::app::testing::chatPath;
using kavel::app::testing::clientFor;
using kavel::app::testing::delta;
using kavel::app::testing::event;
using kavel::app::testing::openRouterPath;
using kavel::app::testing::whamPath;
using nlohmann::json;
using testsupport::FakeLanguageModelServer;

constexpr const char* responsesPath = "/v1/responses";

class MeetingSummaries : public testing::Test {
protected:
    // Keys from the developer's environment would override the settings keys that these tests
    // expect in the Authorization header.
    void SetUp() override { environment_.unset("OPENAI_API_KEY").unset("OPENROUTER_API_KEY"); }

    using Tokens = kavel::app::LanguageModelClient::TokenSource;
    // Builds a fresh client on each call, so tests can change the token source between calls; the
    // server and its recorded requests are shared.
    MeetingSummaryClient summaries(Tokens tokens = {}) {
        return MeetingSummaryClient(clientFor(server_, std::move(tokens)));
    }

    // Both settings keys are filled in whatever the route, so a request sent with the wrong
    // service's key shows up in the header checks.
    static AppConfig route(std::string id) {
        AppConfig config;
        config.meetingSummaryBackend = std::move(id);
        config.openAIAPIKey = "sk-settings-openai";
        config.openRouterAPIKey = "sk-settings-openrouter";
        return config;
    }
    // Finds the user's text in the different body shapes: chat bodies keep it in the second
    // message, after the instruction; other bodies keep it either in a content list of the first
    // input item or as plain text in the second.
    static std::string userPromptOf(const FakeLanguageModelServer::Request& request) {
        const json body = json::parse(request.body);
        if (body.contains("messages")) return body["messages"][1]["content"];
        // The key is tested before it is read, because indexing a constant JSON object with a
        // missing key is undefined behaviour.
        if (body["input"][0].contains("content") && body["input"][0]["content"].is_array())
            return body["input"][0]["content"][0]["text"];
        return body["input"][1]["content"];
    }

    FakeLanguageModelServer server_;
    testsupport::ScopedEnvironment environment_;
};

TEST_F(MeetingSummaries, PromptsAreTheFixedTexts) {
    // Length, line count and ending together pin the prompt without repeating it here, so an edit
    // to the wording usually means updating these numbers. The length is counted in characters,
    // not bytes.
    EXPECT_EQ(platform::text::characterCount(MeetingSummaryClient::titleInstruction()), 247);
    EXPECT_TRUE(MeetingSummaryClient::titleInstruction().ends_with("\"Security Audit Discussion\""));
    const std::string notes = MeetingSummaryClient::notesInstruction();
    EXPECT_EQ(platform::text::characterCount(notes), 575);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 17);
    EXPECT_TRUE(notes.ends_with("write \"None noted.\""));
    EXPECT_EQ(MeetingSummaryClient::notesInput("[10:00:00] You: Hi", "Sync"),
              "Meeting title: Sync\n\nRaw transcript:\n[10:00:00] You: Hi");
    EXPECT_EQ(MeetingSummaryClient::fallbackNotes(""), "## Raw Transcript\n\n");
}

TEST_F(MeetingSummaries, TheRouteComesFromTheSettingIgnoringLetterCaseOnly) {
    using Route = MeetingSummaryClient::Route;
    // Letter case is ignored but spaces are not trimmed, so \" chatgpt\" is an unknown name;
    // unknown and empty names go to OpenAI.
    const std::vector<std::pair<std::string, Route>> cases = {
        {"chatgpt", Route::chatGPT}, {"ChatGPT", Route::chatGPT},    {"OPENROUTER", Route::openRouter},
        {"openai", Route::openAI},   {" chatgpt", Route::openAI},    {"", Route::openAI},
        {"claude", Route::openAI},   {"openrouter ", Route::openAI},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(MeetingSummaryClient::route(route(id)), expected) << id;
}

TEST_F(MeetingSummaries, EachRouteSendsItsRequestsWithItsModelAndKey) {
    server_.reply(chatPath, {.body = R"({"choices":[{"message":{"content":"Budget Review"}}]})"});
    server_.reply(responsesPath, {.body = R"({"output_text":"## Meeting Summary\nOpenAI notes"})"});
    server_.reply(openRouterPath, {.body = R"({"choices":[{"message":{"content":"OpenRouter says"}}]})"});
    server_.reply(whamPath,
                  {.contentType = "text/event-stream", .chunks = {delta("\"ChatGPT says\""), event("[DONE]")}});
    // Longer than the part of a transcript used for a title: the title request carries the first
    // 1,500 characters, the notes request all 3,000.
    const std::string transcript(3000, 'a');

    auto openAI = route("openai");
    EXPECT_EQ(summaries().generateTitle(transcript, openAI), "Budget Review");
    EXPECT_EQ(summaries().summarize(transcript, "Budget Review", openAI), "## Meeting Summary\nOpenAI notes");
    EXPECT_EQ(json::parse(server_.requests(chatPath).at(0).body)["model"], "gpt-5-mini");
    EXPECT_EQ(userPromptOf(server_.requests(chatPath).at(0)), transcript.substr(0, 1500));
    EXPECT_EQ(server_.requests(chatPath).at(0).header("Authorization"), "Bearer sk-settings-openai");
    EXPECT_EQ(userPromptOf(server_.requests(responsesPath).at(0)),
              MeetingSummaryClient::notesInput(transcript, "Budget Review"));

    auto openRouter = route("openrouter");
    openRouter.openRouterModel = "vendor/model";
    // The settings hold a key as well; the header check below shows that the environment's key
    // wins.
    environment_.set("OPENROUTER_API_KEY", "sk-env-openrouter");
    EXPECT_EQ(summaries().generateTitle("t", openRouter), "OpenRouter says");
    EXPECT_EQ(summaries().summarize("t", "T", openRouter), "OpenRouter says");
    // Title and notes share one path on this route, so the loop covers both requests.
    for (const auto& request : server_.requests(openRouterPath)) {
        EXPECT_EQ(json::parse(request.body)["model"], "vendor/model");
        EXPECT_EQ(request.header("Authorization"), "Bearer sk-env-openrouter");
        EXPECT_EQ(request.header("X-OpenRouter-Title"), "Kavel");
    }

    const auto chatGPT = route("chatgpt");
    // The streamed reply is wrapped in quotation marks. The title loses them, while the notes
    // below keep the same text unchanged.
    EXPECT_EQ(summaries([] { return ChatGPTAccessToken{"tok", "acc"}; }).generateTitle("t", chatGPT), "ChatGPT says");
    EXPECT_EQ(summaries([] {
                  return ChatGPTAccessToken{"tok", "acc"};
              }).summarize("t", "T", chatGPT),
              "\"ChatGPT says\"");
    for (const auto& request : server_.requests(whamPath)) EXPECT_EQ(json::parse(request.body)["model"], "gpt-5.2");
}

TEST_F(MeetingSummaries, WithoutAUsableRouteTheTitleIsNoneAndTheNotesAreTheTranscript) {
    const std::string transcript = "[09:00:00] You: Let us start.";
    const std::string fallback = "## Raw Transcript\n\n" + transcript;
    testsupport::LogRecorder log;

    // An empty key, also one present but empty in the environment, sends nothing.
    auto noKey = route("openai");
    noKey.openAIAPIKey = "";
    EXPECT_EQ(summaries().generateTitle(transcript, noKey), std::nullopt);
    EXPECT_EQ(summaries().summarize(transcript, "Meeting", noKey), fallback);
    // A variable that is set but empty still overrides the filled-in settings key, so the route
    // counts as having no key.
    environment_.set("OPENAI_API_KEY", "");
    EXPECT_EQ(summaries().generateTitle(transcript, route("openai")), std::nullopt);
    EXPECT_EQ(summaries().summarize(transcript, "Meeting", route("openai")), fallback);
    environment_.set("OPENROUTER_API_KEY", "");
    EXPECT_EQ(summaries().summarize(transcript, "Meeting", route("openrouter")), fallback);
    EXPECT_TRUE(server_.requests().empty());
    // A missing key is a normal state and leaves no log entry, unlike the sign-in failure that
    // follows.
    EXPECT_TRUE(log.entries().empty());

    // Not signed in to ChatGPT.
    const auto signedOut = []() -> ChatGPTAccessToken { throw std::runtime_error("Not signed in to ChatGPT"); };
    EXPECT_EQ(summaries(signedOut).generateTitle(transcript, route("chatgpt")), std::nullopt);
    EXPECT_EQ(summaries(signedOut).summarize(transcript, "Meeting", route("chatgpt")), fallback);
    EXPECT_THAT(log.messages("Runtime"),
                testing::IsSupersetOf({"[summary] ChatGPT title generation failed: Not signed in to ChatGPT",
                                       "[summary] ChatGPT summarization failed: Not signed in to ChatGPT"}));

    // Replies without usable text: a title of quotes becomes empty; blank notes fall back.
    const auto tokens = [] { return ChatGPTAccessToken{"tok", ""}; };
    server_.reply(whamPath, {.contentType = "text/event-stream", .chunks = {delta(" \"\" "), event("[DONE]")}});
    // An empty title is not the same as none: here the request succeeded and cleaning left
    // nothing, whereas the refused request below gives no value.
    EXPECT_EQ(summaries(tokens).generateTitle(transcript, route("chatgpt")), "");
    server_.reply(whamPath, {.status = 403, .body = "forbidden"});
    EXPECT_EQ(summaries(tokens).generateTitle(transcript, route("chatgpt")), std::nullopt);
    EXPECT_THAT(log.messages("Runtime"), testing::Contains("[summary] ChatGPT generated title: (nil)"));
    EXPECT_EQ(summaries(tokens).summarize(transcript, "Meeting", route("chatgpt")), fallback);
    server_.reply(responsesPath, {.body = R"({"output_text":" \n "})"});
    // The environment key is still empty, so this call falls back without sending anything, even
    // though a reply is waiting.
    EXPECT_EQ(summaries().summarize("", "Meeting", route("OpenAI")), "## Raw Transcript\n\n");
    environment_.unset("OPENAI_API_KEY");
    // With the variable gone the settings key applies and the request is sent; its blank reply
    // leads to the same fallback. The results are equal, so only the request count below tells the
    // two calls apart.
    EXPECT_EQ(summaries().summarize("", "Meeting", route("OpenAI")), "## Raw Transcript\n\n");
    EXPECT_EQ(server_.requests(responsesPath).size(), 1u) << "the empty transcript is still sent";
}

}  // namespace
