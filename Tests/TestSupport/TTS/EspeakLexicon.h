#pragma once
// Pronunciation lexicons for tests and benchmarks, made from espeak-ng's American English IPA
// (the real synthesis lexicon is not available here).
//
//   auto lexicon = testsupport::espeakLexicon({"cat", "walk"});      // "cat" -> {"k", "ˈ", "æ", "t"}
//   writeFile(dir / "us_lexicon_cache.json", testsupport::lexiconCacheJson(lexicon, {{"NASA", {...}}}));
//
// Each word's tokens are the user-perceived characters of espeak-ng's IPA for it.
// Thread-safety: the functions run espeak-ng as a child process; call them from one thread.
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

using PronunciationMap = std::map<std::string, std::vector<std::string>>;

/// One espeak-ng run for all words (plain words, no digits). Throws std::runtime_error when
/// espeak-ng fails or gives another number of words.
PronunciationMap espeakLexicon(const std::vector<std::string>& words);
/// The text of a us_lexicon_cache.json file: {"lower": …, "caseSensitive": …}.
std::string lexiconCacheJson(const PronunciationMap& lower, const PronunciationMap& caseSensitive);
/// Every token of the maps.
std::set<std::string> tokensOf(const PronunciationMap& map);

}  // namespace testsupport
