#pragma once
// A finished meeting's title and notes from a language model, over the route the settings name in
// "meeting_summary_backend": the user's ChatGPT account ("chatgpt", any letter case), OpenRouter
// ("openrouter") or the OpenAI API (anything else, an empty value included).
//
//   kavel::app::MeetingSummaryClient summaries(languageModelClient);
//   std::optional<std::string> title = summaries.generateTitle(transcript, config);   // none: keep yours
//   std::string notes = summaries.summarize(transcript, title.value_or("Meeting"), config);
//
// Neither call throws. Notes that cannot be produced are the raw transcript under
// "## Raw Transcript". API keys: OPENAI_API_KEY / OPENROUTER_API_KEY whenever the variable is
// present (even empty), else the settings' keys; an empty key sends nothing.
// Thread-safety: immutable; calls may run on any thread.
#include "KavelNativeApp/Controller/Models.h"
#include "KavelNativeApp/Meetings/LanguageModelClient.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavel::app {

class MeetingSummaryClient {
public:
    enum class Route { chatGPT, openAI, openRouter };

    static constexpr std::string_view chatGPTDefaultModel = "gpt-5.2";
    static constexpr std::string_view openAIDefaultModel = "gpt-5-mini";
    static constexpr std::string_view openRouterDefaultModel = "stepfun/step-3.5-flash:free";
    static constexpr size_t titleInputLength = 1500;

    explicit MeetingSummaryClient(std::shared_ptr<const LanguageModelClient> client);

    std::optional<std::string> generateTitle(std::string_view transcript, const AppConfig& config) const;
    std::string summarize(std::string_view transcript, std::string_view meetingTitle, const AppConfig& config) const;

    static Route route(const AppConfig& config);
    static std::string titleInstruction();
    static std::string notesInstruction();
    /// The first 1,500 characters of the transcript.
    static std::string titleInput(std::string_view transcript);
    static std::string notesInput(std::string_view transcript, std::string_view meetingTitle);
    static std::string fallbackNotes(std::string_view transcript);
    /// The title OpenRouter is told the requests come from.
    static std::string applicationTitle();
    static std::string openAIKey(const AppConfig& config);
    static std::string openRouterKey(const AppConfig& config);

private:
    std::optional<std::string> generateTitleWithChatGPT(std::string_view transcript, const AppConfig& config) const;
    std::string summarizeWithChatGPT(std::string_view transcript, std::string_view title,
                                     const AppConfig& config) const;
    std::string summarizeWithOpenAI(std::string_view transcript, std::string_view title, const AppConfig& config) const;
    std::string summarizeWithOpenRouter(std::string_view transcript, std::string_view title,
                                        const AppConfig& config) const;

    std::shared_ptr<const LanguageModelClient> client_;
};

}  // namespace kavel::app
