/*
 * Rewrites the words of a text that equal or closely resemble the user's entries. The text is cut
 * at spaces into tokens, each split into leading marks, a core and trailing marks, while the
 * entries become lists of lower-cased words. The walk then goes from left to right, scoring every
 * entry against the run of tokens that starts at the current one. The winning run is written as
 * one replacement between its outer marks and is not matched again; tokens without a match come
 * out unchanged.
 */
#include "KavelNativeApp/Runtime/CustomWordMatcher.h"

#include "KavelNativeApp/Runtime/RuntimeText.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace kavel::app {
namespace {

using Characters = std::vector<std::string>;

// Averages three shares: matched characters of a, matched characters of b, and matches that stand
// in the same order. For "martha" and "marhta" the window is 2 and all 6 characters match; the
// swapped pair counts as 2 half transpositions, so t is 1 and the result is (1 + 1 + 5/6) / 3,
// about 0.944.
double jaro(const Characters& a, const Characters& b) {
    if (a.empty()) return b.empty() ? 1.0 : 0.0;
    if (b.empty()) return 0.0;
    if (a == b) return 1.0;
    // Signed, because two one-character inputs give -1. The inner loop then does not run, and two
    // different characters score 0.
    const long window = static_cast<long>(std::max(a.size(), b.size()) / 2) - 1;
    std::vector<char> matchedA(a.size(), 0);
    std::vector<char> matchedB(b.size(), 0);
    long matches = 0;
    for (long i = 0; i < static_cast<long>(a.size()); ++i) {
        const long from = std::max(0L, i - window);
        const long to = std::min(i + window, static_cast<long>(b.size()) - 1);
        for (long j = from; j <= to; ++j) {
            // Each character of b can be claimed once, so a letter repeated in a does not match
            // the same place twice.
            if (matchedB[j] || a[i] != b[j]) continue;
            matchedA[i] = matchedB[j] = 1;
            ++matches;
            break;
        }
    }
    if (matches == 0) return 0.0;
    long halfTranspositions = 0;
    // Both sides carry the same number of marks, so for each marked character of a there is a
    // marked one left in b and j stays in range.
    std::size_t j = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!matchedA[i]) continue;
        while (!matchedB[j]) ++j;
        if (a[i] != b[j]) ++halfTranspositions;
        ++j;
    }
    const double m = static_cast<double>(matches);
    const double t = static_cast<double>(halfTranspositions) / 2.0;
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
}

double jaroWinkler(const Characters& a, const Characters& b) {
    double score = jaro(a, b);
    if (score > 0) {
        const std::size_t cap = std::min<std::size_t>({CustomWordMatcher::prefixLengthCap, a.size(), b.size()});
        std::size_t prefix = 0;
        while (prefix < cap && a[prefix] == b[prefix]) ++prefix;
        // Each shared leading character, up to the cap, closes part of the gap between the score
        // and 1. Words that differ only near the end therefore rank above words that differ at the
        // start.
        score += static_cast<double>(prefix) * CustomWordMatcher::prefixScale * (1.0 - score);
    }
    return score;
}

bool isSurroundingMark(char32_t c) {
    switch (c) {
        case '.':
        case ',':
        case '!':
        case '?':
        case ';':
        case ':':
        case '(':
        case ')':
        case '[':
        case ']':
        case '{':
        case '}':
        case '"':
        case '\'':
        case U'\u2018':
        case U'\u2019':
        case U'\u201C':
        case U'\u201D':
        case U'\u00AB':
        case U'\u00BB':
            return true;
        default:
            return false;
    }
}

// The code point at the start of `text` and its length in bytes; 0 for malformed UTF-8, read
// strictly (overlong forms, surrogates and values past U+10FFFF are malformed), so that no
// malformed bytes are ever taken for a mark.
std::pair<char32_t, std::size_t> decodeFirst(std::string_view text) {
    int32_t length = 0;
    UChar32 value = 0;
    // At most U8_MAX_LENGTH bytes are offered, which keeps the size within int32_t however long
    // the text is.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), length,
            static_cast<int32_t>(std::min<std::size_t>(text.size(), U8_MAX_LENGTH)), value);
    if (value < 0) return {0, 0};
    return {static_cast<char32_t>(value), static_cast<std::size_t>(length)};
}

// The length in bytes of a surrounding mark at the start / end of `text`, or 0.
std::size_t markAtStart(std::string_view text) {
    if (text.empty()) return 0;
    const auto [value, length] = decodeFirst(text);
    return length > 0 && isSurroundingMark(value) ? length : 0;
}

std::size_t markAtEnd(std::string_view text) {
    if (text.empty()) return 0;
    // Walk back over continuation bytes to the lead byte of the last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = text.size() - start;
    // The mark must fill the whole tail. A full stop followed by a stray continuation byte has a
    // tail of 2 bytes but a mark of 1, so it is not stripped.
    return markAtStart(text.substr(start)) == length ? length : 0;
}

struct Token {
    std::string_view leading;
    std::string_view core;
    std::string_view trailing;
    Characters key;  // lower-cased core, as characters
};

// "(hello)," splits into "(", "hello" and "),", while the apostrophe in "don't" stays in the core.
// A token made only of marks becomes all leading, with an empty core and no key. The parts are
// views into the caller's text, which must outlive the token.
Token splitToken(std::string_view token) {
    std::size_t begin = 0;
    std::size_t end = token.size();
    while (begin < end) {
        const std::size_t length = markAtStart(token.substr(begin, end - begin));
        if (length == 0) break;
        begin += length;
    }
    while (end > begin) {
        const std::size_t length = markAtEnd(token.substr(begin, end - begin));
        if (length == 0) break;
        end -= length;
    }
    Token out{token.substr(0, begin), token.substr(begin, end - begin), token.substr(end), {}};
    // Case mapping turns every malformed sequence into U+FFFD, which would match unrelated ones:
    // a malformed core keeps no key and so never matches.
    if (!out.core.empty() && platform::text::isValidUtf8(out.core)) {
        out.key = text::characters(platform::text::lowercased(out.core));
    }
    return out;
}

struct Entry {
    std::vector<Characters> words;  // lower-cased, one per space-separated word of the entry
    std::string replacement;
};

std::vector<Entry> makeEntries(const std::vector<CustomWord>& customWords) {
    std::vector<Entry> entries;
    entries.reserve(customWords.size());
    for (const auto& customWord : customWords) {
        if (!platform::text::isValidUtf8(customWord.word)) continue;  // as with tokens: never matches
        Entry entry;
        const std::string lower = platform::text::lowercased(customWord.word);
        std::size_t start = 0;
        while (start <= lower.size()) {
            const std::size_t space = lower.find(' ', start);
            const std::string_view word =
                std::string_view(lower).substr(start, space == std::string::npos ? std::string::npos : space - start);
            if (!word.empty()) entry.words.push_back(text::characters(word));
            if (space == std::string::npos) break;
            start = space + 1;
        }
        // Without a replacement the entry's own spelling is written, so the entry "Kavel" turns
        // "kavel" into "Kavel".
        entry.replacement = customWord.replacement.value_or(customWord.word);
        // An entry without words would match anywhere as an exact run of length zero, and the walk
        // in apply would then stop advancing.
        if (!entry.words.empty()) entries.push_back(std::move(entry));
    }
    return entries;
}

struct SpanMatch {
    double score = 1.0;  // the weakest word's similarity
    bool exact = true;   // every word equal
};

// How well the entry's words match the tokens starting at `first`: nothing when some word does
// not match or the run is broken by an empty token or an inner mark.
std::optional<SpanMatch> spanScore(const Entry& entry, const std::vector<Token>& tokens, std::size_t first) {
    const std::size_t count = entry.words.size();
    if (first + count > tokens.size()) return std::nullopt;
    SpanMatch match;
    for (std::size_t k = 0; k < count; ++k) {
        const Token& token = tokens[first + k];
        if (token.key.empty()) return std::nullopt;
        // Marks may stand only at the outer edges of a run: "(new york)," matches the entry "new
        // york", but "new, york" does not.
        if (k > 0 && !token.leading.empty()) return std::nullopt;
        if (k + 1 < count && !token.trailing.empty()) return std::nullopt;
        if (token.key == entry.words[k]) continue;
        const double similarity = jaroWinkler(token.key, entry.words[k]);
        // Each word has to pass the threshold by itself, so a strong word cannot make up for a
        // weak one beside it.
        if (!(similarity > CustomWordMatcher::similarityThreshold)) return std::nullopt;
        match.score = std::min(match.score, similarity);
        match.exact = false;
    }
    return match;
}

}  // namespace

double CustomWordMatcher::jaroSimilarity(std::string_view a, std::string_view b) {
    return jaro(text::characters(a), text::characters(b));
}

double CustomWordMatcher::jaroWinklerSimilarity(std::string_view a, std::string_view b) {
    return jaroWinkler(text::characters(a), text::characters(b));
}

std::string CustomWordMatcher::apply(std::string_view text, const std::vector<CustomWord>& customWords) {
    if (text.empty() || customWords.empty()) return std::string(text);
    const std::vector<Entry> entries = makeEntries(customWords);

    std::vector<Token> tokens;
    std::size_t start = 0;
    while (true) {
        const std::size_t space = text.find(' ', start);
        // Doubled spaces give empty tokens, which are kept so that joining with single spaces
        // restores them: "a  b" becomes "a", "" and "b". Tabs and line breaks do not split.
        tokens.push_back(splitToken(text.substr(start, space == std::string_view::npos ? space : space - start)));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }

    std::string out;
    out.reserve(text.size());
    // A flag marks the first piece because an empty output would not: for " a" the first piece is
    // empty, and the space before "a" must still be written.
    auto appendPiece = [&out, first = true](std::string_view piece) mutable {
        if (!first) out += ' ';
        out += piece;
        first = false;
    };
    for (std::size_t i = 0; i < tokens.size();) {
        const Entry* best = nullptr;
        double bestScore = 0;
        if (!tokens[i].key.empty()) {
            for (const Entry& entry : entries) {
                const std::optional<SpanMatch> match = spanScore(entry, tokens, i);
                if (!match) continue;
                // An exact match ends the search, even when an earlier entry scored as similar.
                // Among several exact entries the first in the list wins.
                if (match->exact) {
                    best = &entry;
                    break;
                }
                // The strict comparison keeps the earlier entry when two score the same.
                if (match->score > bestScore) {
                    best = &entry;
                    bestScore = match->score;
                }
            }
        }
        if (!best) {
            const Token& token = tokens[i];
            appendPiece(std::string(token.leading) + std::string(token.core) + std::string(token.trailing));
            ++i;
            continue;
        }
        // A two-word entry matched at token 3 ends at token 4, and the walk resumes at 5. Leading
        // marks come from the first token of the run and trailing marks from the last.
        const std::size_t last = i + best->words.size() - 1;
        appendPiece(std::string(tokens[i].leading) + best->replacement + std::string(tokens[last].trailing));
        i = last + 1;
    }
    return out;
}

}  // namespace kavel::app
