#pragma once
// The dictionary page's rules: when "Add" is allowed, the word a form makes, and the list after an
// add or a remove (both handed to the controller's updateConfig as a change of the settings).
//
//   if (auto word = DictionaryPresenter::wordFromForm("  Kavel ", " ")) config.customWords.push_back(*word);
//
// Thread-safety: pure functions.
#include "KavelNativeApp/Controller/Models.h"

#include <optional>
#include <string>
#include <vector>

namespace kavel::views {

struct DictionaryPresenter {
    static bool addAllowed(const std::string& word);
    /// The trimmed word with a new id and the trimmed replacement (none when blank); none when the
    /// trimmed word is empty.
    static std::optional<app::CustomWord> wordFromForm(const std::string& word, const std::string& replacement);
    static void append(std::vector<app::CustomWord>& words, app::CustomWord word);
    /// Removes every entry with that id.
    static void remove(std::vector<app::CustomWord>& words, const std::string& id);
    static bool showsReplacement(const app::CustomWord& word);
    /// Rows are shown while the list has entries or the add row is open.
    static bool showsRows(const std::vector<app::CustomWord>& words, bool isAdding);
};

}  // namespace kavel::views
