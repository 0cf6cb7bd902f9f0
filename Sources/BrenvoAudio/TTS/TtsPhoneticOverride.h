#pragma once
// A forced pronunciation carried from the text front end to the chunker and the synthesiser, and
// the small text helpers the front end shares: the word rule, the English spell-out of whole
// numbers and the digit names.
//
//   brenvo::TtsPhoneticOverride o{.wordIndex = 1, .tokens = {"h", "ə"}, .scalarTokens = {"h", " ", "ə"},
//                                 .raw = "h ə", .word = "huh"};
//   brenvo::TtsText::spellOut(21)  // "twenty-one"
//
// Word rule: text is read as extended grapheme clusters; a character is a word character when its
// first scalar is a letter or a number (any script), or it is one of the phonetic apostrophes, or
// it is an emoji. A word is a maximal run of word characters; it is complete once a non-word
// character follows it.
// Thread-safety: the record is a value; the helpers are pure and their tables are built once.
#include "Platform/Text/SpellOutFormatter.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvo {

struct TtsPhoneticOverride {
    int64_t wordIndex = 0;                    // first word (word rule) the override replaces
    std::vector<std::string> tokens{};        // the phoneme text cut into phoneme tokens
    std::vector<std::string> scalarTokens{};  // the phoneme text, one Unicode scalar per entry
    std::string raw{};                        // the phoneme text as received
    std::string word{};                       // the word or words it applies to, as written
};

namespace TtsText {

/// "zero" … "nine", indexed by digit value.
extern const std::array<std::string, 10> digitWords;

/// The shared English spell-out formatter (en_US_POSIX rules, whole numbers).
const platform::text::SpellOutFormatter& spellOutFormatter();
/// spellOutFormatter().format(value).
std::optional<std::string> spellOut(int64_t value);

/// U+0027, U+02BC, U+201B, U+2035, U+2032 (the right single quotation mark is not one of them).
bool isPhoneticApostrophe(std::string_view character);
/// True when some scalar of the character has Emoji_Presentation or Emoji ("#", "*", digits too).
bool isEmoji(std::string_view character);
/// The word rule's test for one character (an extended grapheme cluster).
bool isWordCharacter(std::string_view character);

/// Complete words of `text` before byte offset `end` (a run reaching `end` is not complete).
int64_t countCompleteWords(std::string_view text, std::size_t end);

/// Parses a decimal 64-bit signed integer: an optional sign then ASCII digits, nothing else.
std::optional<int64_t> parseInteger(std::string_view text, bool allowSign = true);

}  // namespace TtsText

}  // namespace brenvo
