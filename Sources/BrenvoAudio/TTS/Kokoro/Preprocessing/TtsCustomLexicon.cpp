/*
 * Turns word=phonemes text into three lookup tables and answers pronunciation queries from them.
 * Text runs from load through parse into a plain map, and the constructor derives the lower-case
 * and normalised tables from that map's composed keys. phonemes() folds its query with the same
 * helpers the constructor uses for the keys, so a change to the folding must reach both sides.
 * merged() goes through the constructor as well, which keeps the derived tables in step with the
 * combined entries.
 */
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/TtsCustomLexicon.h"

#include "BrenvoAudio/TTS/TTSError.h"
#include "Platform/Core/FileError.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"

#include <fstream>
#include <sstream>

namespace brenvo {

namespace pt = platform::text;

namespace {

// Compares a whole grapheme cluster, so an apostrophe that carries a combining mark does not
// match.
bool isLexiconApostrophe(std::string_view c) {
    return c == "'" || c == "\u2019" || c == "\u02BC" || c == "\u201B" || c == "\u2035" || c == "\u2032";
}

// Composition gives "e" plus a combining acute and the single "é" the same bytes, so both
// spellings reach one map key.
std::string nfc(std::string_view s) {
    return pt::normalized(s, pt::NormalizationForm::nfc);
}

// Lower-cases, folds apostrophe variants to "'" and drops what is not a letter, mark, decimal
// digit or apostrophe: "Rock’n-Roll!" becomes "rock'nroll". A word of punctuation alone gives an
// empty string, which both callers treat as having no key.
std::string normalizeForLookup(std::string_view word) {
    std::string out;
    for (const std::string& c : pt::graphemeClusters(pt::lowercased(word))) {
        if (isLexiconApostrophe(c)) {
            out += '\'';
            continue;
        }
        // The plain apostrophe is tested again because a cluster of "'" and a combining mark fails
        // the whole-cluster test above.
        for (char32_t s : pt::codePoints(c))
            if (pt::isLetterOrMark(s) || pt::isDecimalDigit(s) || s == U'\'') pt::appendCodePoint(out, s);
    }
    return out;
}

// White space is held back as a flag and written just before the next token, so "a  b" gives "a",
// " ", "b" and no space token can lead or trail.
std::vector<std::string> parsePhonemes(std::string_view text) {
    const std::string trimmed = pt::trimmed(text, pt::isSpaceSeparatorOrTab);
    std::vector<std::string> tokens;
    bool pendingSpace = false;
    for (const std::string& c : pt::graphemeClusters(trimmed)) {
        if (pt::isWhitespace(pt::firstCodePoint(c))) {
            pendingSpace = !tokens.empty();
            continue;
        }
        if (pendingSpace) tokens.emplace_back(" ");
        pendingSpace = false;
        tokens.push_back(c);
    }
    return tokens;
}

// The pointer refers to a value inside the constructor's entries_, which must stay unchanged while
// the groups are in use.
struct Candidate {
    std::string key;
    const std::vector<std::string>* phonemes;
    // True when the word as written already equals the folded key it is grouped under.
    bool isCanonical;
};

// Picks one entry when several words fold to one key, without depending on the hash map's order. A
// word already in folded form wins: "polish" beats "Polish" for the key "polish". With only "NASA"
// and "Nasa" present, "NASA" wins, as "A" sorts before "a".
std::vector<std::string> selectPreferredPhonemes(const std::vector<Candidate>& group) {
    const Candidate* best = nullptr;
    bool anyCanonical = false;
    for (const Candidate& c : group) anyCanonical = anyCanonical || c.isCanonical;
    for (const Candidate& c : group) {
        if (anyCanonical && !c.isCanonical) continue;
        // Smallest word by scalar values; keys are already composed, and UTF-8 byte order is scalar order.
        if (!best || c.key < best->key) best = &c;
    }
    return best ? *best->phonemes : std::vector<std::string>{};
}

}  // namespace

TtsCustomLexicon::TtsCustomLexicon(const Map& entries) {
    // Composing comes first because the loop below groups the keys of entries_, not the raw input.
    for (const auto& [word, tokens] : entries) entries_[nfc(word)] = tokens;
    std::unordered_map<std::string, std::vector<Candidate>> lowerGroups;
    std::unordered_map<std::string, std::vector<Candidate>> normalizedGroups;
    for (const auto& [word, tokens] : entries_) {
        const std::string lower = nfc(pt::lowercased(word));
        lowerGroups[lower].push_back({word, &tokens, word == lower});
        const std::string normalized = nfc(normalizeForLookup(word));
        // Without this test, words such as "!!!" and "?" would all share the empty key.
        if (!normalized.empty()) normalizedGroups[normalized].push_back({word, &tokens, word == normalized});
    }
    for (const auto& [key, group] : lowerGroups) lowercaseEntries_[key] = selectPreferredPhonemes(group);
    for (const auto& [key, group] : normalizedGroups) normalizedEntries_[key] = selectPreferredPhonemes(group);
}

const TtsCustomLexicon& TtsCustomLexicon::empty() {
    static const TtsCustomLexicon lexicon;
    return lexicon;
}

TtsCustomLexicon TtsCustomLexicon::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw platform::FileError(platform::FileError::Code::fileNoSuchFile, file,
                                  "The file \"" + file.filename().string() + "\" couldn't be opened.");
    // An empty file sets the fail bit on contents, not on in, so it passes the check below and
    // gives an empty lexicon.
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad())
        throw platform::FileError(platform::FileError::Code::fileReadCorruptFile, file,
                                  "The file \"" + file.filename().string() + "\" couldn't be read.");
    const std::string text = contents.str();
    if (!pt::isValidUtf8(text))
        throw platform::FileError(
            platform::FileError::Code::fileReadCorruptFile, file,
            "The file \"" + file.filename().string() + "\" couldn't be opened because the text encoding isn't UTF-8.");
    return parse(text);
}

TtsCustomLexicon TtsCustomLexicon::parse(std::string_view text) {
    Map collected;
    // Lines end at any newline character; a CR LF pair ends one line, so the numbers in error
    // messages match what an editor shows.
    std::vector<std::string> lines(1);
    // The list starts with one empty line, so text without a newline is still one line; a final
    // newline adds an empty line that is skipped below.
    const std::vector<char32_t> scalars = pt::codePoints(text);
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        if (pt::isNewline(c)) {
            if (c == U'\r' && i + 1 < scalars.size() && scalars[i + 1] == U'\n') ++i;
            lines.emplace_back();
        } else {
            pt::appendCodePoint(lines.back(), c);
        }
    }
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string lineNumber = std::to_string(n + 1);
        const std::string line = pt::trimmed(lines[n], pt::isSpaceSeparatorOrTab);
        // The line is trimmed already, so an indented "#" also starts a comment. A "#" further
        // along stays part of the entry.
        if (line.empty() || line[0] == '#') continue;
        // The first "=" splits the line: "a=b=c" gives the word "a" and the phonemes "b=c".
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            throw TTSError::processingFailed("Invalid lexicon format at line " + lineNumber +
                                             ": missing '=' separator");
        const std::string word = pt::trimmed(std::string_view(line).substr(0, equals), pt::isSpaceSeparatorOrTab);
        const std::string phonemes = pt::trimmed(std::string_view(line).substr(equals + 1), pt::isSpaceSeparatorOrTab);
        if (word.empty())
            throw TTSError::processingFailed("Invalid lexicon format at line " + lineNumber + ": empty word");
        if (phonemes.empty())
            throw TTSError::processingFailed("Invalid lexicon format at line " + lineNumber + ": empty phonemes for '" +
                                             word + "'");
        // A later line for the same word replaces the earlier one.
        collected[word] = parsePhonemes(phonemes);
    }
    return TtsCustomLexicon(collected);
}

// An entry "Dr." answers the query "DR" only in the last step: "dr" is not the lower-case key
// "dr.", but both normalise to "dr".
std::optional<std::vector<std::string>> TtsCustomLexicon::phonemes(std::string_view word) const {
    if (entries_.empty()) return std::nullopt;
    if (auto it = entries_.find(nfc(word)); it != entries_.end()) return it->second;
    if (auto it = lowercaseEntries_.find(nfc(pt::lowercased(word))); it != lowercaseEntries_.end()) return it->second;
    const std::string normalized = nfc(normalizeForLookup(word));
    if (!normalized.empty())
        if (auto it = normalizedEntries_.find(normalized); it != normalizedEntries_.end()) return it->second;
    return std::nullopt;
}

TtsCustomLexicon TtsCustomLexicon::merged(const TtsCustomLexicon& other) const {
    Map combined = entries_;
    // Both maps hold composed keys, so an override hits its entry however either source spelled
    // the word.
    for (const auto& [word, tokens] : other.entries_) combined[word] = tokens;
    return TtsCustomLexicon(combined);
}

}  // namespace brenvo
