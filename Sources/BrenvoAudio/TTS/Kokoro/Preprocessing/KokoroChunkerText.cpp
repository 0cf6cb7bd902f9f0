// Text-level steps of the chunker: line folding, sentences, clauses, joining and atoms.
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/KokoroChunker.h"
#include "BrenvoAudio/TTS/TtsPhoneticOverride.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/NaturalLanguage.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/Utf8.h"

#include <array>

namespace brenvo {

namespace pt = platform::text;

namespace {

bool isChunkerApostrophe(std::string_view c) {
    return c == "'" || c == "\u2019" || c == "\u02BC" || c == "\u201B" || c == "\u2035" || c == "\u2032";
}

std::string trimmedText(std::string_view text) {
    return pt::trimmed(text, pt::isWhitespaceOrNewline);
}

}  // namespace

// One shared instance, constructed on the first call; C++ makes that initialisation thread-safe.
const AppLogger& KokoroChunker::logger() {
    static const AppLogger instance("com.brenvoaudio.tts", "KokoroChunker");
    return instance;
}

// Lists the marks that attach to the text before them. buildChunks and appendSegment both rely on
// it, so a change here alters spacing in both.
bool KokoroChunker::isNoPrespaceCharacter(std::string_view c) {
    static const std::array<std::string_view, 16> set = {",",      ";", ":",  "!", "?", ".", "\u2026", "\u2014",
                                                         "\u2013", "'", "\"", ")", "]", "}", "\u201D", "\u2019"};
    for (std::string_view s : set)
        if (c == s) return true;
    return false;
}

// Joins the non-empty lines with one space: "a\n\nb" becomes "a b", and newlines at either end
// leave no space behind. Text without a newline is returned unchanged.
std::string KokoroChunker::collapseNewlines(std::string_view text) {
    const auto clusters = pt::graphemeClusters(text);
    bool any = false;
    for (const std::string& c : clusters)
        if (pt::isNewline(pt::firstCodePoint(c))) any = true;
    if (!any) return std::string(text);
    std::string out;
    std::string piece;
    auto flush = [&] {
        // Skipping an empty piece is what makes a run of newlines count as one break.
        if (piece.empty()) return;
        if (!out.empty()) out += ' ';
        out += piece;
        piece.clear();
    };
    for (const std::string& c : clusters) {
        if (pt::isNewline(pt::firstCodePoint(c)))
            flush();
        else
            piece += c;
    }
    flush();
    return out;
}

// Returns the trimmed sentences with the language used to find them, which is "en" when none is
// detected.
std::pair<std::vector<std::string>, std::string> KokoroChunker::splitIntoSentences(std::string_view text) {
    const std::string language = pt::dominantLanguage(text).value_or("en");
    std::vector<std::string> sentences;
    for (const pt::TextRange& r : pt::sentenceRanges(text, language)) {
        std::string s = trimmedText(text.substr(r.start, r.end - r.start));
        if (!s.empty()) sentences.push_back(std::move(s));
    }
    // Guarantees at least one element: blank input comes back as it was, untrimmed.
    if (sentences.empty()) sentences.emplace_back(text);
    return {sentences, language};
}

// Cuts after commas, semicolons and colons, leaving each mark with the clause before it: "red,
// green" gives "red," and "green". Only tokens classed as punctuation can cut.
std::vector<std::string> KokoroChunker::splitByPunctuation(std::string_view text) {
    if (text.empty()) return {};
    static constexpr std::array<std::string_view, 3> followOn = {": ", "; ", ", "};
    std::vector<std::string> clauses;
    std::size_t lastCut = 0;
    for (const pt::LexicalToken& token : pt::lexicalTokens(text)) {
        if (!token.isPunctuation) continue;
        const std::string_view piece = text.substr(token.range.start, token.range.end - token.range.start);
        if (piece.find_first_of(",;:") == std::string_view::npos) continue;
        std::size_t cut = token.range.end;
        // Takes in a second mark directly after the first. If the commas in "a,, b" are separate
        // tokens, the first one moves the cut past ", " and the second then falls behind lastCut.
        for (std::string_view prefix : followOn)
            if (text.substr(cut).rfind(prefix, 0) == 0) {
                cut += prefix.size();
                break;
            }
        if (cut <= lastCut) continue;  // a mark already swallowed by the previous cut
        std::string clause = trimmedText(text.substr(lastCut, cut - lastCut));
        if (!clause.empty()) clauses.push_back(std::move(clause));
        lastCut = cut;
    }
    if (lastCut < text.size()) {
        std::string rest = trimmedText(text.substr(lastCut));
        if (!rest.empty()) clauses.push_back(std::move(rest));
    }
    if (clauses.empty()) clauses.emplace_back(text);
    return clauses;
}

std::string KokoroChunker::appendSegment(std::string_view base, std::string_view segment) {
    const std::string trimmed = trimmedText(segment);
    if (trimmed.empty()) return std::string(base);
    if (base.empty()) return trimmed;
    // Only the first character matters for the spacing choice, so a short prefix is segmented
    // instead of the whole text.
    const auto clusters = pt::graphemeClusters(trimmed.substr(0, std::min<std::size_t>(trimmed.size(), 16)));
    std::string out(base);
    if (!isNoPrespaceCharacter(clusters.front())) out += ' ';
    out += trimmed;
    return out;
}

bool KokoroChunker::isWordCharacter(std::string_view c) {
    if (c.empty()) return false;
    const char32_t first = pt::firstCodePoint(c);
    // Letters and numbers are judged by the first code point, so a letter followed by combining
    // marks still belongs to the word. The apostrophe test needs the whole cluster to match.
    if (pt::isAlphabetic(first) || pt::hasNumericType(first) || isChunkerApostrophe(c)) return true;
    return TtsText::isEmoji(c);
}

// Splits text into words and single-character punctuation atoms, dropping whitespace. The word
// count in buildChunks follows this split, so changing it shifts the indexes that phonetic
// overrides refer to.
std::vector<KokoroChunker::AtomToken> KokoroChunker::tokenizeAtoms(std::string_view text) {
    std::vector<AtomToken> atoms;
    std::string word;
    auto endWord = [&] {
        if (!word.empty()) atoms.push_back({std::move(word), AtomToken::Kind::word});
        word.clear();
    };
    for (const std::string& c : pt::graphemeClusters(text)) {
        if (pt::isWhitespace(pt::firstCodePoint(c))) {
            endWord();
        } else if (isWordCharacter(c)) {
            // Folds the apostrophe variants into "'", so a word typed with a curly apostrophe
            // finds the same lexicon entry as one typed with a straight one.
            word += isChunkerApostrophe(c) ? std::string("'") : c;
        } else {
            endWord();
            atoms.push_back({c, AtomToken::Kind::punctuation});
        }
    }
    endWord();
    return atoms;
}

}  // namespace brenvo
