/*
 * Applies the rules for custom words: text is trimmed before it is judged, and list edits change
 * the caller's vector in place. addAllowed and wordFromForm share the same trim and empty test, so
 * what the first allows the second turns into a word.
 */
#include "KavelNativeApp/Views/DictionaryPresenter.h"

#include "KavelCore/UnicodeText.h"

#include <algorithm>

namespace kavel::views {

bool DictionaryPresenter::addAllowed(const std::string& word) {
    return !kavel::detail::trimWhitespaceAndNewlines(word).empty();
}

std::optional<app::CustomWord> DictionaryPresenter::wordFromForm(const std::string& word,
                                                                 const std::string& replacement) {
    std::string trimmed = kavel::detail::trimWhitespaceAndNewlines(word);
    if (trimmed.empty()) return std::nullopt;
    std::string trimmedReplacement = kavel::detail::trimWhitespaceAndNewlines(replacement);
    std::optional<std::string> kept;
    if (!trimmedReplacement.empty()) kept = std::move(trimmedReplacement);
    return app::CustomWord::make(std::move(trimmed), std::move(kept));
}

// Duplicates are not looked for; appending the same word twice leaves two entries.
void DictionaryPresenter::append(std::vector<app::CustomWord>& words, app::CustomWord word) {
    words.push_back(std::move(word));
}

void DictionaryPresenter::remove(std::vector<app::CustomWord>& words, const std::string& id) {
    std::erase_if(words, [&](const app::CustomWord& w) { return w.id == id; });
}

bool DictionaryPresenter::showsReplacement(const app::CustomWord& word) {
    // Having a value is not enough, as a word that did not come from wordFromForm may hold an
    // empty replacement.
    return word.replacement && !word.replacement->empty();
}

bool DictionaryPresenter::showsRows(const std::vector<app::CustomWord>& words, bool isAdding) {
    return !words.empty() || isAdding;
}

}  // namespace kavel::views
