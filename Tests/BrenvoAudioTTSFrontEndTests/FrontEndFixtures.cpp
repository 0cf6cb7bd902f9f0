/*
 * Builds the small lexicon and the matching set of allowed phonemes, each once on first use and
 * shared by reference afterwards. The allowed set is derived from the lexicon, so every fixture
 * word consists of allowed tokens.
 */
#include "FrontEndFixtures.h"

#include "TestSupport/TTS/EspeakLexicon.h"

namespace frontendtests {

const brenvo::KokoroChunker::Lexicon& fixtureLexicon() {
    static const brenvo::KokoroChunker::Lexicon lexicon = [] {
        const auto map = testsupport::espeakLexicon(
            {"cat", "dog",   "bus",   "john",   "city", "bake", "rate",  "walk",   "make", "run", "picnic",
             "bee", "hello", "world", "twenty", "one",  "two",  "three", "tomato", "the",  "is",  "big",
             "new", "york",  "glass", "agree",  "say",  "now",  "stop",  "red",    "it",   "was", "good"});
        return brenvo::KokoroChunker::Lexicon(map.begin(), map.end());
    }();
    return lexicon;
}

const brenvo::KokoroChunker::Allowed& fixtureAllowed() {
    static const brenvo::KokoroChunker::Allowed allowed = [] {
        brenvo::KokoroChunker::Allowed set;
        // A word added to the lexicon brings its tokens in here, with no second list to update.
        for (const auto& [w, tokens] : fixtureLexicon()) set.insert(tokens.begin(), tokens.end());
        for (char c = 'a'; c <= 'z'; ++c) set.insert(std::string(1, c));
        for (const char* t : {" ", "\u1D7B", "\u027E", "\u026A", "\u014B", ",", ".", "!", "?", ";", ":"}) set.insert(t);
        return set;
    }();
    return allowed;
}

std::vector<std::string> pronunciation(const std::string& word) {
    // at() throws for a word outside the fixture, so a misspelt word cannot pass as an empty
    // pronunciation.
    return fixtureLexicon().at(word);
}

}  // namespace frontendtests
