#pragma once
// Cuts normalised synthesis text into chunks of phoneme tokens that fit the Kokoro model's token
// budget: sentences (merged while short), clauses for over-long sentences, then word and
// punctuation atoms packed greedily. Pronunciations come from phonetic overrides, the custom
// lexicon, the two lexicon maps, -s/-ed/-ing stemming, a grapheme-to-phoneme model, number words
// and the letter table; only tokens of the `allowed` set are emitted.
//
//   auto chunks = brenvo::KokoroChunker::chunk(text, lexicon, caseSensitive, custom, 124, false, allowed,
//                                              overrides, std::nullopt);
//
// Capacity = max(targetTokens - 2 (3 with a language token) - 12, 1); short sentences merge up to
// min(capacity, 242). Words nobody can pronounce are left out (logged once per segment).
// Errors of the grapheme-to-phoneme models propagate.
// Thread-safety: static functions without shared mutable state; any thread, concurrently.
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/TTS/G2P/MultilingualG2PLanguage.h"
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/TextChunk.h"
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/TtsCustomLexicon.h"
#include "BrenvoAudio/TTS/TtsPhoneticOverride.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace brenvo {

class KokoroChunker {
public:
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
    using Allowed = std::unordered_set<std::string>;
    using Language = std::optional<MultilingualG2PLanguage>;

    struct AtomToken {
        enum class Kind { word, punctuation };
        std::string text;
        Kind kind = Kind::word;
        bool operator==(const AtomToken&) const = default;
    };

    KokoroChunker() = delete;

    static std::vector<TextChunk> chunk(std::string_view text, const Lexicon& wordToPhonemes,
                                        const Lexicon& caseSensitiveLexicon, const TtsCustomLexicon* customLexicon,
                                        int64_t targetTokens, bool hasLanguageToken, const Allowed& allowedPhonemes,
                                        const std::vector<TtsPhoneticOverride>& phoneticOverrides,
                                        Language multilingualLanguage);

    // ---- text steps ----
    static std::string collapseNewlines(std::string_view text);
    /// Sentences (trimmed, non-empty) and the language used to split them.
    static std::pair<std::vector<std::string>, std::string> splitIntoSentences(std::string_view text);
    /// Clauses cut after ",", ";" and ":"; the mark stays with the clause before it.
    static std::vector<std::string> splitByPunctuation(std::string_view text);
    static std::string appendSegment(std::string_view base, std::string_view segment);
    static std::vector<AtomToken> tokenizeAtoms(std::string_view text);
    static bool isWordCharacter(std::string_view character);
    static bool isNoPrespaceCharacter(std::string_view character);

    // ---- pronunciation ----
    static std::string normalize(std::string_view word);
    /// Tokens of one word (allowed ones only), or nothing, inserting its normalised form in `missing`.
    static std::optional<std::vector<std::string>> resolvePhonemes(std::string_view word, const std::string& normalized,
                                                                   const Lexicon& lexicon,
                                                                   const Lexicon& caseSensitiveLexicon,
                                                                   const Allowed& allowed,
                                                                   std::set<std::string>& missing,
                                                                   Language multilingualLanguage);
    static std::optional<std::vector<std::string>> stemS(const std::string& word, const Lexicon& lexicon,
                                                         const Allowed& allowed);
    static std::optional<std::vector<std::string>> stemEd(const std::string& word, const Lexicon& lexicon,
                                                          const Allowed& allowed);
    static std::optional<std::vector<std::string>> stemIng(const std::string& word, const Lexicon& lexicon,
                                                           const Allowed& allowed);
    static std::vector<std::string> appendSSuffix(std::vector<std::string> stem);
    static std::vector<std::string> appendEdSuffix(std::vector<std::string> stem);
    static std::vector<std::string> appendIngSuffix(std::vector<std::string> stem);
    static std::optional<std::vector<std::string>> spelledOutTokens(const std::string& word);
    static std::vector<std::string> resolveOverride(const TtsPhoneticOverride& override, const Allowed& allowed);

    // ---- segments ----
    static int64_t tokenCountForSegment(std::string_view segment, const Lexicon& lexicon,
                                        const Lexicon& caseSensitiveLexicon, const TtsCustomLexicon* customLexicon,
                                        const Allowed& allowed, int64_t capacity, Language multilingualLanguage);
    static std::vector<TextChunk> buildChunks(std::string_view segment, const Lexicon& lexicon,
                                              const Lexicon& caseSensitiveLexicon,
                                              const TtsCustomLexicon* customLexicon, const Allowed& allowed,
                                              int64_t capacity, int64_t& wordIndex,
                                              const std::vector<TtsPhoneticOverride>& overrides, int64_t& overrideIndex,
                                              Language multilingualLanguage);

    static const AppLogger& logger();

private:
    static std::vector<std::string> mergeShortSentences(const std::vector<std::string>& sentences,
                                                        const Lexicon& lexicon, const Lexicon& caseSensitiveLexicon,
                                                        const TtsCustomLexicon* customLexicon, const Allowed& allowed,
                                                        int64_t capacity, int64_t mergeLimit,
                                                        Language multilingualLanguage);
    static std::vector<std::string> reassembleFragments(const std::vector<std::string>& pieces, const Lexicon& lexicon,
                                                        const Lexicon& caseSensitiveLexicon,
                                                        const TtsCustomLexicon* customLexicon, const Allowed& allowed,
                                                        int64_t capacity, Language multilingualLanguage);
};

}  // namespace brenvo
