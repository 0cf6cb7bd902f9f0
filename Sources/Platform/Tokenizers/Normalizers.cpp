/*
 * Turns the "normalizer" JSON into one callable that maps text to text before it is cut into
 * pieces. parseNormalizer picks the case by "type", reads and checks its fields at once and
 * captures them in a closure, so a bad definition fails while loading and not while encoding. A
 * Sequence calls parseNormalizer again for each step and chains the results. The closures hold
 * values fixed at parse time, and whatever state a run needs is local to the call.
 */
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"
#include "Platform/Tokenizers/TokenizerError.h"
#include "Platform/Tokenizers/TokenizerStages.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace platform::tokenizers::detail {

// Throws on every call, so code after a failed check may rely on what was checked, and the parse
// functions can end in a call to it instead of a return.
void fail(const std::string& fault) {
    throw TokenizerError("tokenizer.json: " + fault);
}

namespace {

using nlohmann::json;

// A null value fails just like a missing key. `owner` only serves the message, to tell which stage
// lacks the field.
std::string stringField(const json& object, const char* key, const std::string& owner) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) fail(owner + " needs a string \"" + key + "\"");
    return it->get<std::string>();
}

bool boolField(const json& object, const char* key, bool fallback, const std::string& owner) {
    auto it = object.find(key);
    // An explicit null counts as left out, so both give the fallback; a value of another type,
    // such as 0 or "false", is an error.
    if (it == object.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) fail(owner + " field \"" + key + "\" must be true or false");
    return it->get<bool>();
}

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    // An empty `from` would be found at the same position again and again, and the loop below
    // would never end.
    if (from.empty()) return text;
    std::string out;
    std::size_t start = 0;
    // The search goes on behind the replaced part in the source text, so matches never overlap and
    // inserted text is not searched again. With from "aa" and to "b", "aaa" gives "ba".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start).append(to);
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

Normalizer regexReplacer(const std::string& pattern, const std::string& content) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    // Compiled once at parse time; the shared pointer lets copies of the returned closure use the
    // same pattern.
    std::shared_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
    if (U_FAILURE(status) || !compiled) fail("Replace pattern is not a valid regular expression: " + pattern);
    const icu::UnicodeString replacement = icu::UnicodeString::fromUTF8(content);
    return [compiled, replacement](const std::string& text) {
        UErrorCode matchStatus = U_ZERO_ERROR;
        const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
        // The matcher carries the search position, so each call makes its own. It refers to
        // `input` without copying it, so `input` must outlive it.
        std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, matchStatus));
        if (U_FAILURE(matchStatus) || !matcher) return text;
        // The replacement is literal text: no group references, as the tokenizer format defines it.
        icu::UnicodeString out;
        int32_t last = 0;
        while (matcher->find(matchStatus) && U_SUCCESS(matchStatus)) {
            const int32_t start = matcher->start(matchStatus);
            const int32_t end = matcher->end(matchStatus);
            // Match offsets and append() both count UTF-16 units, so they fit together without
            // conversion. For pattern " +" and content "_", "a  b" matches from 1 to 3: "a" and
            // "_" are appended, `last` becomes 3, and the tail adds "b" for "a_b".
            out.append(input, last, start - last).append(replacement);
            last = end;  // find() itself steps past an empty match
        }
        out.append(input, last, input.length() - last);
        std::string result;
        out.toUTF8String(result);
        return result;
    };
}

}  // namespace

Normalizer parseNormalizer(const json& definition) {
    if (definition.is_null()) return [](const std::string& text) { return text; };
    if (!definition.is_object()) fail("normalizer must be an object or null");
    const std::string type = stringField(definition, "type", "normalizer");
    using text::NormalizationForm;
    auto form = [](NormalizationForm f) -> Normalizer {
        return [f](const std::string& s) { return text::normalized(s, f); };
    };
    if (type == "NFC") return form(NormalizationForm::nfc);
    if (type == "NFD") return form(NormalizationForm::nfd);
    if (type == "NFKC") return form(NormalizationForm::nfkc);
    if (type == "NFKD") return form(NormalizationForm::nfkd);
    if (type == "Lowercase") return [](const std::string& s) { return text::lowercased(s); };
    if (type == "Prepend") {
        const std::string prepend = stringField(definition, "prepend", "Prepend normalizer");
        // Empty text stays empty, so that it still yields no ids. Other text gets the prefix even
        // when it already starts with it.
        return [prepend](const std::string& s) { return s.empty() ? s : prepend + s; };
    }
    if (type == "Strip") {
        const bool left = boolField(definition, "strip_left", true, "Strip normalizer");
        const bool right = boolField(definition, "strip_right", true, "Strip normalizer");
        return [left, right](const std::string& s) {
            // Works on code points and not bytes, so a whitespace character of several bytes is
            // removed whole.
            std::vector<char32_t> scalars = text::codePoints(s);
            std::size_t begin = 0, end = scalars.size();
            // The left side goes first, and both loops stop where `begin` meets `end`, so text of
            // whitespace alone becomes empty.
            if (left)
                while (begin < end && text::isWhitespace(scalars[begin])) ++begin;
            if (right)
                while (end > begin && text::isWhitespace(scalars[end - 1])) --end;
            return text::fromCodePoints(std::vector<char32_t>(scalars.begin() + static_cast<std::ptrdiff_t>(begin),
                                                              scalars.begin() + static_cast<std::ptrdiff_t>(end)));
        };
    }
    if (type == "Replace") {
        const std::string content = stringField(definition, "content", "Replace normalizer");
        auto pattern = definition.find("pattern");
        if (pattern == definition.end() || !pattern->is_object()) fail("Replace normalizer needs a \"pattern\" object");
        // When both keys are present, String wins and Regex is not looked at.
        if (pattern->contains("String")) {
            const std::string from = stringField(*pattern, "String", "Replace pattern");
            return [from, content](const std::string& s) { return replaceAll(s, from, content); };
        }
        if (pattern->contains("Regex"))
            return regexReplacer(stringField(*pattern, "Regex", "Replace pattern"), content);
        fail("Replace pattern must be String or Regex");
    }
    if (type == "Sequence") {
        auto list = definition.find("normalizers");
        if (list == definition.end() || !list->is_array()) fail("Sequence normalizer needs a \"normalizers\" array");
        std::vector<Normalizer> steps;
        // Each step may itself be a Sequence. The order of the array is the order of application,
        // and an empty array leaves the text as it is.
        for (const json& step : *list) steps.push_back(parseNormalizer(step));
        return [steps](const std::string& s) {
            std::string out = s;
            for (const Normalizer& step : steps) out = step(out);
            return out;
        };
    }
    fail("unsupported normalizer type '" + type + "'");
}

}  // namespace platform::tokenizers::detail
