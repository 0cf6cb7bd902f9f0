/*
 * Finds the supported elements by pattern, swaps each for its spoken text and records a
 * pronunciation override for each phoneme element. The parser gathers matches kind by kind and
 * orders them from the end of the text to its start; the processor depends on that order, because
 * it edits one working string using byte ranges measured in the original. Overrides and their
 * anchors grow in step during that pass, and word positions are worked out only once the text is
 * final.
 */
#include "BrenvoAudio/TTS/SSML/SSMLProcessor.h"

#include "BrenvoAudio/TTS/AnchoredText.h"
#include "BrenvoAudio/TTS/SSML/SayAsInterpreter.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/Regex.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"

#include <algorithm>
#include <numeric>

namespace brenvo {

namespace pt = platform::text;

namespace {

// The content group admits no "<", so an element wrapped around another one does not match, while
// the inner one still can. The other two patterns follow the same form: group 1 holds the
// attributes and group 2 the content.
const pt::Regex& phonemePattern() {
    static const pt::Regex r("<phoneme\\s+([^>]+)>([^<]*)</phoneme>", true);
    return r;
}
const pt::Regex& subPattern() {
    static const pt::Regex r("<sub\\s+([^>]+)>([^<]*)</sub>", true);
    return r;
}
const pt::Regex& sayAsPattern() {
    static const pt::Regex r("<say-as\\s+([^>]+)>([^<]*)</say-as>", true);
    return r;
}

// The name goes into the pattern unescaped, so it must hold no regex metacharacters. The leading
// word boundary keeps a name from matching in the middle of a longer word.
std::optional<std::string> attribute(const std::string& attributes, std::string_view name) {
    // Compiled per element found: elements are rare, and the name is part of the pattern.
    const pt::Regex pattern("\\b" + std::string(name) + "\\s*=\\s*[\"']([^\"']*)[\"']", true);
    if (auto m = pattern.firstMatch(attributes)) return m->group(1);
    return std::nullopt;
}

// make receives the attributes and the content, and returns nullopt when a required attribute is
// absent; that element then gets no tag and so stays in the text as written.
template <typename Make>
void enumerateMatches(const pt::Regex& pattern, std::string_view text, std::vector<SSMLParsedTag>& out, Make make) {
    for (const auto& m : pattern.matches(text)) {
        const std::string attributes = m.group(1);
        if (auto type = make(attributes, m.group(2)))
            out.push_back(SSMLParsedTag{std::move(*type), m.range().start, m.range().end});
    }
}

// Spaces separate the tokens, and runs of them give no empty ones: "t ə  m" yields three tokens. A
// string without inner spaces is returned whole as a single token, even when it holds several
// symbols.
std::vector<std::string> tokenizePhonemes(const std::string& ph) {
    const std::string trimmed = pt::trimmed(ph, pt::isSpaceSeparatorOrTab);
    if (trimmed.find(' ') == std::string::npos) return {trimmed};
    std::vector<std::string> tokens;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= trimmed.size(); ++i) {
        if (i == trimmed.size() || trimmed[i] == ' ') {
            if (i > start) tokens.push_back(trimmed.substr(start, i - start));
            start = i + 1;
        }
    }
    return tokens;
}

}  // namespace

std::vector<SSMLParsedTag> SSMLTagParser::parse(std::string_view text) {
    std::vector<SSMLParsedTag> tags;
    enumerateMatches(
        phonemePattern(), text, tags,
        [](const std::string& attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
            auto ph = attribute(attributes, "ph");
            if (!ph) return std::nullopt;
            return SSMLParsedTag::Phoneme{attribute(attributes, "alphabet").value_or("ipa"), *ph, std::move(content)};
        });
    enumerateMatches(subPattern(), text, tags,
                     [](const std::string& attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
                         auto alias = attribute(attributes, "alias");
                         if (!alias) return std::nullopt;
                         return SSMLParsedTag::Sub{*alias, std::move(content)};
                     });
    enumerateMatches(sayAsPattern(), text, tags,
                     [](const std::string& attributes, std::string content) -> std::optional<SSMLParsedTag::TagType> {
                         auto interpretAs = attribute(attributes, "interpret-as");
                         if (!interpretAs) return std::nullopt;
                         return SSMLParsedTag::SayAs{*interpretAs, attribute(attributes, "format"), std::move(content)};
                     });
    std::stable_sort(tags.begin(), tags.end(),
                     [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.start > b.start; });
    return tags;
}

SSMLProcessor::AnchoredResult SSMLProcessor::processAnchored(std::string_view text) {
    AnchoredResult out;
    if (text.find('<') == std::string_view::npos) {
        out.result.text = std::string(text);
        return out;
    }
    AnchoredText working{std::string(text), {}};
    std::vector<TtsPhoneticOverride> made;
    // Going from the last element to the first, a replacement changes only text behind the
    // elements still to come, so their start and end stay valid although lengths change.
    for (const SSMLParsedTag& tag : SSMLTagParser::parse(text)) {
        if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
            working.replace(tag.start, tag.end, sub->alias);
        } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
            working.replace(tag.start, tag.end,
                            SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, sayAs->format));
        } else if (const auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
            working.replace(tag.start, tag.end, phoneme->content);
            TtsPhoneticOverride o;
            o.tokens = tokenizePhonemes(phoneme->ph);
            // This list is cut from the untrimmed attribute, one entry per code point, so spaces
            // appear in it as entries, unlike in tokens.
            for (char32_t c : pt::codePoints(phoneme->ph)) o.scalarTokens.push_back(pt::fromCodePoints({c}));
            o.raw = phoneme->ph;
            o.word = pt::trimmed(phoneme->content, pt::isSpaceSeparatorOrTab);
            made.push_back(std::move(o));
            // Must stay paired with the push into made: entry i of both lists describes the same
            // element.
            working.anchors.push_back(tag.start);
        }
    }
    // Counting waits until all replacements are done, because an earlier sub or say-as may change
    // the number of words. With "World Health" put in for "WH" ahead of a phoneme word, that
    // word's index is 2, not 1.
    for (std::size_t i = 0; i < made.size(); ++i)
        made[i].wordIndex = TtsText::countCompleteWords(working.text, working.anchors[i]);
    // Sorting indices rather than made itself lets the overrides and their offsets be emitted in
    // one order, so the two result lists stay parallel.
    std::vector<std::size_t> order(made.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return made[a].wordIndex < made[b].wordIndex; });
    for (std::size_t i : order) {
        out.result.phoneticOverrides.push_back(std::move(made[i]));
        out.contentOffsets.push_back(working.anchors[i]);
    }
    out.result.text = std::move(working.text);
    return out;
}

SSMLProcessingResult SSMLProcessor::process(std::string_view text) {
    return processAnchored(text).result;
}

}  // namespace brenvo
