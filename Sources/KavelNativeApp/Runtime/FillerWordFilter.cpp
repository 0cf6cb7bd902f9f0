/*
 * Phrases are cut from a working copy first; what remains is split at single spaces and rejoined
 * without the words in the filler set. A cut phrase can leave an empty piece between two spaces,
 * which is kept as a doubled space until the collapsing pass. Trimming and capitalising come last
 * because they must see the text that finally remains.
 */
#include "KavelNativeApp/Runtime/FillerWordFilter.h"

#include "KavelNativeApp/Runtime/RuntimeText.h"
#include "Platform/Text/TextTransform.h"

#include <array>
#include <string_view>
#include <unordered_set>

namespace kavel::app {
namespace {

// Entries must be lower case, and a comma is part of the entry: "um," is dropped but "um." stays,
// as does "like" without its comma.
const std::unordered_set<std::string>& fillers() {
    static const std::unordered_set<std::string> words{"uh", "um",  "uh,", "um,", "uhh", "umm", "er",   "err",
                                                       "ah", "ahh", "hmm", "hm",  "mm",  "mmm", "like,"};
    return words;
}

constexpr std::array<std::string_view, 4> phrases{"you know,", "i mean,", "sort of", "kind of"};

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool matchesAt(std::string_view text, std::size_t at, std::string_view phrase) {
    if (at + phrase.size() > text.size()) return false;
    for (std::size_t i = 0; i < phrase.size(); ++i) {
        if (asciiLower(text[at + i]) != phrase[i]) return false;
    }
    return true;
}

// The first occurrence of the phrase that stands as whole words: no letter or digit touches a
// side of it where the phrase itself begins or ends with one.
std::size_t findWholePhrase(std::string_view text, std::string_view phrase) {
    const bool letterFirst = text::isAlphanumericAt(phrase, 0);
    const bool letterLast = text::isAlphanumericBefore(phrase, phrase.size());
    for (std::size_t at = 0; at + phrase.size() <= text.size(); ++at) {
        if (!matchesAt(text, at, phrase)) continue;
        if (letterFirst && text::isAlphanumericBefore(text, at)) continue;
        // In "sort often" a 't' follows "sort of", so the match is refused; "you know," ends in a
        // comma, so "you know,it" still matches.
        if (letterLast && text::isAlphanumericAt(text, at + phrase.size())) continue;
        return at;
    }
    return std::string_view::npos;
}

}  // namespace

std::string FillerWordFilter::apply(std::string_view input) {
    if (input.empty()) return std::string(input);
    std::string text(input);

    for (std::string_view phrase : phrases) {
        // The erase shifts the text, so the search restarts from the beginning; each round
        // shortens the text, which ends the loop.
        for (std::size_t at = findWholePhrase(text, phrase); at != std::string_view::npos;
             at = findWholePhrase(text, phrase)) {
            text.erase(at, phrase.size());
        }
    }

    std::string joined;
    joined.reserve(text.size());
    bool first = true;
    std::size_t start = 0;
    while (true) {
        const std::size_t space = text.find(' ', start);
        const std::string_view piece =
            std::string_view(text).substr(start, space == std::string::npos ? std::string::npos : space - start);
        if (!fillers().contains(platform::text::lowercased(piece))) {
            if (!first) joined += ' ';
            joined += piece;
            first = false;
        }
        if (space == std::string::npos) break;
        start = space + 1;
    }

    std::string collapsed;
    collapsed.reserve(joined.size());
    // "So, you know, yes" arrives here as "So,", two spaces and "yes"; one space is kept.
    for (char c : joined) {
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += c;
    }

    return text::capitalizingFirstLetter(text::trimSpacesAndTabs(collapsed));
}

}  // namespace kavel::app
