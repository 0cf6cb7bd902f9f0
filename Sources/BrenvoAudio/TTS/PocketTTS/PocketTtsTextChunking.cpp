/*
 * Cuts text into pieces small enough for the tokenizer limit and prepares one piece for speech.
 * chunkText hands back a text that fits as it is; otherwise sentences are found first, only those
 * over the limit are broken into clauses and words, and a last Packer pass joins short neighbours
 * again in their old order. Sizes are measured on the spacing as spoken, while the pieces
 * themselves are not cleaned until normalizeText is called on them. normalizeText and
 * estimateMaxFrames work on one chunk at a time and keep nothing between calls.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsTextChunking.h"

#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstants.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"

#include <algorithm>
#include <unordered_set>

namespace brenvo::PocketTtsSynthesizer {

namespace {

using platform::text::firstCodePoint;

// Entries are lower case and have no closing dot, because splitSentences drops the dot and
// lowercases the word before the lookup: "Dr." is looked up as "dr". An entry written any other
// way would not match.
const std::unordered_set<std::string>& abbreviations() {
    static const std::unordered_set<std::string> set = {
        "dr",  "mr",   "mrs",  "ms",   "prof", "sr",     "jr",   "st",  "vs",  "etc", "inc", "ltd",
        "co",  "corp", "dept", "univ", "govt", "approx", "avg",  "est", "gen", "gov", "hon", "sgt",
        "cpl", "pvt",  "capt", "lt",   "col",  "maj",    "cmdr", "adm", "rev", "sen", "rep"};
    return set;
}

// Line breaks are left in place here; trimWhitespaceAndNewlines removes those too.
std::string trimWhitespace(std::string_view text) {
    return platform::text::trimmed(text, platform::text::isSpaceSeparatorOrTab);
}

/// Spaces, the tab and the line-break characters.
bool isWhitespaceOrLineBreak(char32_t c) {
    return platform::text::isSpaceSeparatorOrTab(c) || platform::text::isNewline(c);
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    return platform::text::trimmed(text, isWhitespaceOrLineBreak);
}

// Judges a grapheme cluster by its first code point; an empty string is no number.
bool isNumber(const std::string& character) {
    return !character.empty() && platform::text::hasNumericType(firstCodePoint(character));
}

/// A text that holds white space other than plain spaces with each run of white space as one
/// space, as it is spoken (normalizeText): the tokenizer marks word boundaries only at spaces and
/// drops what its vocabulary lacks, so a tab or a line break between words would count as nothing.
std::string spokenSpacing(const std::string& text) {
    const std::vector<char32_t> scalars = platform::text::codePoints(text);
    // Plain spaces alone leave the text as it is, double spaces included. Once another kind of
    // white space occurs, all runs shrink: "a \t b" becomes "a b".
    if (std::none_of(scalars.begin(), scalars.end(),
                     [](char32_t c) { return c != U' ' && platform::text::isWhitespace(c); })) {
        return text;
    }
    std::string spaced;
    bool inRun = false;
    for (char32_t scalar : scalars) {
        const bool space = platform::text::isWhitespace(scalar);
        if (!space) platform::text::appendCodePoint(spaced, scalar);
        if (space && !inRun) spaced.push_back(' ');
        inRun = space;
    }
    return spaced;
}

// The empty text counts as 0 without a call to the tokenizer.
int64_t tokenCount(const std::string& text, const SentencePieceTokenizer& tokenizer) {
    return text.empty() ? 0 : static_cast<int64_t>(tokenizer.encode(spokenSpacing(text)).size());
}

/// Greedy packing: pieces joined with " " while the joined text stays within the limit.
class Packer {
public:
    // The tokenizer is held by reference and must outlive the packer.
    Packer(const SentencePieceTokenizer& tokenizer, int64_t maxTokens) : tokenizer_(tokenizer), maxTokens_(maxTokens) {}

    /// False (and nothing changed) when the piece does not fit onto the current text.
    bool tryAppend(const std::string& piece) {
        // The joined text is encoded anew on each call, since the count of a joined text need not
        // be the sum of its parts' counts.
        std::string candidate = current_.empty() ? piece : current_ + " " + piece;
        // The limit also holds for the first piece, so a piece too long alone is refused even by
        // an empty packer, and the caller has to use start for it.
        if (tokenCount(candidate, tokenizer_) > maxTokens_) return false;
        current_ = std::move(candidate);
        return true;
    }
    // Adds nothing when no text is held, so callers can close without asking first. The clear is
    // needed because a moved-from string has no specified content.
    void close(std::vector<std::string>& out) {
        if (!current_.empty()) out.push_back(std::move(current_));
        current_.clear();
    }
    // Takes the piece without measuring it and overwrites the current text, so close must come
    // first or that text is lost. This is how a single word over the limit still gets through.
    void start(const std::string& piece) { current_ = piece; }

private:
    const SentencePieceTokenizer& tokenizer_;
    int64_t maxTokens_;
    std::string current_;
};

// Blank pieces are dropped, and the buffer is emptied either way so that the next piece starts
// fresh.
void endPiece(std::string& buffer, std::vector<std::string>& out) {
    std::string piece = trimWhitespace(buffer);
    if (!piece.empty()) out.push_back(std::move(piece));
    buffer.clear();
}

// Each end mark stays with the sentence before it: "Hi! Bye" gives "Hi!" and "Bye". A dot needs
// more care than the other marks, as it may belong to an abbreviation, an initial or a number.
std::vector<std::string> splitSentences(std::string_view text) {
    const std::vector<std::string> characters = platform::text::graphemeClusters(text);
    std::vector<std::string> sentences;
    std::string buffer;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string& character = characters[i];
        buffer += character;
        if (character == "!" || character == "?") {
            endPiece(buffer, sentences);
        } else if (character == ".") {
            // The buffer has just received the dot, so the trimmed text ends in it and is not
            // empty, which pop_back requires.
            std::string rest = trimWhitespace(buffer);
            rest.pop_back();  // the dot
            const std::vector<std::string> parts = words(rest);
            const std::string lastWord = parts.empty() ? rest : parts.back();
            const bool abbreviation = abbreviations().contains(platform::text::lowercased(lastWord));
            // One capital letter before the dot is read as an initial, so "J. Smith" stays
            // together.
            const bool initial = platform::text::characterCount(lastWord) == 1 &&
                                 platform::text::isUppercaseLetter(firstCodePoint(lastWord));
            // Only the character right after the dot counts: "3.14" is kept whole, while in "Take
            // 3. 14 left" a space follows and the sentence ends.
            const bool decimalPoint = i + 1 < characters.size() && isNumber(characters[i + 1]);
            if (!abbreviation && !initial && !decimalPoint) endPiece(buffer, sentences);
        }
    }
    // Text after the last end mark is a sentence too.
    endPiece(buffer, sentences);
    return sentences;
}

std::vector<std::string> splitAtClauseBoundaries(std::string_view text) {
    const std::vector<std::string> characters = platform::text::graphemeClusters(text);
    std::vector<std::string> clauses;
    std::string buffer;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string& character = characters[i];
        buffer += character;
        if (character == ";" || character == ":") {
            endPiece(buffer, clauses);
        } else if (character == ",") {
            // A comma splits unless digits touch it on both sides: "1,000" stays whole, but "in
            // 2024, 30 people" is cut after the comma because a space follows.
            const bool thousands =
                i > 0 && i + 1 < characters.size() && isNumber(characters[i - 1]) && isNumber(characters[i + 1]);
            if (!thousands) endPiece(buffer, clauses);
        }
    }
    endPiece(buffer, clauses);
    return clauses;
}

// Words are joined again with single spaces, whatever stood between them. A text with fewer than
// two words comes back unchanged, even over the limit.
std::vector<std::string> splitAtWordBoundaries(const std::string& text, const SentencePieceTokenizer& tokenizer,
                                               int64_t maxTokens) {
    const std::vector<std::string> parts = words(text);
    if (parts.size() < 2) return {text};
    std::vector<std::string> pieces;
    Packer packer(tokenizer, maxTokens);
    for (const std::string& word : parts) {
        if (!packer.tryAppend(word)) {
            packer.close(pieces);
            packer.start(word);
        }
    }
    packer.close(pieces);
    return pieces;
}

// Packs clauses up to the limit and goes down to words only for a clause too long alone. With a
// limit of 50 and clauses of 20, 25, 60 and 10 tokens, and supposing counts add up when joined,
// the first two form one piece, the third is cut at words, and the fourth starts a new piece.
std::vector<std::string> splitOversizedSentence(const std::string& sentence, const SentencePieceTokenizer& tokenizer,
                                                int64_t maxTokens) {
    std::vector<std::string> pieces;
    Packer packer(tokenizer, maxTokens);
    for (const std::string& clause : splitAtClauseBoundaries(sentence)) {
        if (packer.tryAppend(clause)) continue;
        // The text packed so far must go out before the pieces of this clause, or the spoken order
        // would change.
        packer.close(pieces);
        if (tokenCount(clause, tokenizer) > maxTokens) {
            for (std::string& piece : splitAtWordBoundaries(clause, tokenizer, maxTokens))
                pieces.push_back(std::move(piece));
        } else {
            packer.start(clause);
        }
    }
    packer.close(pieces);
    // No clause is left when the sentence is blank; it is then returned as given, so the result
    // has at least one entry.
    if (pieces.empty()) return {sentence};
    return pieces;
}

}  // namespace

std::vector<std::string> words(std::string_view text) {
    // A line break, a tab, a no-break or an em space separates words as a space does, as the
    // sentence rules read white space.
    return platform::text::split(text, isWhitespaceOrLineBreak);
}

std::vector<std::string> chunkText(std::string_view text, const SentencePieceTokenizer& tokenizer, int64_t maxTokens) {
    const std::string trimmed = trimWhitespaceAndNewlines(text);
    // An empty text has 0 tokens and so yields one empty chunk, not an empty list.
    if (tokenCount(trimmed, tokenizer) <= maxTokens) return {trimmed};
    std::vector<std::string> pieces;
    for (const std::string& sentence : splitSentences(trimmed)) {
        if (tokenCount(sentence, tokenizer) <= maxTokens) {
            pieces.push_back(sentence);
        } else {
            for (std::string& piece : splitOversizedSentence(sentence, tokenizer, maxTokens)) {
                pieces.push_back(std::move(piece));
            }
        }
    }
    std::vector<std::string> chunks;
    // This second packing works across sentences: with a limit of 50, three sentences of 20 tokens
    // give one chunk of the first two and one of the third, if joining adds no more than ten
    // tokens.
    Packer packer(tokenizer, maxTokens);
    for (const std::string& piece : pieces) {
        if (!packer.tryAppend(piece)) {
            packer.close(chunks);
            packer.start(piece);
        }
    }
    packer.close(chunks);
    if (chunks.empty()) return {trimmed};
    return chunks;
}

std::pair<std::string, int64_t> normalizeText(std::string_view text) {
    const std::string trimmed = trimWhitespaceAndNewlines(text);
    // Runs of white space, line breaks included, become one space.
    std::string collapsed;
    bool inRun = false;
    for (char32_t scalar : platform::text::codePoints(trimmed)) {
        if (platform::text::isWhitespace(scalar)) {
            if (!inRun) collapsed.push_back(' ');
            inRun = true;
        } else {
            platform::text::appendCodePoint(collapsed, scalar);
            inRun = false;
        }
    }
    // Trailing separators go before the end mark is added, so "Hello," becomes "Hello." and not
    // "Hello,.". The trim after the loop removes a space that stood before them.
    while (!collapsed.empty() && (collapsed.back() == ',' || collapsed.back() == ';' || collapsed.back() == ':')) {
        collapsed.pop_back();
    }
    std::string result = trimWhitespace(collapsed);
    const std::string first = platform::text::firstCharacter(result);
    if (!first.empty() && platform::text::isAlphabetic(firstCodePoint(first))) {
        // The rest is cut at the byte length of the original first character, so a multi-byte
        // letter such as "é" is replaced whole.
        result = platform::text::uppercased(first) + result.substr(first.size());
    }
    // A text with nothing left gets no dot, as there is nothing to end.
    if (!result.empty() && result.back() != '.' && result.back() != '!' && result.back() != '?') result += ".";
    // "Hello there." has two words, under the threshold, so it gets eight leading spaces and the
    // larger number of frames after the end of speech.
    if (static_cast<int64_t>(words(result).size()) < PocketTtsConstants::shortTextWordThreshold) {
        return {std::string(8, ' ') + result, PocketTtsConstants::shortTextPadFrames};
    }
    return {result, PocketTtsConstants::longTextExtraFrames};
}

int64_t estimateMaxFrames(std::string_view text) {
    // At 80 ms a frame, 12.5 frames are one second, so the budget is a second per word plus two.
    // Three words give 62.5, cut to 62; an empty text still gets 25.
    const double frames = (static_cast<double>(words(text).size()) + 2.0) * 12.5;
    return static_cast<int64_t>(frames);
}

}  // namespace brenvo::PocketTtsSynthesizer
