/*
 * Builds the JSON bodies for the language-model services and digs the answer text out of their
 * replies, without any I/O or shared state. The builders share systemAndUser where a service takes
 * a list of role messages; whamBody lays its prompts out differently. The extractors walk replies
 * through member and nonEmptyString, which turn a missing or wrongly typed value into null or
 * none, so an unexpected reply gives no text instead of an exception. Text that is found passes
 * through trimmed before it is returned.
 */
#include "KavelNativeApp/Meetings/LanguageModelRequests.h"

#include "Platform/Net/Url.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"

namespace kavel::app::LanguageModelRequests {

using nlohmann::json;

namespace {

bool isTitleEdge(char32_t c) {
    return c == U'"' || platform::text::isWhitespaceOrNewline(c);
}

json systemAndUser(std::string_view system, std::string_view user) {
    return json::array({json{{"role", "system"}, {"content", std::string(system)}},
                        json{{"role", "user"}, {"content", std::string(user)}}});
}

// Returns null both for a missing member and for a value that is not an object, so callers can
// look inside array items without checking their type first. A member holding JSON null gives a
// non-null pointer. The pointer refers into `object` and is valid only while that lives unchanged.
const json* member(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> nonEmptyString(const json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::string trimmed(std::string_view text) {
    return platform::text::trimmed(text, &platform::text::isWhitespaceOrNewline);
}

std::string trimmedTitle(std::string_view text) {
    return platform::text::trimmed(text, &isTitleEdge);
}

// The system prompt travels as "instructions" and only the user prompt is an input message.
// "stream" must stay true, because callWHAM reads the reply as server-sent events.
json whamBody(std::string_view model, std::string_view systemPrompt, std::string_view userPrompt) {
    const json part{{"type", "input_text"}, {"text", std::string(userPrompt)}};
    const json message{{"role", "user"}, {"content", json::array({part})}};
    return json{{"model", std::string(model)},
                {"store", false},
                {"stream", true},
                {"instructions", std::string(systemPrompt)},
                {"input", json::array({message})}};
}

json openAIResponsesBody(std::string_view model, std::string_view instruction, std::string_view input) {
    return json{{"model", std::string(model)},
                {"input", systemAndUser(instruction, input)},
                {"reasoning", {{"effort", "low"}}},
                {"text", {{"verbosity", "low"}}},
                {"max_output_tokens", notesTokenLimit}};
}

bool isOpenAIHost(std::string_view url) {
    const auto parsed = platform::Url::parse(std::string(url));
    // An address that cannot be parsed counts as another host, so chatCompletionsBody then uses
    // "max_tokens".
    if (!parsed) return false;
    const std::string& host = parsed->host();
    // The suffix ".openai.com" is 11 characters, so a longer host has something in front of it.
    // "api.openai.com" matches; "notopenai.com" does not, because the dot is part of the suffix.
    return host == "openai.com" || (host.size() > 11 && host.ends_with(".openai.com"));
}

json chatCompletionsBody(std::string_view model, std::string_view systemPrompt, std::string_view userPrompt,
                         std::optional<int> maxTokens, std::string_view url) {
    json body{{"model", std::string(model)}, {"messages", systemAndUser(systemPrompt, userPrompt)}};
    if (maxTokens) body[isOpenAIHost(url) ? "max_completion_tokens" : "max_tokens"] = *maxTokens;
    return body;
}

json openRouterNotesBody(std::string_view model, std::string_view instruction, std::string_view input) {
    return json{{"model", std::string(model)},
                {"messages", systemAndUser(instruction, input)},
                {"max_tokens", notesTokenLimit}};
}

std::optional<std::string> extractOpenAIText(const json& object) {
    // A non-empty "output_text" settles the result even when it is only white space: the caller
    // then gets an empty string and "output" is not searched.
    if (auto text = nonEmptyString(member(object, "output_text"))) return trimmed(*text);
    const json* output = member(object, "output");
    if (output == nullptr || !output->is_array()) return std::nullopt;
    for (const json& item : *output) {
        const json* type = member(item, "type");
        // Items of other types, such as reasoning, are passed over. A "type" that is not a string
        // simply compares unequal.
        if (type == nullptr || *type != "message") continue;
        const json* content = member(item, "content");
        if (content == nullptr || !content->is_array()) continue;
        for (const json& part : *content) {
            // The first non-empty part wins and later ones are ignored: the texts "", "Hi" and
            // "there" give "Hi".
            if (auto text = nonEmptyString(member(part, "text"))) return trimmed(*text);
        }
    }
    return std::nullopt;
}

std::optional<std::string> extractOpenRouterText(const json& object) {
    const json* choices = member(object, "choices");
    if (choices == nullptr || !choices->is_array() || choices->empty()) return std::nullopt;
    const json* message = member(choices->front(), "message");
    if (message == nullptr || !message->is_object()) return std::nullopt;
    const json* content = member(*message, "content");
    // An empty string is not accepted here and is no array either, so it ends as none at the next
    // check.
    if (auto text = nonEmptyString(content)) return trimmed(*text);
    if (content == nullptr || !content->is_array()) return std::nullopt;
    // Line feeds go only between parts that are kept: the texts "A", "" and "B" give "A", one line
    // feed, then "B". `any` records whether a part was kept, which separates none from a text that
    // trims to nothing.
    std::string joined;
    bool any = false;
    for (const json& part : *content) {
        const json* type = member(part, "type");
        if (type == nullptr || *type != "text") continue;
        auto text = nonEmptyString(member(part, "text"));
        if (!text) continue;
        if (any) joined += '\n';
        joined += *text;
        any = true;
    }
    if (!any) return std::nullopt;
    return trimmed(joined);
}

}  // namespace kavel::app::LanguageModelRequests
