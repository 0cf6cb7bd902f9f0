/*
 * Carries custom words to and from untyped dictionaries that hold only their text, so a round trip
 * keeps word and replacement but gives the entry a fresh id.
 */
#include "KavelNativeApp/Runtime/CustomWord.h"

#include "Platform/Core/PrivateFile.h"

namespace kavel::app {

CustomWord CustomWord::make(std::string word, std::optional<std::string> replacement) {
    return CustomWord{.id = platform::makeUUID(), .word = std::move(word), .replacement = std::move(replacement)};
}

CustomWordDictionary toDictionary(const CustomWord& customWord) {
    CustomWordDictionary dictionary{{"word", customWord.word}};
    // The optional is tested, not its text, so an empty replacement is written as "" and stays
    // distinct from none.
    if (customWord.replacement) dictionary.emplace("replacement", *customWord.replacement);
    return dictionary;
}

std::vector<CustomWord> customWordsFromDictionaries(const std::vector<CustomWordDictionary>& dictionaries) {
    std::vector<CustomWord> words;
    for (const auto& dictionary : dictionaries) {
        const auto word = dictionary.find("word");
        if (word == dictionary.end() || !std::holds_alternative<std::string>(word->second)) continue;
        std::optional<std::string> replacement;
        const auto found = dictionary.find("replacement");
        // The type is tested first because std::get throws when the variant holds another type.
        if (found != dictionary.end() && std::holds_alternative<std::string>(found->second)) {
            replacement = std::get<std::string>(found->second);
        }
        words.push_back(CustomWord::make(std::get<std::string>(word->second), std::move(replacement)));
    }
    return words;
}

}  // namespace kavel::app
