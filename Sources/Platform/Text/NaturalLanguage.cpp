/*
 * Guesses a text's language by counting the scripts of its letters, and cuts text into sentences
 * or tokens with ICU break iterators. Both cutting functions create an iterator, pass it to one
 * shared helper for the list of cut positions, and make a range of each neighbouring pair.
 * Positions are byte offsets into the UTF-8 input, so callers can slice the original text with
 * them. When ICU fails, the whole text comes back as one piece instead of an error.
 */
#include "Platform/Text/NaturalLanguage.h"

#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/Utf8.h"

#include <unicode/brkiter.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>

#include <map>
#include <memory>

namespace platform::text {

namespace {

struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

std::unique_ptr<UText, UTextCloser> openUtf8(std::string_view text, UErrorCode& status) {
    return std::unique_ptr<UText, UTextCloser>(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
}

// Because ICU reads the UTF-8 through a UText, its positions are byte offsets, not UTF-16 units.
// On success the list starts with 0, and an empty text gives just that one cut, hence no ranges. A
// null iterator is allowed and means that creating it failed: the two cuts returned then make one
// range over everything.
std::vector<std::size_t> boundaries(icu::BreakIterator* iterator, std::string_view text) {
    std::vector<std::size_t> out;
    UErrorCode status = U_ZERO_ERROR;
    auto ut = openUtf8(text, status);
    if (U_FAILURE(status) || iterator == nullptr) return {0, text.size()};
    iterator->setText(ut.get(), status);
    if (U_FAILURE(status)) return {0, text.size()};
    for (int32_t b = iterator->first(); b != icu::BreakIterator::DONE; b = iterator->next())
        out.push_back(static_cast<std::size_t>(b));
    return out;
}

}  // namespace

// Each alphabetic character votes for the language tied to its script; digits, punctuation and
// scripts not listed have no vote. Without votes there is no answer.
std::optional<std::string> dominantLanguage(std::string_view text) {
    std::map<std::string, int> votes;
    for (char32_t c : codePoints(text)) {
        if (!isAlphabetic(c)) continue;
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
        if (U_FAILURE(status)) continue;
        switch (script) {
            case USCRIPT_LATIN:
                votes["en"]++;
                break;
            case USCRIPT_HAN:
                votes["zh"]++;
                break;
            case USCRIPT_HIRAGANA:
            case USCRIPT_KATAKANA:
                // Japanese mixes kana with Han characters that vote for "zh", so kana weighs
                // three: in "日本語です" three Han give "zh" 3 and two kana give "ja" 6.
                votes["ja"] += 3;
                break;  // kana marks Japanese even among kanji
            case USCRIPT_HANGUL:
                votes["ko"]++;
                break;
            case USCRIPT_DEVANAGARI:
                votes["hi"]++;
                break;
            case USCRIPT_ARABIC:
                votes["ar"]++;
                break;
            case USCRIPT_CYRILLIC:
                votes["ru"]++;
                break;
            case USCRIPT_GREEK:
                votes["el"]++;
                break;
            case USCRIPT_HEBREW:
                votes["he"]++;
                break;
            case USCRIPT_THAI:
                votes["th"]++;
                break;
            default:
                break;
        }
    }
    std::optional<std::string> best;
    int bestVotes = 0;
    // The map runs in order of language code and only a higher count replaces the best, so a tie
    // goes to the code that sorts first: one Latin and one Han letter give "en".
    for (const auto& [language, count] : votes)
        if (count > bestVotes) {
            best = language;
            bestVotes = count;
        }
    return best;
}

std::vector<TextRange> sentenceRanges(std::string_view text, const std::string& language) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createSentenceInstance(icu::Locale(language.c_str()), status));
    if (U_FAILURE(status)) iterator.reset();
    const auto cuts = boundaries(iterator.get(), text);
    std::vector<TextRange> out;
    // Cuts 0, 6 and 12 become the ranges 0 to 6 and 6 to 12: each range starts where the one
    // before ended, so white space after a sentence belongs to that sentence.
    for (std::size_t i = 1; i < cuts.size(); ++i) out.push_back({cuts[i - 1], cuts[i]});
    return out;
}

// Uses the root locale, so the segmentation does not depend on a language guess or on the user's
// settings.
std::vector<LexicalToken> lexicalTokens(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) iterator.reset();
    const auto cuts = boundaries(iterator.get(), text);
    std::vector<LexicalToken> out;
    for (std::size_t i = 1; i < cuts.size(); ++i) {
        LexicalToken token;
        token.range = {cuts[i - 1], cuts[i]};
        const std::vector<char32_t> piece =
            codePoints(text.substr(token.range.start, token.range.end - token.range.start));
        // Starts false for an empty piece, which would otherwise pass as white space without
        // holding a single character.
        bool allSpace = !piece.empty();
        bool anyWordish = false;
        for (char32_t c : piece) {
            if (!isWhitespace(c)) allSpace = false;
            // One such character makes the whole piece a word, so "3.5", which ICU keeps together,
            // is a word despite its point. Marks are asked for separately because some, such as
            // the Devanagari virama, are not alphabetic.
            if (isAlphabetic(c) || hasNumericType(c) || isLetterOrMark(c)) anyWordish = true;
        }
        token.isWhitespace = allSpace;
        token.isWord = !allSpace && anyWordish;
        // The three flags exclude each other and exactly one is set; symbols that are neither
        // space nor wordish land here.
        token.isPunctuation = !allSpace && !anyWordish;
        out.push_back(token);
    }
    return out;
}

}  // namespace platform::text
