/*
 * Covers the text half of the rescorer, which needs no audio: normalising words, measuring
 * similarity, finding candidate terms and turning token pieces into timed words. Search compares
 * normalised forms, so the normalisation and similarity rules decide which candidates appear and
 * in what order. Candidates may cover one word or several adjacent ones, and both the linear scan
 * and the BK-tree lookup are tried. Capitalisation and word timings are tested on their own with
 * an empty vocabulary.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/VocabularyRescorer.h"
#include "VocabularyTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brenvo {
namespace {

using ::testing::ElementsAre;
using vocabularytests::vocabularyOfTerms;
using R = VocabularyRescorer;

R rescorerFor(std::vector<CustomVocabularyTerm> terms, bool bkTree = false) {
    CustomVocabularyContext vocabulary = vocabularyOfTerms(std::move(terms));
    std::optional<BKTree> tree;
    // The tree is built from the same terms the rescorer receives, and the flag and the tree are
    // passed together, so lookup mode is never requested without a tree.
    if (bkTree) tree.emplace(vocabulary.terms);
    return R(nullptr, vocabulary, vocabularytests::fixtureTokenizer(), {}, bkTree, std::move(tree));
}

TEST(RescorerTextTest, Normalisation) {
    struct Case {
        std::string in, out;
    };
    // Whitespace runs shrink to one space and disappear at the ends, while hyphens and plain
    // apostrophes survive. Other punctuation is removed without leaving a gap, which is why
    // "U.S.A." becomes one word. Text made of nothing but punctuation ends up empty, and callers
    // have to expect that.
    const Case cases[] = {
        {"Hello,   World", "hello world"},
        {"state-of-the-art", "state-of-the-art"},
        {"don't", "don't"},
        {"don\xE2\x80\x99t", "dont"},  // typographic apostrophe is dropped, joining the halves
        {"U.S.A. trip", "usa trip"},
        {"?!...", ""},
        {"  \tleading\n", "leading"},
        {"Caf\xC3\xA9 n\xC2\xBA"
         "1",
         "caf\xC3\xA9 n\xC2\xBA"
         "1"},
        {"a\xC2\xA0"
         "b",
         "ab"},  // a no-break space is not a separator
    };
    for (const Case& c : cases) EXPECT_EQ(R::normalizeForSimilarity(c.in), c.out) << c.in;
}

TEST(RescorerTextTest, Similarity) {
    // Two empty strings count as identical; dividing an edit distance of 0 by a length of 0 would
    // give no usable number.
    EXPECT_FLOAT_EQ(R::stringSimilarity("", ""), 1.0f);
    EXPECT_FLOAT_EQ(R::stringSimilarity("", "word"), 0.0f);
    EXPECT_FLOAT_EQ(R::stringSimilarity("Kavel", "kAVEL"), 1.0f);
    // Three substitutions (d, e and f) over seven characters give 1 − 3/7, about 0.571.
    EXPECT_NEAR(R::stringSimilarity("abcdefg", "abcxyzg"), 1.0f - 3.0f / 7.0f, 1e-6);
    // The lengths are seven and six, so this holds only if the divisor does not depend on argument
    // order.
    EXPECT_FLOAT_EQ(R::stringSimilarity("quetzal", "ketsal"), R::stringSimilarity("ketsal", "quetzal"));
}

TEST(RescorerTextTest, FormsAndVocabularySet) {
    const R rescorer =
        rescorerFor({CustomVocabularyTerm("New York", std::nullopt, std::vector<std::string>{"NYC", "new-york"}),
                     CustomVocabularyTerm("new york", std::nullopt, std::vector<std::string>{"big apple", "nyc"}),
                     CustomVocabularyTerm("!!!")});
    // Entries whose text normalises alike share their forms. The first term gets its own text and
    // aliases, then "big apple" from the second entry; the repeated "nyc" is not added again.
    const auto forms = rescorer.buildNormalizedForms(rescorer.vocabulary().terms[0]);
    ASSERT_EQ(forms.size(), 4u);
    // The number is the word count of the form; a hyphenated form such as "new-york" counts as one
    // word.
    EXPECT_EQ(forms[0], (R::NormalizedForm{"new york", 2}));
    EXPECT_EQ(forms[1], (R::NormalizedForm{"nyc", 1}));
    EXPECT_EQ(forms[2], (R::NormalizedForm{"new-york", 1}));
    EXPECT_EQ(forms[3], (R::NormalizedForm{"big apple", 2}));
    // "!!!" normalises to nothing, so it has no form and can never match.
    EXPECT_TRUE(rescorer.buildNormalizedForms(rescorer.vocabulary().terms[2]).empty());
    const auto set = rescorer.buildVocabularyNormalizedSet();
    // Forms of all terms are merged without duplicates, and no empty string gets in from "!!!".
    EXPECT_EQ(set, (std::unordered_set<std::string>{"new york", "nyc", "new-york", "big apple"}));
}

TEST(RescorerTextTest, LinearCandidateSearch) {
    const R rescorer = rescorerFor(
        {CustomVocabularyTerm("Quetzal"), CustomVocabularyTerm("New York"), CustomVocabularyTerm("Newark")});
    // An empty word yields nothing even at a threshold of 0, which any similarity would satisfy.
    EXPECT_TRUE(rescorer.findCandidateTermsForWord("", {"x"}, 0.0f).empty());
    // A two-word term is never compared with the word alone.
    for (const auto& c : rescorer.findCandidateTermsForWord("new", {}, 0.0f)) EXPECT_NE(c.term.text, "New York");
    // A one-word term split in two matches through the joined text, scaled by the length penalty.
    const auto split = rescorer.findCandidateTermsForWord("quet", {"zal"}, 0.9f);
    ASSERT_FALSE(split.empty());
    EXPECT_EQ(split[0].term.text, "Quetzal");
    EXPECT_EQ(split[0].spanLength, 2);
    // "quet" + "zal" is exactly the term, and with equal lengths the penalty takes nothing off.
    EXPECT_FLOAT_EQ(split[0].similarity, 1.0f);
    // Sorted by similarity; the exact two-word phrase wins over partial matches.
    const auto york = rescorer.findCandidateTermsForWord("new", {"york", "city"}, 0.5f);
    ASSERT_FALSE(york.empty());
    EXPECT_EQ(york[0].term.text, "New York");
    EXPECT_EQ(york[0].spanLength, 2);
    for (std::size_t i = 1; i < york.size(); ++i) EXPECT_GE(york[i - 1].similarity, york[i].similarity);
    // The similarity bound is inclusive.
    const float exact = R::stringSimilarity("newarc", "newark");
    EXPECT_FALSE(rescorer.findCandidateTermsForWord("newarc", {}, exact).empty());
    // Three pieces are joined only when they make at least 6 characters.
    const R oneWord = rescorerFor({CustomVocabularyTerm("abcdef")});
    for (const auto& c : oneWord.findCandidateTermsForWord("a", {"b", "c"}, 0.0f)) EXPECT_NE(c.spanLength, 3);
    // "ab", "cd" and "ef" join to exactly six characters, the smallest length allowed; "a", "b"
    // and "c" above reach just three.
    const auto three = oneWord.findCandidateTermsForWord("ab", {"cd", "ef"}, 0.9f);
    ASSERT_FALSE(three.empty());
    EXPECT_EQ(three[0].spanLength, 3);
}

TEST(RescorerTextTest, EqualSimilarityPutsTheLongerSpanFirst) {
    const R rescorer = rescorerFor({CustomVocabularyTerm("abcd"), CustomVocabularyTerm("abcd ef")});
    // A threshold of 1.0 admits exact matches alone, so the joined "abcdef" cannot add a third
    // candidate for "abcd".
    const auto candidates = rescorer.findCandidateTermsForWord("abcd", {"ef"}, 1.0f);
    ASSERT_EQ(candidates.size(), 2u);
    // With equal scores the longer span must lead, or "ef" would be left behind after a
    // replacement.
    EXPECT_EQ(candidates[0].term.text, "abcd ef");  // found second, but spans two words
    EXPECT_EQ(candidates[0].spanLength, 2);
    EXPECT_EQ(candidates[1].term.text, "abcd");
}

TEST(RescorerTextTest, BkTreeLookupFindsTheSameTerms) {
    const std::vector<CustomVocabularyTerm> terms{CustomVocabularyTerm("Quetzal"), CustomVocabularyTerm("Kavel"),
                                                  CustomVocabularyTerm("New York")};
    const R tree = rescorerFor(terms, true);
    // The three lookups take different routes: one word (one edit in five letters, 0.8), a phrase
    // (one in eight, 0.875) and two words glued together (one in seven, about 0.857). All clear
    // their thresholds.
    const auto single = tree.findCandidateTermsForWord("kavol", {}, 0.52f);
    ASSERT_FALSE(single.empty());
    EXPECT_EQ(single[0].term.text, "Kavel");
    const auto phrase = tree.findCandidateTermsForWord("new", {"yorc"}, 0.52f);
    ASSERT_FALSE(phrase.empty());
    EXPECT_EQ(phrase[0].term.text, "New York");
    EXPECT_EQ(phrase[0].spanLength, 2);
    const auto glued = tree.findCandidateTermsForWord("quet", {"sal"}, 0.5f);
    ASSERT_FALSE(glued.empty());
    EXPECT_EQ(glued[0].term.text, "Quetzal");
}

TEST(RescorerTextTest, Capitalisation) {
    const R rescorer = rescorerFor({});
    // Capitalisation works in one direction: a capital in the original raises the replacement's
    // first letter, but a lowercase original does not lower the term's own.
    EXPECT_EQ(rescorer.preserveCapitalization("Cavalry", "calvary"), "Calvary");
    EXPECT_EQ(rescorer.preserveCapitalization("cavalry", "Calvary"), "Calvary");
    EXPECT_EQ(rescorer.preserveCapitalization("cavalry", "calvary"), "calvary");
    // An all-capitals original still raises just the first letter.
    EXPECT_EQ(rescorer.preserveCapitalization("CAVALRY", "calvary"), "Calvary");
    EXPECT_EQ(rescorer.preserveCapitalization("Word", "3com"), "3com");
    // É takes two bytes, so the first character has to be handled as a whole, not as a single
    // byte.
    EXPECT_EQ(rescorer.preserveCapitalization("\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(rescorer.preserveCapitalization("", "x"), "x");
}

TEST(RescorerTextTest, WordTimings) {
    const R rescorer = rescorerFor({});
    // U+2581 is the mark SentencePiece puts at the start of a word; a leading space is accepted as
    // an equivalent.
    const std::string m = "\xE2\x96\x81";
    auto t = [](std::string text, double start, double end) { return TokenTiming(std::move(text), 0, start, end, 1); };
    EXPECT_THAT(rescorer.buildWordTimings({t(m + "hel", 0.0, 0.1), t("lo", 0.1, 0.2), t(m + "world", 0.3, 0.5)}),
                ElementsAre(R::WordTiming{"hello", 0.0, 0.2}, R::WordTiming{"world", 0.3, 0.5}));
    // Blank and padding pieces add no text and do not end the word, so "ab" runs from 0 to 4
    // across them.
    EXPECT_THAT(rescorer.buildWordTimings({t(" a", 0, 1), t("<blank>", 1, 2), t("<pad>", 2, 3), t("b", 3, 4)}),
                ElementsAre(R::WordTiming{"ab", 0, 4}));
    // A bare mark opens no word of its own, and its start time is not handed on: "next" begins at
    // 0.2, not 0.0.
    EXPECT_THAT(rescorer.buildWordTimings({t(m, 0.0, 0.1), t("next", 0.2, 0.3)}),
                ElementsAre(R::WordTiming{"next", 0.2, 0.3}));
    // The first piece starts a word even without a mark, so text at the very beginning is not
    // lost.
    EXPECT_THAT(rescorer.buildWordTimings({t("lead", 0, 1), t(" on", 1, 2)}),
                ElementsAre(R::WordTiming{"lead", 0, 1}, R::WordTiming{"on", 1, 2}));
    EXPECT_TRUE(rescorer.buildWordTimings({}).empty());
    EXPECT_TRUE(isWordBoundary(m + "x"));
    EXPECT_TRUE(isWordBoundary(" x"));
    EXPECT_FALSE(isWordBoundary("x"));
    EXPECT_EQ(stripWordBoundaryPrefix(m + "x"), "x");
    EXPECT_EQ(stripWordBoundaryPrefix("x"), "x");
}

}  // namespace
}  // namespace brenvo
