#pragma once
// Turns free text into text the Kokoro synthesiser can speak word by word, and gathers the forced
// pronunciations it carries (SSML phoneme elements and inline spans such as "[tomato](/təˈmeɪtoʊ/)").
//
//   brenvo::TtsPreprocessingResult r = brenvo::TtsTextPreprocessor::preprocessDetailed("It costs $5.");
//   // r.text == "It costs five dollars."
//
// English only: quotes, SSML, digit groups, ranges, money, clock times, decimals, units,
// abbreviations, alias spans, whole numbers, inline phonetic spans. Never fails: what a step cannot
// read stays as written. Override word indices refer to the returned text.
// Thread-safety: pure; the shared tables and patterns are built once.
#include "BrenvoAudio/TTS/TtsPhoneticOverride.h"

#include <string>
#include <string_view>
#include <vector>

namespace brenvo {

struct TtsPreprocessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;  // ascending wordIndex
};

class TtsTextPreprocessor {
public:
    TtsTextPreprocessor() = delete;

    static TtsPreprocessingResult preprocessDetailed(std::string_view text);
    /// The same result, with every pattern run over the whole text instead of only where a cheap
    /// scan finds it could match (slow; for checking those scans).
    static TtsPreprocessingResult preprocessRunningEveryPattern(std::string_view text);

    /// The single steps, in the order preprocessDetailed runs them (exposed so each can be checked alone).
    static std::string processQuotes(std::string_view text);
    static std::string processDigitGroups(std::string_view text);
    static std::string processRanges(std::string_view text);
    static std::string processCurrencies(std::string_view text);
    static std::string processTimes(std::string_view text);
    static std::string processDecimalNumbers(std::string_view text);
    static std::string processAllUnits(std::string_view text);
    static std::string processCommonAbbreviations(std::string_view text);
    static std::string processAliasReplacement(std::string_view text);
    static std::string spellOutWholeNumbers(std::string_view text);
    /// Text and inline overrides.
    static TtsPreprocessingResult processPhoneticReplacement(std::string_view text);

    /// A unit name in the plural ("inch" -> "inches", "foot" -> "feet").
    static std::string pluralize(const std::string& name);
    /// Phoneme text to (tokens, scalar tokens): split at white space when it holds several pieces.
    static std::pair<std::vector<std::string>, std::vector<std::string>> tokenizePhonemeString(std::string_view text);
    /// Merged by word index; on equal indices the SSML override comes first.
    static std::vector<TtsPhoneticOverride> mergePhoneticOverrides(std::vector<TtsPhoneticOverride> ssml,
                                                                   std::vector<TtsPhoneticOverride> markdown);
};

}  // namespace brenvo
