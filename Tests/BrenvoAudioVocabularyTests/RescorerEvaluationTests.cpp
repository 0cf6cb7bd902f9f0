/*
 * Exercises the scoring half of the rescorer, one candidate at a time and without the search that
 * normally finds candidates. The tests place token evidence at chosen frames of a log-probability
 * table, then ask whether a term's boosted score beats that of the recognised word. Both scores
 * come from the same time window around the word, so the position of the evidence matters as much
 * as its spelling. The boost and the similarity thresholds that feed this decision are checked
 * separately.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/VocabularyRescorer.h"
#include "TestSupport/Vocabulary/CtcTestModels.h"
#include "VocabularyTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace brenvo {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using R = VocabularyRescorer;
using testsupport::ctcIds;
using vocabularytests::LogProbRows;

R rescorer(std::shared_ptr<const CtcTokenizer> tokenizer = vocabularytests::fixtureTokenizer(), R::Config config = {}) {
    // The first argument can be null because these tests hand the log-probabilities to the
    // evaluation directly.
    return R(nullptr, CustomVocabularyContext{}, std::move(tokenizer), config);
}

// Similarity is fixed at 0.9 and the word indices simply count from 0, so they do not correspond
// to the times. The evaluation window follows from start and end.
R::CTCMatchCandidate candidate(const std::string& original, const std::string& term, double start, double end,
                               int64_t span = 1) {
    std::vector<int64_t> indices;
    for (int64_t i = 0; i < span; ++i) indices.push_back(i);
    return {original, term, ctcIds(term), 0.9f, span, indices, start, end};
}

TEST(RescorerEvaluationTest, AdaptiveBoost) {
    const R::Config config;
    EXPECT_TRUE(config.useAdaptiveThresholds);
    EXPECT_EQ(config.referenceTokenCount, 3);
    // Two tokens are below the reference of three, yet the boost is not reduced: 3.0 is the floor.
    EXPECT_FLOAT_EQ(config.adaptiveCbw(3.0f, 2), 3.0f);
    EXPECT_FLOAT_EQ(config.adaptiveCbw(3.0f, 3), 3.0f);
    // Above the reference the boost grows with the logarithm of the token count: 3 × (1 + 0.3 ×
    // log2(6/3)) = 3.9, and for twelve tokens 3 × (1 + 0.3 × 2) = 4.8.
    EXPECT_NEAR(config.adaptiveCbw(3.0f, 6), 3.9f, 1e-5);
    EXPECT_NEAR(config.adaptiveCbw(3.0f, 12), 4.8f, 1e-5);
    EXPECT_FLOAT_EQ((R::Config{false, 3}).adaptiveCbw(3.0f, 12), 3.0f);
}

TEST(RescorerEvaluationTest, LengthAndStopwordRules) {
    const R r = rescorer();
    // Three letters against nine is a ratio of about 0.33, so the required similarity rises from
    // 0.52 to 0.8. Equal lengths leave it alone.
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("cab", "Barracuda", 0.9f, 0.52f), 0.8f);
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("cab", "CAB", 0.9f, 0.52f), 0.52f);
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("cabins", "Barracudas", 0.9f, 0.52f), 0.52f);  // not short
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("cab", "Barracuda", 0.9f, 0.9f), 0.9f);        // never lowered
    EXPECT_EQ(R::stopwords().size(), 122u);
    // The first member of the result means "reject": a lone stopword may not be replaced, however
    // similar the term.
    EXPECT_TRUE(r.checkStopwordRules("the", 1, {"the"}, "Thea", 0.5f).first);
    EXPECT_FALSE(r.checkStopwordRules("The", 1, {"The"}, "Thea", 0.5f).first);  // exact, case-sensitive
    // A longer span containing a stopword is not rejected outright; its required similarity rises
    // from 0.55 to 0.85 instead. The pair without a stopword further down keeps 0.55.
    const auto span = r.checkStopwordRules("meet", 3, {"meet", "the", "mayor"}, "Metamayor", 0.55f);
    EXPECT_FALSE(span.first);
    EXPECT_FLOAT_EQ(span.second, 0.85f);
    EXPECT_FLOAT_EQ(r.checkStopwordRules("quet", 2, {"quet", "zal"}, "Quetzal", 0.55f).second, 0.55f);
}

TEST(RescorerEvaluationTest, TermWinsWhenItsBoostedScoreBeatsTheOriginal) {
    // Frames 0.08 s; the word spans 1.00–1.40 s: frames 12–17, window 6 to 23.
    LogProbRows rows(40);
    rows.sequence(13, ctcIds("kavel"));
    const R r = rescorer();
    const R::CTCMatchResult win =
        r.evaluateCTCMatch(candidate("Cavel", "kavel", 1.0, 1.4), rows.rows(), 0.08, 3.0f, 0.5);
    EXPECT_TRUE(win.shouldReplace);
    EXPECT_EQ(win.replacement, "Kavel");  // capital from the original word
    EXPECT_GT(win.boostedVocabScore, win.originalScore);
    // With full evidence the tokens themselves score close to 0, so what remains is nearly the
    // pure boost for six tokens, 3.9.
    EXPECT_NEAR(win.boostedVocabScore, 3.0f * (1.0f + 0.3f * std::log2(6.0f / 3.0f)), 0.01);
    EXPECT_THAT(win.reason, StartsWith("CTC-vs-CTC: 'kavel'="));
    EXPECT_THAT(win.reason, HasSubstr(" > 'Cavel'="));

    // The term's evidence lies outside the window, which holds the recognised word's: the term loses.
    LogProbRows far(60);
    // The window is the same, ending near frame 23, so evidence starting at frame 40 cannot help
    // the term, while "bolts" at frame 13 counts for the original.
    far.sequence(40, ctcIds("kavel")).sequence(13, ctcIds("bolts"));
    const R::CTCMatchResult lose =
        r.evaluateCTCMatch(candidate("Bolts", "kavel", 1.0, 1.4), far.rows(), 0.08, 3.0f, 0.5);
    EXPECT_FALSE(lose.shouldReplace);
    EXPECT_LT(lose.boostedVocabScore, lose.originalScore);
}

TEST(RescorerEvaluationTest, WindowStartsAtFrameZeroAndTiesKeepTheOriginal) {
    LogProbRows rows(20);
    rows.sequence(0, ctcIds("abc"));
    const R r = rescorer();
    // Span 0.2 s: frame 2 minus a 6-frame margin is clamped to 0, so the evidence at frame 0 counts.
    const auto result = r.evaluateCTCMatch(candidate("abd", "abc", 0.2, 0.3), rows.rows(), 0.08, 3.0f, 0.5);
    EXPECT_TRUE(result.shouldReplace);
    // The original itself, no boost: equal scores keep it.
    const auto tie = r.evaluateCTCMatch(candidate("abc", "abc", 0.2, 0.3), rows.rows(), 0.08, 0.0f, 0.5);
    EXPECT_FLOAT_EQ(tie.boostedVocabScore, tie.originalScore);
    // Replacement needs a strictly higher score; accepting equality would rewrite words with no
    // acoustic reason.
    EXPECT_FALSE(tie.shouldReplace);
}

TEST(RescorerEvaluationTest, MultiWordCapitalisationAndMissingTokens) {
    LogProbRows rows(40);
    rows.sequence(10, ctcIds("new york"));
    const R r = rescorer();
    const auto multi = r.evaluateCTCMatch(candidate("new yorc", "New York", 0.8, 1.4, 2), rows.rows(), 0.08, 3.0f, 0.5);
    EXPECT_TRUE(multi.shouldReplace);
    // The term's own capitals are kept although the recognised words are lowercase.
    EXPECT_EQ(multi.replacement, "New York");
    EXPECT_THAT(multi.reason, StartsWith("CTC-vs-CTC (multi-word): 'New York'="));

    const R none = rescorer(nullptr);
    const auto noTokenizer = none.evaluateCTCMatch(candidate("Cavel", "kavel", 1.0, 1.4), rows.rows(), 0.08, 3.0f, 0.5);
    EXPECT_FALSE(noTokenizer.shouldReplace);
    // Without a tokenizer no score can be computed, so negative infinity stands in. The
    // replacement also stays "kavel", without the capital a completed evaluation would take from
    // "Cavel".
    EXPECT_TRUE(std::isinf(noTokenizer.originalScore) && noTokenizer.originalScore < 0);
    EXPECT_EQ(noTokenizer.replacement, "kavel");
    EXPECT_EQ(noTokenizer.reason, "No tokenizer available");

    // "~~" encodes to no tokens, which leaves nothing to compare the term with, so the original
    // stays.
    const auto empty = r.evaluateCTCMatch(candidate("~~", "kavel", 1.0, 1.4), rows.rows(), 0.08, 3.0f, 0.5);
    EXPECT_FALSE(empty.shouldReplace);
    EXPECT_EQ(empty.reason, "Empty tokens for original phrase");

    // A nonsensical frame duration gives no window rather than a read outside the rows.
    const auto bad = r.evaluateCTCMatch(candidate("Cavel", "kavel", 1.0, 1.4), rows.rows(), 0.0, 3.0f, 0.5);
    // Dividing 1.0 s by zero gives infinity, which has no defined conversion to a frame index.
    EXPECT_FALSE(bad.shouldReplace);
}

}  // namespace
}  // namespace brenvo
