/*
 * Runs the complete rescoring pass over short transcripts: words with timings go in, candidates
 * are searched and scored against the log-probabilities, and the text is rebuilt with the accepted
 * replacements. Words are laid out on a fixed time grid, so a test can place evidence under a
 * chosen word by its frame number. Many cases keep the transcript and change the audio, or the
 * reverse, to show which of the two decides. The term-centred pass is covered first, the
 * word-centred one with the BK-tree last.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/VocabularyRescorer.h"
#include "TestSupport/Vocabulary/CtcTestModels.h"
#include "VocabularyTestSupport.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

using R = VocabularyRescorer;
using testsupport::ctcIds;
using vocabularytests::LogProbRows;

/// Word i spans [0.4 i, 0.4 i + 0.3] s, i.e. CTC frames 5 i … 5 i + 3.
std::vector<TokenTiming> spacedWords(const std::string& transcript) {
    std::vector<vocabularytests::Word> words;
    std::size_t start = 0;
    // The bound is inclusive, so an empty transcript gives one empty word; so does a trailing or
    // doubled space. After the last word start becomes size + 1, which ends the loop.
    for (std::size_t i = 0; start <= transcript.size(); ++i) {
        std::size_t end = transcript.find(' ', start);
        if (end == std::string::npos) end = transcript.size();
        words.push_back(
            {transcript.substr(start, end - start), 0.4 * static_cast<double>(i), 0.4 * static_cast<double>(i) + 0.3});
        start = end + 1;
    }
    return vocabularytests::wordTimings(words);
}

CustomVocabularyTerm term(const std::string& text, std::optional<std::vector<std::string>> aliases = std::nullopt) {
    // The CTC ids are filled in from the term's text, as a tokenising loader would do; aliases get
    // none.
    return CustomVocabularyTerm(text, std::nullopt, std::move(aliases), std::nullopt, ctcIds(text));
}

R rescorer(std::vector<CustomVocabularyTerm> terms, bool wordCentric = false) {
    CustomVocabularyContext vocabulary;
    vocabulary.terms = std::move(terms);
    std::optional<BKTree> tree;
    // The tree has to be built from the final term list, and it is supplied exactly when the
    // word-centred pass is switched on.
    if (wordCentric) tree.emplace(vocabulary.terms);
    return R(nullptr, vocabulary, vocabularytests::fixtureTokenizer(), {}, wordCentric, std::move(tree));
}

R::RescoreOutput rescore(const R& r, const std::string& transcript, const LogProbRows& rows) {
    // Shared settings: frames of 0.08 s, a boost of 3.0, a margin of 0.5 s (six whole frames) and
    // a minimum similarity of 0.52.
    return r.ctcTokenRescore(transcript, spacedWords(transcript), rows.rows(), 0.08, 3.0f, 0.5, 0.52f);
}

TEST(RescoringPassTest, NothingToWorkOnLeavesTheTranscript) {
    const R r = rescorer({term("Quetzal")});
    LogProbRows rows(10);
    const auto noWords = r.ctcTokenRescore("  raw  text ", {}, rows.rows(), 0.08, 3.0f, 0.5, 0.52f);
    // With no words or no rows the input comes back untouched, odd spacing included; a pass that
    // really runs rebuilds the text with single spaces.
    EXPECT_EQ(noWords.text, "  raw  text ");
    EXPECT_FALSE(noWords.wasModified);
    const auto noRows = r.ctcTokenRescore("  raw  text ", spacedWords("raw text"), {}, 0.08, 3.0f, 0.5, 0.52f);
    EXPECT_EQ(noRows.text, "  raw  text ");
    EXPECT_TRUE(noRows.replacements.empty());
}

TEST(RescoringPassTest, SplitTermIsJoinedWhenTheAudioSupportsIt) {
    const R r = rescorer({term("Quetzal")});
    LogProbRows supported(30);
    // "ket" is word 2, starting at 0.8 s, hence frame 10.
    supported.sequence(10, ctcIds("quetzal"));
    const auto out = rescore(r, "we saw ket sal today", supported);
    EXPECT_EQ(out.text, "we saw Quetzal today");
    ASSERT_EQ(out.replacements.size(), 1u);
    EXPECT_EQ(out.replacements[0].originalWord, "ket sal");
    EXPECT_EQ(out.replacements[0].replacementWord, "Quetzal");
    EXPECT_TRUE(out.replacements[0].shouldReplace);
    EXPECT_TRUE(out.wasModified);

    LogProbRows recognised(30);
    // Transcript and candidate are as before, but the audio now spells the recognised words, so
    // the acoustic score alone keeps them.
    recognised.sequence(10, ctcIds("ket sal"));
    const auto kept = rescore(r, "we saw ket sal today", recognised);
    EXPECT_EQ(kept.text, "we saw ket sal today");
    EXPECT_FALSE(kept.wasModified);

    LogProbRows exact(30);
    exact.sequence(10, ctcIds("quetzal"));
    // Here the joined words equal the term letter for letter, yet they still need replacing
    // because the space splits them.
    const auto glued = rescore(r, "we saw quet zal today", exact);
    EXPECT_EQ(glued.text, "we saw Quetzal today");
    ASSERT_EQ(glued.replacements.size(), 1u);
    EXPECT_EQ(glued.replacements[0].originalWord, "quet zal");
}

TEST(RescoringPassTest, FollowingWordThatIsTheTermIsNotSwallowed) {
    const R r = rescorer({term("Quetzal")});
    LogProbRows rows(20);
    // The evidence favours the term on purpose, so a lack of audio support cannot be what leaves
    // the text unchanged.
    rows.sequence(0, ctcIds("quetzal"));
    const auto out = rescore(r, "ket quetzal", rows);
    EXPECT_FALSE(out.wasModified);
    EXPECT_EQ(out.text, "ket quetzal");
}

TEST(RescoringPassTest, ShorterSpanWinsAnOverlap) {
    const R r = rescorer({term("New York"), term("Newark")});
    LogProbRows rows(40);
    rows.sequence(15, ctcIds("newark york"));
    // Two candidates compete for "newerk": Newark on one word (one edit in six letters) and New
    // York on "newerk york" (three edits in eleven). Both clear 0.52 on plain similarity, but just
    // one may claim the word; taking the shorter span leaves "york" in place.
    const auto out = rescore(r, "we flew to newerk york", rows);
    EXPECT_EQ(out.text, "we flew to Newark york");
    ASSERT_EQ(out.replacements.size(), 1u);
    EXPECT_EQ(out.replacements[0].originalWord, "newerk");
}

TEST(RescoringPassTest, MultiWordTermReplacesASpan) {
    const R r = rescorer({term("New York")});
    LogProbRows rows(40);
    rows.sequence(15, ctcIds("new york"));
    const auto out = rescore(r, "we flew to new yorc today", rows);
    EXPECT_EQ(out.text, "we flew to New York today");
    ASSERT_EQ(out.replacements.size(), 1u);
    EXPECT_EQ(out.replacements[0].originalWord, "new yorc");
    // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
    // test.
    EXPECT_EQ(out.replacements[0].reason.rfind("CTC-vs-CTC (multi-word)", 0), 0u);
}

TEST(RescoringPassTest, TermMatchingTwiceIsAppliedTwice) {
    const R r = rescorer({term("Kavel")});
    LogProbRows rows(40);
    // Evidence is needed twice: the window of word 0 ends near frame 9 (3 + 6) and cannot reach
    // frame 20.
    rows.sequence(0, ctcIds("kavel")).sequence(20, ctcIds("kavel"));
    const auto out = rescore(r, "Cavel and the cavel", rows);  // words 0 and 3
    EXPECT_EQ(out.text, "Kavel and the Kavel");                // the term keeps its own capital
    EXPECT_EQ(out.replacements.size(), 2u);
}

TEST(RescoringPassTest, OtherTermsFormsShortTermsAndTextRebuilding) {
    LogProbRows rows(40);
    rows.sequence(0, ctcIds("kavel"));
    // "cavel" is a vocabulary form of its own, so the similar term leaves it alone.
    const auto guarded =
        rescore(rescorer({term("Kavel"), term("Gizmo", std::vector<std::string>{"cavel"})}), "cavel", rows);
    EXPECT_FALSE(guarded.wasModified);
    // A term shorter than the vocabulary's minimum length is never a candidate.
    CustomVocabularyContext shortTerms;
    shortTerms.terms = {term("ka")};
    const R tiny(nullptr, shortTerms, vocabularytests::fixtureTokenizer(), {});
    LogProbRows ka(20);
    ka.sequence(0, ctcIds("ka"));
    // The minimum similarity is 0 and the audio spells "ka", so neither of them can be the reason
    // the two-letter term is passed over; the default minimum length is 3.
    const auto none = tiny.ctcTokenRescore("kb  went!", spacedWords("kb went!"), ka.rows(), 0.08, 3.0f, 0.5, 0.0f);
    EXPECT_FALSE(none.wasModified);
    EXPECT_EQ(none.text, "kb went!");  // rebuilt from the words, punctuation-only or not
}

TEST(RescoringPassTest, WordCentricPassWithTheBkTree) {
    const R r = rescorer({term("Quetzal"), term("New York")}, true);
    LogProbRows rows(40);
    rows.sequence(10, ctcIds("quetzal"));
    // "kwetsal" is three substitutions from "quetzal", 1 − 3/7 or about 0.571, just above the 0.52
    // required. "kwet" is word 2, so its evidence starts at frame 10.
    const auto out = rescore(r, "we saw kwet sal today", rows);
    EXPECT_EQ(out.text, "we saw Quetzal today");
    ASSERT_EQ(out.replacements.size(), 1u);
    EXPECT_EQ(out.replacements[0].originalWord, "kwet sal");

    LogProbRows other(40);
    other.sequence(10, ctcIds("kwet sal"));
    // The acoustic comparison applies in this pass too: when the audio spells the recognised
    // words, a candidate found through the tree is still refused.
    EXPECT_FALSE(rescore(r, "we saw kwet sal today", other).wasModified);
}

}  // namespace
}  // namespace brenvo
