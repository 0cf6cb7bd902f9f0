/*
 * Runs espeak-ng once over a list of words, pairs its IPA output with them by position to make a
 * pronunciation map, and turns such maps into lexicon JSON or a set of distinct tokens.
 */
#include "TestSupport/TTS/EspeakLexicon.h"

#include "Platform/Text/TextSegmentation.h"
#include "TestSupport/Subprocess.h"

#include <nlohmann/json.hpp>

#include <sstream>
#include <stdexcept>

namespace testsupport {

PronunciationMap espeakLexicon(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += w + " ";
    const ProcessResult r = runProcess("/usr/bin/espeak-ng", {"-q", "-v", "en-us", "--ipa", text});
    if (r.status != 0) throw std::runtime_error("espeak-ng failed: " + r.standardError);
    std::istringstream in(r.standardOutput);
    std::vector<std::string> ipa;
    for (std::string piece; in >> piece;) ipa.push_back(piece);
    // Words and pieces are matched only by position, so one word read as two pieces would shift
    // each later pronunciation; two words that give three pieces throw here instead.
    if (ipa.size() != words.size())
        throw std::runtime_error("espeak-ng gave " + std::to_string(ipa.size()) + " words for " +
                                 std::to_string(words.size()));
    PronunciationMap map;
    for (std::size_t i = 0; i < words.size(); ++i) map[words[i]] = platform::text::graphemeClusters(ipa[i]);
    return map;
}

std::string lexiconCacheJson(const PronunciationMap& lower, const PronunciationMap& caseSensitive) {
    // Both objects are made first, so an empty map still gives its key, with {} as the value.
    nlohmann::json json = {{"lower", nlohmann::json::object()}, {"caseSensitive", nlohmann::json::object()}};
    for (const auto& [w, t] : lower) json["lower"][w] = t;
    for (const auto& [w, t] : caseSensitive) json["caseSensitive"][w] = t;
    return json.dump();
}

std::set<std::string> tokensOf(const PronunciationMap& map) {
    std::set<std::string> tokens;
    for (const auto& [w, t] : map) tokens.insert(t.begin(), t.end());
    return tokens;
}

}  // namespace testsupport
