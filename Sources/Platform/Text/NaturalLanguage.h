#pragma once
// Stand-ins for the platform's natural-language facilities that the synthesis front end uses:
// the dominant language of a text, sentence ranges, and word tokens tagged by lexical class.
//
//   auto language = platform::text::dominantLanguage("Hello there.");     // "en"
//   for (auto r : platform::text::sentenceRanges(text, language.value_or("en"))) ...
//   for (const auto& t : platform::text::lexicalTokens("a, b")) if (t.isPunctuation) ...
//
// The language guess is a stand-in built on Unicode scripts (no statistical model): Han gives
// "zh", kana "ja", Hangul "ko", Devanagari "hi", Arabic "ar", Cyrillic "ru", Greek "el", Hebrew
// "he", Thai "th"; a Latin text gives "en"; a text without letters gives nothing.
// Thread-safety: pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

struct TextRange {
    std::size_t start = 0;  // byte offsets
    std::size_t end = 0;
};

/// The dominant language code of the text, or nothing when it cannot be told.
std::optional<std::string> dominantLanguage(std::string_view text);

/// Sentence ranges covering the text, in order, by ICU's sentence rules for the language.
std::vector<TextRange> sentenceRanges(std::string_view text, const std::string& language);

/// One token of a word segmentation: words, runs of white space and single punctuation marks.
struct LexicalToken {
    TextRange range;
    bool isWord = false;         // letters, digits, ideographs, kana
    bool isWhitespace = false;   // only white space
    bool isPunctuation = false;  // anything else, one mark per token
};

/// Every token of the text by word boundaries, white space and punctuation included.
std::vector<LexicalToken> lexicalTokens(std::string_view text);

}  // namespace platform::text
