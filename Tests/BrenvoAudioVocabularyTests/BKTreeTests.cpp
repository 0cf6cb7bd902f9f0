/*
 * Checks the BK tree's fuzzy lookup of vocabulary terms: an empty tree, hand-picked queries, and a
 * sweep against a brute-force scan. Small helpers turn words into terms and search results into
 * "text@distance" strings, so one comparison covers both the term and its distance. The order of
 * results is not part of what is tested.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/BKTree.h"
#include "BrenvoAudio/Shared/StringUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace brenvo {
namespace {

using ::testing::UnorderedElementsAre;

std::vector<std::string> texts(const std::vector<BKTree::SearchResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.term.text + "@" + std::to_string(r.distance));
    return out;
}

std::vector<CustomVocabularyTerm> terms(const std::vector<std::string>& words) {
    std::vector<CustomVocabularyTerm> out;
    for (const auto& w : words) out.emplace_back(w);
    return out;
}

TEST(BKTreeTest, EmptyTree) {
    const BKTree tree({});
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 0);
    EXPECT_TRUE(tree.search("anything", 5).empty());
}

TEST(BKTreeTest, FindsTermsWithinTheRadius) {
    const BKTree tree(terms({"Quetzal", "quetzal", "Kavel", "Newark", "New York", "rock'n'roll", "Cavel"}));
    EXPECT_EQ(tree.count(), 7);
    EXPECT_FALSE(tree.isEmpty());
    // Case-only differences share one key; both come back at distance 0 for an upper-case query.
    EXPECT_THAT(texts(tree.search("QUETZAL", 0)), UnorderedElementsAre("Quetzal@0", "quetzal@0"));
    // "kavol" differs from "kavel" by one letter and from "cavel" by two, so Cavel appears only
    // when the radius grows to 2.
    EXPECT_THAT(texts(tree.search("kavol", 1)), UnorderedElementsAre("Kavel@1"));
    EXPECT_TRUE(tree.search("kavol", 0).empty());
    EXPECT_THAT(texts(tree.search("kavol", 2)), UnorderedElementsAre("Kavel@1", "Cavel@2"));
    EXPECT_THAT(texts(tree.search("rocknroll", 2)), UnorderedElementsAre("rock'n'roll@2"));  // keys keep apostrophes
    EXPECT_THAT(texts(tree.search("new york", 0)), UnorderedElementsAre("New York@0"));
    // A negative radius matches nothing, not even a term whose key equals the query.
    EXPECT_TRUE(tree.search("kavel", -1).empty());
}

TEST(BKTreeTest, SearchMatchesAFullScan) {
    std::vector<std::string> words;
    // "alpha" is listed twice on purpose: the scan below expects it twice, so the tree must keep
    // duplicates. All words are lower case, which lets the scan measure the raw text.
    for (const char* w :
         {"alpha", "alfa",  "alps",   "beta",    "better", "bitter", "butter", "gamma", "gammon", "delta",
          "delay", "relay", "replay", "display", "dismay", "alpha",  "gamut",  "omega", "mega",   "meta"})
        words.emplace_back(w);
    const BKTree tree(terms(words));
    for (const std::string query : {"alpa", "bettor", "gama", "delya", "mega", "xyz"}) {
        for (int64_t radius = 0; radius <= 3; ++radius) {
            std::vector<std::string> expected;
            for (const auto& w : words) {
                const int64_t d = StringUtils::levenshteinDistance(query, w);
                if (d <= radius) expected.push_back(w + "@" + std::to_string(d));
            }
            std::vector<std::string> found = texts(tree.search(query, radius));
            // Both lists are sorted because the tree returns matches in its own order, while the
            // scan follows the word list.
            std::sort(found.begin(), found.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(found, expected) << query << " r=" << radius;
        }
    }
}

}  // namespace
}  // namespace brenvo
