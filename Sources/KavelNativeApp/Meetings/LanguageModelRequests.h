#pragma once
// The four language-model request bodies and the reading of their replies, as plain JSON values:
// the streamed account request (ChatGPT route), the OpenAI responses request (OpenAI notes), the
// chat-completions request (titles of both API routes) and the OpenRouter notes request.
//
//   nlohmann::json body = LanguageModelRequests::chatCompletionsBody(model, system, user, std::nullopt, url);
//   std::optional<std::string> text = LanguageModelRequests::extractOpenRouterText(reply);
//
// Bodies are sent compact (`body.dump()`); member order carries no meaning for the services.
// Thread-safety: pure functions.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kavel::app::LanguageModelRequests {

inline constexpr int notesTokenLimit = 1200;

nlohmann::json whamBody(std::string_view model, std::string_view systemPrompt, std::string_view userPrompt);
nlohmann::json openAIResponsesBody(std::string_view model, std::string_view instruction, std::string_view input);
/// `maxTokens` is named "max_completion_tokens" for the OpenAI API (its host is under
/// openai.com) and "max_tokens" for any other host; without a limit neither is sent.
nlohmann::json chatCompletionsBody(std::string_view model, std::string_view systemPrompt, std::string_view userPrompt,
                                   std::optional<int> maxTokens, std::string_view url);
nlohmann::json openRouterNotesBody(std::string_view model, std::string_view instruction, std::string_view input);

/// Whether the address's host belongs to the OpenAI API.
bool isOpenAIHost(std::string_view url);

/// A responses-style reply: a non-empty "output_text", else the first non-empty "text" of the
/// content of an "output" item of type "message"; trimmed.
std::optional<std::string> extractOpenAIText(const nlohmann::json& object);
/// A chat-completions reply: the first choice's message "content" when it is a non-empty string,
/// or its "text" parts joined by line feeds; trimmed.
std::optional<std::string> extractOpenRouterText(const nlohmann::json& object);

/// Without white space and line breaks at both ends.
std::string trimmed(std::string_view text);
/// Without white space, line breaks and double-quote characters at both ends (titles).
std::string trimmedTitle(std::string_view text);

}  // namespace kavel::app::LanguageModelRequests
