/*
 * Turns a meeting transcript into a title or notes by choosing a route from the settings, building
 * an instruction and an input text, and handing both to the language-model client. generateTitle
 * and summarize make that choice independently on each call, so a pair of calls with the same
 * settings uses the same service and model. The two calls differ in how they report failure: a
 * title may be absent, while notes fall back to text built from the transcript. The key, input and
 * instruction helpers are static and work from their arguments, the environment and constants; the
 * client is the object's one piece of state.
 */
#include "KavelNativeApp/Meetings/MeetingSummaryClient.h"

#include "KavelNativeApp/Controller/AppIdentity.h"
#include "KavelNativeApp/Meetings/LanguageModelRequests.h"
#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "Platform/Core/AsciiText.h"
#include "Platform/Core/Environment.h"
#include "Platform/Text/TextSegmentation.h"

#include <algorithm>
#include <cctype>

namespace kavel::app {

namespace {

// An empty setting means that no model was chosen. A non-empty name goes to the service unchecked,
// so a misspelt model shows up only in the request's outcome.
std::string modelOr(const std::string& configured, std::string_view builtIn) {
    return configured.empty() ? std::string(builtIn) : configured;
}

// The first `count` user-perceived characters.
std::string prefixCharacters(std::string_view text, size_t count) {
    // Each user-perceived character takes at least one byte, so a text of at most `count` bytes
    // can't exceed the limit. This skips the segmentation for short transcripts and also covers
    // the empty one.
    if (text.size() <= count) return std::string(text);  // never more characters than bytes
    std::string prefix;
    size_t taken = 0;
    for (const std::string& character : platform::text::graphemeClusters(text)) {
        // The comparison uses the count before this character is added: with a limit of 2 and the
        // text "abc", it sees 0, 1 and 2, and stops before "c". Adding whole clusters keeps an
        // accented letter or a joined emoji from being cut in the middle, which a cut by bytes
        // could do.
        if (taken++ == count) break;
        prefix += character;
    }
    return prefix;
}

}  // namespace

// The request paths use the client without a null check, so it must not be null.
MeetingSummaryClient::MeetingSummaryClient(std::shared_ptr<const LanguageModelClient> client)
    : client_(std::move(client)) {}

MeetingSummaryClient::Route MeetingSummaryClient::route(const AppConfig& config) {
    const std::string id =
        platform::ascii::lowercased(config.meetingSummaryBackend.empty() ? "openai" : config.meetingSummaryBackend);
    // The names are compared in lower case, so a new route must be spelt in lower case here or it
    // will never match. Names that match neither comparison end at the last return.
    if (id == "chatgpt") return Route::chatGPT;
    if (id == "openrouter") return Route::openRouter;
    return Route::openAI;
}

std::string MeetingSummaryClient::titleInstruction() {
    return "Generate a short, descriptive meeting title (3-7 words) from this transcript. Return ONLY the title "
           "text, nothing else. No quotes, no prefix, no explanation. Examples: \"Q3 Sprint Planning\", "
           "\"Customer Onboarding Review\", \"Security Audit Discussion\"";
}

// The section headings are Markdown and match the "##" level that fallbackNotes uses, so both
// kinds of notes have the same outline form.
std::string MeetingSummaryClient::notesInstruction() {
    return "You are a meeting notes assistant. Given a raw meeting transcript, produce structured meeting notes "
           "with the following sections:\n"
           "\n"
           "## Meeting Summary\n"
           "A 2-3 sentence overview of what was discussed.\n"
           "\n"
           "## Key Discussion Points\n"
           "- Bullet points of main topics discussed\n"
           "\n"
           "## Decisions Made\n"
           "- Bullet points of any decisions reached\n"
           "\n"
           "## Action Items\n"
           "- [ ] Bullet points of tasks assigned or agreed upon, with owners if mentioned\n"
           "\n"
           "## Notable Quotes\n"
           "- Any important or notable statements (if applicable)\n"
           "\n"
           "Keep it concise and professional. If a section has no content, write \"None noted.\"";
}

// The limit applies to the title request alone, so a title reflects how the meeting began. A topic
// that first comes up after the limit can't influence it.
std::string MeetingSummaryClient::titleInput(std::string_view transcript) {
    return prefixCharacters(transcript, titleInputLength);
}

// The transcript goes in whole, so the request grows with the length of the meeting.
std::string MeetingSummaryClient::notesInput(std::string_view transcript, std::string_view meetingTitle) {
    return "Meeting title: " + std::string(meetingTitle) + "\n\nRaw transcript:\n" + std::string(transcript);
}

// The shared last resort of the notes routes. An empty transcript gives the heading with nothing
// under it, so the result is never an empty string.
std::string MeetingSummaryClient::fallbackNotes(std::string_view transcript) {
    return "## Raw Transcript\n\n" + std::string(transcript);
}

std::string MeetingSummaryClient::applicationTitle() {
    return AppIdentity::displayName();
}

std::string MeetingSummaryClient::openAIKey(const AppConfig& config) {
    // The condition tests whether the optional holds a value, not whether the string has content.
    // That is how a variable set to nothing overrides a filled-in setting and turns this route's
    // requests off.
    if (auto value = platform::environmentValue("OPENAI_API_KEY")) return *value;
    return config.openAIAPIKey;
}

std::string MeetingSummaryClient::openRouterKey(const AppConfig& config) {
    if (auto value = platform::environmentValue("OPENROUTER_API_KEY")) return *value;
    return config.openRouterAPIKey;
}

std::optional<std::string> MeetingSummaryClient::generateTitle(std::string_view transcript,
                                                               const AppConfig& config) const {
    switch (route(config)) {
        case Route::chatGPT:
            // This route looks up no API key here; the client is given only the texts and the
            // model.
            return generateTitleWithChatGPT(transcript, config);
        case Route::openRouter: {
            const std::string key = openRouterKey(config);
            if (key.empty()) return std::nullopt;
            return client_->callChatCompletions(client_->endpoints().openRouterChatCompletions, key,
                                                modelOr(config.openRouterModel, openRouterDefaultModel),
                                                titleInstruction(), titleInput(transcript), std::nullopt,
                                                {{"X-OpenRouter-Title", applicationTitle()}});
        }
        case Route::openAI: {
            const std::string key = openAIKey(config);
            if (key.empty()) return std::nullopt;
            return client_->callChatCompletions(client_->endpoints().openAIChatCompletions, key,
                                                modelOr(config.openAIModel, openAIDefaultModel), titleInstruction(),
                                                titleInput(transcript), std::nullopt, {});
        }
    }
    // Each route returns inside the switch, so this is reached only by a value outside the
    // enumeration.
    return std::nullopt;
}

std::optional<std::string> MeetingSummaryClient::generateTitleWithChatGPT(std::string_view transcript,
                                                                          const AppConfig& config) const {
    // An exception from the client ends here as a missing title, so the caller can still go on to
    // request the notes.
    try {
        const auto text = client_->callWHAM(titleInstruction(), titleInput(transcript),
                                            modelOr(config.chatGPTModel, chatGPTDefaultModel));
        // A missing answer without an exception gets its own log line, which lets the log tell it
        // apart from a failed request.
        if (!text) {
            runtimeLog::line("[summary] ChatGPT generated title: (nil)");
            return std::nullopt;
        }
        std::string title = LanguageModelRequests::trimmedTitle(*text);
        // The limit of 80 applies to the logged copy; the caller receives the whole trimmed title.
        runtimeLog::speech("[summary] ChatGPT generated title: " + runtimeLog::prefixCharacters(title, 80));
        return title;
    } catch (const std::exception& error) {
        runtimeLog::line(std::string("[summary] ChatGPT title generation failed: ") + error.what());
        return std::nullopt;
    }
}

std::string MeetingSummaryClient::summarize(std::string_view transcript, std::string_view meetingTitle,
                                            const AppConfig& config) const {
    switch (route(config)) {
        case Route::chatGPT:
            return summarizeWithChatGPT(transcript, meetingTitle, config);
        case Route::openRouter:
            return summarizeWithOpenRouter(transcript, meetingTitle, config);
        case Route::openAI:
            return summarizeWithOpenAI(transcript, meetingTitle, config);
    }
    return fallbackNotes(transcript);
}

std::string MeetingSummaryClient::summarizeWithChatGPT(std::string_view transcript, std::string_view title,
                                                       const AppConfig& config) const {
    try {
        const auto text = client_->callWHAM(notesInstruction(), notesInput(transcript, title),
                                            modelOr(config.chatGPTModel, chatGPTDefaultModel));
        // A missing and an empty answer both count as no notes. They leave the try block and meet
        // the exception path at the fallback below, though only the exception is logged here.
        if (text && !text->empty()) return *text;
    } catch (const std::exception& error) {
        runtimeLog::line(std::string("[summary] ChatGPT summarization failed: ") + error.what());
    }
    return fallbackNotes(transcript);
}

std::string MeetingSummaryClient::summarizeWithOpenAI(std::string_view transcript, std::string_view title,
                                                      const AppConfig& config) const {
    const std::string key = openAIKey(config);
    // Checked before the client is used, so a user without a key gets the raw transcript at once,
    // with no network wait.
    if (key.empty()) return fallbackNotes(transcript);
    const auto text = client_->requestOpenAINotes(key, modelOr(config.openAIModel, openAIDefaultModel),
                                                  notesInstruction(), notesInput(transcript, title));
    // Only a null result brings in the fallback; a string that the client returns is passed on
    // unchanged.
    return text ? *text : fallbackNotes(transcript);
}

std::string MeetingSummaryClient::summarizeWithOpenRouter(std::string_view transcript, std::string_view title,
                                                          const AppConfig& config) const {
    const std::string key = openRouterKey(config);
    if (key.empty()) return fallbackNotes(transcript);
    // The application title travels with the notes request too, here as an argument, whereas
    // generateTitle passes it as an explicit header.
    const auto text =
        client_->requestOpenRouterNotes(key, modelOr(config.openRouterModel, openRouterDefaultModel),
                                        notesInstruction(), notesInput(transcript, title), applicationTitle());
    return text ? *text : fallbackNotes(transcript);
}

}  // namespace kavel::app
