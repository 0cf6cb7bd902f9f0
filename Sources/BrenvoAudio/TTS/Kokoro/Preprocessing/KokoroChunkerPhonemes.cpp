// Pronunciation of one word: lexicons, suffix rules, grapheme-to-phoneme models, number words, letters.
#include "BrenvoAudio/TTS/G2P/G2PModel.h"
#include "BrenvoAudio/TTS/G2P/MultilingualG2PModel.h"
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/KokoroChunker.h"
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/PhonemeMapper.h"
#include "BrenvoAudio/TTS/TtsPhoneticOverride.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"

#include <algorithm>

namespace brenvo {

namespace pt = platform::text;
using Tokens = std::vector<std::string>;

namespace {

// Last-resort names of single letters, keyed in lower case to match normalised words. Callers
// still filter these tokens against the allowed set.
const std::unordered_map<std::string, Tokens>& letterPronunciations() {
    static const std::unordered_map<std::string, Tokens> table = {
        {"a", {"e", "\u026A"}},
        {"b", {"b", "i"}},
        {"c", {"s", "i"}},
        {"d", {"d", "i"}},
        {"e", {"i"}},
        {"f", {"\u025B", "f"}},
        {"g", {"\u02A4", "i"}},
        {"h", {"e", "\u026A", "\u02A7"}},
        {"i", {"a", "\u026A"}},
        {"j", {"\u02A4", "e"}},
        {"k", {"k", "e"}},
        {"l", {"\u025B", "l"}},
        {"m", {"\u025B", "m"}},
        {"n", {"\u025B", "n"}},
        {"o", {"o"}},
        {"p", {"p", "i"}},
        {"q", {"k", "j", "u"}},
        {"r", {"\u0251", "r"}},
        {"s", {"\u025B", "s"}},
        {"t", {"t", "i"}},
        {"u", {"j", "u"}},
        {"v", {"v", "i"}},
        {"w", {"d", "\u028C", "b", "\u0259l", "j", "u"}},
        {"x", {"\u025B", "k", "s"}},
        {"y", {"w", "a", "\u026A"}},
        {"z", {"z", "i"}},
    };
    return table;
}

// Characters after which -ed and -ing turn a final "t" into the flap "ɾ".
bool isUsTau(std::string_view c) {
    // Built once, on first use, and split into clusters so that each entry compares as a whole
    // character.
    static const std::vector<std::string> set = [] {
        std::vector<std::string> out;
        for (const std::string& c : pt::graphemeClusters("AIOWYiu\u00E6\u0251\u0259\u025B\u026A\u0279\u028A\u028C"))
            out.push_back(c);
        return out;
    }();
    return std::find(set.begin(), set.end(), c) != set.end();
}

Tokens filterAllowedPhonemes(const Tokens& tokens, const KokoroChunker::Allowed& allowed) {
    Tokens out;
    out.reserve(tokens.size());
    for (const std::string& t : tokens)
        if (allowed.count(t)) out.push_back(t);
    return out;
}

// The pointer refers into the lexicon itself, so it is valid only while that map lives and the
// entry is not removed.
const Tokens* find(const KokoroChunker::Lexicon& lexicon, const std::string& key) {
    auto it = lexicon.find(key);
    return it == lexicon.end() ? nullptr : &it->second;
}

/// The first character (as text) of a token.
std::string firstCharacter(const std::string& token) {
    if (token.empty()) return {};
    // A byte below 0x80 is a complete ASCII character, so UTF-8 decoding is needed only for the
    // rest.
    if (static_cast<unsigned char>(token[0]) < 0x80) return token.substr(0, 1);
    std::string out;
    pt::appendCodePoint(out, pt::firstCodePoint(token));
    return out;
}

bool endsWith(const std::string& s, std::string_view suffix) {
    // The length test comes first because the subtraction would wrap around for a string shorter
    // than the suffix.
    return s.size() >= suffix.size() && std::string_view(s).substr(s.size() - suffix.size()) == suffix;
}

/// Characters of a normalised word (ASCII is the common case).
std::vector<std::string> characters(const std::string& word) {
    return pt::graphemeClusters(word);
}

// Counts characters rather than bytes, so a multi-byte letter is removed whole. Writing the test
// as i + n avoids unsigned underflow; if n reaches the length, the result is empty.
std::string dropLast(const std::vector<std::string>& chars, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i + n < chars.size(); ++i) out += chars[i];
    return out;
}

/// The stem's entry filtered and given its suffix, or nothing when the stem is absent or empty after filtering.
std::optional<Tokens> useStem(const Tokens* entry, const KokoroChunker::Allowed& allowed, Tokens (*suffix)(Tokens)) {
    // The entry is dereferenced directly, so callers pass only the result of a successful find.
    // Filtering comes before the suffix because the suffix rules look at the last sound that will
    // really be spoken.
    Tokens filtered = filterAllowedPhonemes(*entry, allowed);
    if (filtered.empty()) return std::nullopt;
    return suffix(std::move(filtered));
}

std::optional<Tokens> g2pTokens(const std::string& word, KokoroChunker::Language language,
                                const KokoroChunker::Allowed& allowed) {
    // Without a language the default model is used and its tokens are only filtered. With one, the
    // multilingual model's output goes through mapIPA, which can also replace symbols outside the
    // vocabulary.
    if (!language) {
        auto result = G2PModel::shared().phonemize(word);
        if (!result) return std::nullopt;
        Tokens filtered = filterAllowedPhonemes(*result, allowed);
        if (filtered.empty()) return std::nullopt;
        return filtered;
    }
    auto result = MultilingualG2PModel::shared().phonemize(word, *language);
    if (!result) return std::nullopt;
    Tokens mapped = PhonemeMapper::mapIPA(*result, allowed);
    if (mapped.empty()) return std::nullopt;
    return mapped;
}

}  // namespace

// Produces the lookup key: lower case, with only letters, marks, decimal digits and apostrophes
// kept. "Don't" becomes "don't", while a word made only of other symbols becomes empty, which
// callers treat as nothing to say.
std::string KokoroChunker::normalize(std::string_view word) {
    const std::string lower = pt::lowercased(word);
    std::string out;
    out.reserve(lower.size());
    bool ascii = std::all_of(lower.begin(), lower.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        for (char c : lower)
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'') out += c;
        return out;
    }
    for (char32_t c : pt::codePoints(lower))
        if (pt::isLetterOrMark(c) || pt::isDecimalDigit(c) || c == U'\'') pt::appendCodePoint(out, c);
    return out;
}

// Chooses the ending from the last sound, not the spelling: "s" after p, t, k, f or θ, "ᵻz" after
// a sibilant, and "z" otherwise. A stem ending in t gains "s", one ending in ʃ gains "ᵻz", and one
// ending in g gains "z".
Tokens KokoroChunker::appendSSuffix(Tokens stem) {
    if (stem.empty() || stem.back().empty()) return stem;
    const std::string c = firstCharacter(stem.back());
    if (c == "p" || c == "t" || c == "k" || c == "f" || c == "\u03B8") {
        stem.emplace_back("s");
    } else if (c == "s" || c == "z" || c == "\u0283" || c == "\u0292" || c == "\u02A7" || c == "\u02A4") {
        stem.emplace_back("\u1D7B");
        stem.emplace_back("z");
    } else {
        stem.emplace_back("z");
    }
    return stem;
}

// Adds "t" after the listed voiceless sounds, "ᵻd" after d or t, and "d" elsewhere. The order of
// the branches matters: the flap case must be tested before the plain t case, which would
// otherwise catch it.
Tokens KokoroChunker::appendEdSuffix(Tokens stem) {
    if (stem.empty() || stem.back().empty()) return stem;
    const std::string c = firstCharacter(stem.back());
    if (c == "p" || c == "k" || c == "f" || c == "\u03B8" || c == "\u0283" || c == "s" || c == "\u02A7") {
        stem.emplace_back("t");
    } else if (c == "d") {
        stem.emplace_back("\u1D7B");
        stem.emplace_back("d");
    } else if (c == "t" && stem.size() >= 2 && isUsTau(firstCharacter(stem[stem.size() - 2]))) {
        // The final t is replaced, not kept: w, A, t becomes w, A, ɾ, ᵻ, d. When n comes before
        // the t, the next branch keeps it and gives n, t, ᵻ, d.
        stem.pop_back();
        stem.insert(stem.end(), {"\u027E", "\u1D7B", "d"});
    } else if (c == "t") {
        stem.emplace_back("\u1D7B");
        stem.emplace_back("d");
    } else {
        stem.emplace_back("d");
    }
    return stem;
}

// Adds "ɪŋ", turning a final t into the flap under the same condition as appendEdSuffix. A lone t
// has no sound before it and is therefore kept.
Tokens KokoroChunker::appendIngSuffix(Tokens stem) {
    if (stem.empty() || stem.back().empty()) return stem;
    const std::string c = firstCharacter(stem.back());
    if (c == "t" && stem.size() >= 2 && isUsTau(firstCharacter(stem[stem.size() - 2]))) {
        stem.pop_back();
        stem.insert(stem.end(), {"\u027E", "\u026A", "\u014B"});
    } else {
        stem.insert(stem.end(), {"\u026A", "\u014B"});
    }
    return stem;
}

// Tries to undo -s, then 's or -es, then -ies, and takes the first stem found in the lexicon. If
// that stem has no allowed tokens, the result is empty and the later spellings are not tried.
std::optional<Tokens> KokoroChunker::stemS(const std::string& word, const Lexicon& lexicon, const Allowed& allowed) {
    const auto chars = characters(word);
    if (chars.size() < 3 || chars.back() != "s") return std::nullopt;
    // Words in -ss, such as "class", are not read as a stem plus s.
    if (!endsWith(word, "ss"))
        if (const Tokens* e = find(lexicon, dropLast(chars, 1))) return useStem(e, allowed, appendSSuffix);
    // "boxes" reaches "box" here when "boxe" has no entry. Words in -ies are held back for the
    // next rule, which turns "cities" into "city".
    if (endsWith(word, "'s") || (chars.size() >= 5 && endsWith(word, "es") && !endsWith(word, "ies")))
        if (const Tokens* e = find(lexicon, dropLast(chars, 2))) return useStem(e, allowed, appendSSuffix);
    if (chars.size() >= 5 && endsWith(word, "ies"))
        if (const Tokens* e = find(lexicon, dropLast(chars, 3) + "y")) return useStem(e, allowed, appendSSuffix);
    return std::nullopt;
}

std::optional<Tokens> KokoroChunker::stemEd(const std::string& word, const Lexicon& lexicon, const Allowed& allowed) {
    const auto chars = characters(word);
    if (chars.size() < 5 || !endsWith(word, "ed")) return std::nullopt;
    // Dropping only the d comes first, for stems that end in e: "baked" gives "bake". "walked"
    // gives "walke", and if that has no entry, the later step tries "walk".
    if (const Tokens* e = find(lexicon, dropLast(chars, 1))) return useStem(e, allowed, appendEdSuffix);
    // For a word in -eed only the stem ending in "ee" is accepted, so "freed" can give "free" but
    // never "fre".
    if (endsWith(word, "eed")) return std::nullopt;
    if (const Tokens* e = find(lexicon, dropLast(chars, 2))) return useStem(e, allowed, appendEdSuffix);
    return std::nullopt;
}

// Tries the bare stem, then the stem with e restored, then the stem with its final doubled
// consonant undone: "walking" gives "walk", "making" gives "make", "running" gives "run".
std::optional<Tokens> KokoroChunker::stemIng(const std::string& word, const Lexicon& lexicon, const Allowed& allowed) {
    const auto chars = characters(word);
    if (chars.size() < 5 || !endsWith(word, "ing")) return std::nullopt;
    const std::string stem = dropLast(chars, 3);
    // A five-letter word would leave a stem of two letters, so it may match only with the e added
    // back.
    if (chars.size() >= 6)
        if (const Tokens* e = find(lexicon, stem)) return useStem(e, allowed, appendIngSuffix);
    if (const Tokens* e = find(lexicon, stem + "e")) return useStem(e, allowed, appendIngSuffix);
    if (chars.size() < 6) return std::nullopt;
    const std::vector<std::string> stemChars(chars.begin(), chars.end() - 3);
    if (stemChars.size() < 2) return std::nullopt;
    const std::string& last = stemChars.back();
    const std::string& before = stemChars[stemChars.size() - 2];
    static constexpr std::string_view doubled = "bcdgklmnprstvxz";
    // The size test ensures that last[0] is a whole character and not the first byte of a longer
    // one.
    const bool isDoubled = last == before && last.size() == 1 && doubled.find(last[0]) != std::string_view::npos;
    // Covers a k added after c: "picnicking" leaves "picnick", and dropping the k gives "picnic".
    const bool isCk = last == "k" && before == "c";
    if (!isDoubled && !isCk) return std::nullopt;
    if (const Tokens* e = find(lexicon, dropLast(stemChars, 1))) return useStem(e, allowed, appendIngSuffix);
    return std::nullopt;
}

// Turns a word made entirely of digits into lower-case number words, split at spaces and hyphens.
// If the number is spelled "twenty-one", the parts are "twenty" and "one". Mixed words such as
// "4th" are rejected.
std::optional<Tokens> KokoroChunker::spelledOutTokens(const std::string& word) {
    if (word.empty()) return std::nullopt;
    for (char32_t c : pt::codePoints(word))
        if (!pt::isDecimalDigit(c)) return std::nullopt;
    // A digit string that cannot be parsed as an integer ends here with no result, leaving the
    // caller to its remaining fallback.
    auto value = TtsText::parseInteger(word, false);
    if (!value) return std::nullopt;
    auto spelled = TtsText::spellOut(*value);
    if (!spelled) return std::nullopt;
    Tokens parts;
    std::string current;
    for (char32_t c : pt::codePoints(pt::lowercased(*spelled))) {
        if (pt::isWhitespace(c) || c == U'-') {
            if (!current.empty()) parts.push_back(std::move(current));
            // Clearing after the move puts the string in a known empty state, so repeated
            // separators add no empty parts.
            current.clear();
        } else {
            pt::appendCodePoint(current, c);
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    if (parts.empty()) return std::nullopt;
    return parts;
}

// Tries the override's tokens as they are, then mapped from IPA, then its scalar tokens mapped. A
// stage that keeps at least one token wins, even if others were dropped. An empty result tells
// buildChunks to fall back to the lexicons.
Tokens KokoroChunker::resolveOverride(const TtsPhoneticOverride& override, const Allowed& allowed) {
    Tokens filtered = filterAllowedPhonemes(override.tokens, allowed);
    if (!filtered.empty()) return filtered;
    Tokens mapped = PhonemeMapper::mapIPA(override.tokens, allowed);
    if (!mapped.empty()) return mapped;
    if (!override.scalarTokens.empty()) return PhonemeMapper::mapIPA(override.scalarTokens, allowed);
    return {};
}

// Tries sources in a fixed order: lexicons, suffix rules, grapheme-to-phoneme model, number words,
// letter names. On failure the normalised word is added to missing, and the caller gets no value
// rather than an empty list.
std::optional<Tokens> KokoroChunker::resolvePhonemes(std::string_view word, const std::string& normalized,
                                                     const Lexicon& lexicon, const Lexicon& caseSensitiveLexicon,
                                                     const Allowed& allowed, std::set<std::string>& missing,
                                                     Language multilingualLanguage) {
    auto markMissing = [&]() -> std::optional<Tokens> {
        missing.insert(normalized);
        return std::nullopt;
    };
    const Tokens* entry = nullptr;
    if (!caseSensitiveLexicon.empty()) {
        // The exact spelling goes first, so an entry for "US" can win over the one for "us" in the
        // general lexicon.
        entry = find(caseSensitiveLexicon, std::string(word));
        if (!entry) entry = find(caseSensitiveLexicon, normalized);
    }
    if (!entry) entry = find(lexicon, normalized);
    if (entry) {
        Tokens filtered = filterAllowedPhonemes(*entry, allowed);
        // A lexicon entry is final: if none of its tokens are allowed, the word is missing and the
        // later sources are not consulted.
        if (filtered.empty()) return markMissing();
        return filtered;
    }

    // The suffix rules search only the general lexicon, and they run before the model so that
    // known stems keep their listed pronunciation.
    std::optional<Tokens> result = stemS(normalized, lexicon, allowed);
    if (!result) result = stemEd(normalized, lexicon, allowed);
    if (!result) result = stemIng(normalized, lexicon, allowed);
    if (!result) result = g2pTokens(normalized, multilingualLanguage, allowed);
    if (!result) {
        if (auto numberWords = spelledOutTokens(normalized)) {
            Tokens spoken;
            bool complete = true;
            for (std::size_t i = 0; i < numberWords->size() && complete; ++i) {
                const std::string& numberWord = (*numberWords)[i];
                std::optional<Tokens> pronunciation;
                if (const Tokens* e = find(lexicon, numberWord)) {
                    Tokens filtered = filterAllowedPhonemes(*e, allowed);
                    // A listed number word with no allowed tokens gets no second try from the
                    // model, because that is attempted only for words without an entry.
                    if (!filtered.empty()) pronunciation = std::move(filtered);
                } else {
                    pronunciation = g2pTokens(numberWord, multilingualLanguage, allowed);
                    if (!pronunciation) {
                        auto it = letterPronunciations().find(numberWord);
                        if (it != letterPronunciations().end()) {
                            Tokens filtered = filterAllowedPhonemes(it->second, allowed);
                            if (!filtered.empty()) pronunciation = std::move(filtered);
                        }
                    }
                }
                if (!pronunciation) {
                    // One unpronounceable part rejects the whole number, so a number is never
                    // spoken with a piece left out.
                    complete = false;
                    break;
                }
                if (i > 0) spoken.emplace_back(" ");
                spoken.insert(spoken.end(), pronunciation->begin(), pronunciation->end());
            }
            if (complete) result = std::move(spoken);
        }
    }
    if (!result) {
        auto it = letterPronunciations().find(normalized);
        if (it != letterPronunciations().end()) {
            Tokens filtered = filterAllowedPhonemes(it->second, allowed);
            if (!filtered.empty()) result = std::move(filtered);
        }
    }
    if (!result) return markMissing();
    // Suffix tokens, letter names and the spaces between number words have not all been checked
    // yet, so the result is filtered once more. Those spaces survive only if the allowed set
    // contains " ".
    Tokens filtered = filterAllowedPhonemes(*result, allowed);
    if (filtered.empty()) return markMissing();
    return filtered;
}

}  // namespace brenvo
