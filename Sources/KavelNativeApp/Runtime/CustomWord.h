#pragma once
// One entry of the user's dictionary (the settings' "custom_words"): a word the recogniser tends to
// get wrong and, optionally, what to write instead (an empty replacement is a replacement: it
// deletes the word).
// Custom words cross into the runtime as dictionaries {"word": text, "replacement": text?}
// (CustomWordDictionary); the runtime turns each back into a CustomWord with a new id.
// Thread-safety: plain values.
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kavel::app {

struct CustomWord {
    std::string id;  // a UUID in its canonical upper-case text form
    std::string word;
    std::optional<std::string> replacement;

    /// A custom word with a new random id.
    static CustomWord make(std::string word, std::optional<std::string> replacement = std::nullopt);

    bool operator==(const CustomWord&) const = default;
};

/// An untyped dictionary value: text, or something else that the runtime does not read.
using CustomWordValue = std::variant<std::string, double, bool, std::nullptr_t>;
using CustomWordDictionary = std::map<std::string, CustomWordValue>;

/// {"word": word} plus {"replacement": replacement} when there is one.
CustomWordDictionary toDictionary(const CustomWord& customWord);
/// The custom words of the dictionaries, in order: one without a text "word" is skipped; a
/// "replacement" that is absent or not text is none.
std::vector<CustomWord> customWordsFromDictionaries(const std::vector<CustomWordDictionary>& dictionaries);

}  // namespace kavel::app
