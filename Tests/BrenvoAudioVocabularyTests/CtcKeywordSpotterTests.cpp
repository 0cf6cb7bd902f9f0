#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ASR/CustomVocabulary/CtcKeywordSpotter.h"
#include "VocabularyTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace brenvo {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testsupport::ctcBlankId;
using testsupport::ctcIds;
using vocabularytests::vocabularyOfTerms;

CustomVocabularyTerm withCtc(const std::string& text) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, ctcIds(text));
}

CtcKeywordSpotter spotterFor(const vocabularytests::CtcHome& home) {
    CtcModels models = home.load();
    const auto blank = static_cast<int64_t>(models.vocabulary.size());
    return CtcKeywordSpotter(std::move(models), blank);
}

/// Audio whose CTC frames spell `text` from frame `first` on, the blank winning elsewhere.
std::vector<float> spokenAudio(std::size_t samples, int64_t first, const std::string& text) {
    std::vector<float> audio(samples);
    testsupport::fillCtcBlank(audio, 0, static_cast<int64_t>(samples) / testsupport::kCtcFrameSamples);
    testsupport::addCtcEvidence(audio, first, ctcIds(text));
    return audio;
}

TEST(CtcKeywordSpotterTest, WindowsOfLongAudio) {
    using W = std::vector<std::pair<int64_t, int64_t>>;
    EXPECT_EQ(CtcKeywordSpotter::chunkWindows(0), W{});
    EXPECT_EQ(CtcKeywordSpotter::chunkWindows(240000), (W{{0, 240000}}));
    EXPECT_EQ(CtcKeywordSpotter::chunkWindows(240001), (W{{0, 240000}, {208000, 240001}}));
    EXPECT_EQ(CtcKeywordSpotter::chunkWindows(500000), (W{{0, 240000}, {208000, 448000}, {416000, 500000}}));
}

TEST(CtcKeywordSpotterTest, LogSoftmax) {
    const auto row = CtcKeywordSpotter::logSoftmax({1.0f, 2.0f, 3.0f}, 1.0f);
    float sum = 0;
    for (float v : row) sum += std::exp(v);
    EXPECT_NEAR(sum, 1.0f, 1e-6);
    EXPECT_NEAR(row[2] - row[1], 1.0f, 1e-6);
    EXPECT_EQ(CtcKeywordSpotter::logSoftmax(row, 1.0f), row);  // already log-probabilities
    const auto hot = CtcKeywordSpotter::logSoftmax({1.0f, 2.0f}, 2.0f);
    EXPECT_NEAR(hot[1] - hot[0], 0.5f, 1e-6);
    EXPECT_TRUE(CtcKeywordSpotter::logSoftmax({}, 1.0f).empty());
}

TEST(CtcKeywordSpotterTest, OnePassTrimsThePaddingAndFindsTheTerm) {
    vocabularytests::CtcHome home;
    const CtcKeywordSpotter spotter = spotterFor(home);
    EXPECT_EQ(spotter.blankId(), ctcBlankId());
    const auto vocabulary = vocabularyOfTerms({withCtc("kavel"), withCtc("xyzxyzxyz")});  // the second scores about −18
    const auto result = spotter.spotKeywordsWithLogProbs(spokenAudio(16000, 3, "kavel"), vocabulary);
    // 187 rows for a 240,000-sample pass; one second keeps ceil(16000 / (240000 / 187)) = 13.
    EXPECT_EQ(result.totalFrames, 13);
    ASSERT_EQ(result.logProbs.size(), 13u);
    EXPECT_DOUBLE_EQ(result.frameDuration, 16000.0 / 13.0 / 16000.0);
    EXPECT_EQ(result.logProbs[0].size(), static_cast<std::size_t>(testsupport::ctcClassCount()));
    ASSERT_EQ(result.detections.size(), 1u);
    const KeywordDetection& hit = result.detections[0];
    EXPECT_EQ(hit.term.text, "kavel");
    EXPECT_EQ(hit.startFrame, 3 + 5);  // the term's last token
    EXPECT_EQ(hit.endFrame, hit.startFrame + 1);
    EXPECT_DOUBLE_EQ(hit.endTime - hit.startTime, result.frameDuration);
    EXPECT_NEAR(hit.score, 0.0f, 1e-3);
}

TEST(CtcKeywordSpotterTest, EveryModelLayoutGivesTheSameRows) {
    const auto audio = spokenAudio(48000, 10, "quetzal");
    std::vector<std::vector<float>> reference;
    {
        vocabularytests::CtcHome home;
        reference = spotterFor(home).spotKeywordsWithLogProbs(audio, {}).logProbs;
    }
    ASSERT_EQ(reference.size(), 38u);  // ceil(48000 / (240000 / 187))
    struct Case {
        const char* name;
        testsupport::CtcModelOptions options;
    };
    const Case cases[] = {
        {"rank-1 audio", {.rank1Audio = true}},
        {"float16 audio", {.float16Audio = true}},
        {"rank-4 mel", {.melRank4 = true}},
        {"no mel_length", {.melLengthOutput = false}},
        {"rank-4 head", {.headRank4 = true}},
        {"probabilities head, no input_1", {.probabilitiesHead = true, .declareInput1 = false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vocabularytests::CtcHome home(c.options);
        const auto rows = spotterFor(home).spotKeywordsWithLogProbs(audio, {}).logProbs;
        ASSERT_EQ(rows.size(), reference.size());
        // A probabilities head goes through the same log-softmax, which keeps each row's order.
        for (std::size_t t = 0; t < rows.size(); ++t) {
            const auto best = std::max_element(rows[t].begin(), rows[t].end()) - rows[t].begin();
            EXPECT_EQ(best, std::max_element(reference[t].begin(), reference[t].end()) - reference[t].begin()) << t;
            if (!c.options.probabilitiesHead) {
                EXPECT_EQ(rows[t], reference[t]) << t;
            }
        }
    }
}

TEST(CtcKeywordSpotterTest, LongAudioIsStitchedFromOverlappingPasses) {
    vocabularytests::CtcHome home;
    const CtcKeywordSpotter spotter = spotterFor(home);
    // 500,000 samples: three passes. The second starts half a CTC frame into frame 162, so its
    // rows read the second quarter of each frame: the evidence is written there too.
    std::vector<float> audio = spokenAudio(500000, 360, "kavel");  // third pass only
    testsupport::addCtcEvidence(audio, 170, ctcIds("zebra"));      // where passes one and two overlap
    for (std::size_t frame = 0; frame + 1 < audio.size() / 1280; ++frame) {
        for (std::size_t v = 0; v < 64; ++v) audio[frame * 1280 + 320 + v] = audio[frame * 1280 + 960 + v];
    }
    const auto result =
        spotter.spotKeywordsWithLogProbs(audio, vocabularyOfTerms({withCtc("kavel"), withCtc("zebra")}));
    const double d = 240000.0 / 187.0 / 16000.0;
    EXPECT_DOUBLE_EQ(result.frameDuration, d);
    const auto overlap = static_cast<int64_t>(32000.0 / 16000.0 / d);  // 24 rows are averaged per seam
    // Rows: 187 + (187 − 24) + (third pass: 84,000 samples → 66 rows, 24 of them averaged).
    EXPECT_EQ(result.totalFrames, 187 + (187 - overlap) + (66 - overlap));
    ASSERT_EQ(result.detections.size(), 2u);
    EXPECT_EQ(result.detections[0].term.text, "kavel");
    EXPECT_NEAR(result.detections[0].score, 0.0f, 1e-3);
    EXPECT_NEAR(result.detections[1].score, 0.0f, 1e-3);
}

TEST(CtcKeywordSpotterTest, ThresholdsAndSkippedTerms) {
    vocabularytests::CtcHome home;
    const CtcKeywordSpotter spotter = spotterFor(home);
    const auto audio = spokenAudio(15360, 1, "ab");  // twelve whole frames; "▁ab" on frames 1-3
    // Scores: a wildcard-free term whose tokens never appear scores about −20 per token.
    CustomVocabularyTerm absent("xyz", std::nullopt, std::nullopt, std::nullopt,
                                std::vector<int64_t>{1, 2, 25});  // ▁ a x
    CustomVocabularyTerm fourTokens("wxyz", std::nullopt, std::nullopt, std::nullopt,
                                    std::vector<int64_t>{1, 2, 3, 25});
    // Without a minimum, -15 for everyone; ▁ a x scores (0 + 0 − 20) / 3 ≈ −6.7: found.
    auto result = spotter.spotKeywordsWithLogProbs(audio, vocabularyOfTerms({absent}));
    EXPECT_EQ(result.detections.size(), 1u);
    // −6.7 fails a minimum of −6; the four-token term (≈ −5) passes −5.5 relaxed to −6.5, not −3 relaxed to −4.
    EXPECT_TRUE(spotter.spotKeywordsWithLogProbs(audio, vocabularyOfTerms({absent}), -6.0f).detections.empty());
    EXPECT_EQ(spotter.spotKeywordsWithLogProbs(audio, vocabularyOfTerms({fourTokens}), -5.5f).detections.size(), 1u);
    EXPECT_TRUE(spotter.spotKeywordsWithLogProbs(audio, vocabularyOfTerms({fourTokens}), -3.0f).detections.empty());

    // Too short, no tokens, empty ctcTokenIds (even with tokenIds): skipped. tokenIds alone: used.
    CustomVocabularyTerm shortTerm("ab", std::nullopt, std::nullopt, std::nullopt, ctcIds("ab"));
    CustomVocabularyTerm noTokens("abc");
    CustomVocabularyTerm emptyCtc("abc", std::nullopt, std::nullopt, ctcIds("ab"), std::vector<int64_t>{});
    CustomVocabularyTerm generic("abc", std::nullopt, std::nullopt, ctcIds("ab"));
    result = spotter.spotKeywordsWithLogProbs(audio, vocabularyOfTerms({shortTerm, noTokens, emptyCtc, generic}));
    ASSERT_EQ(result.detections.size(), 1u);
    EXPECT_EQ(result.detections[0].term, generic);
    auto lenient = vocabularyOfTerms({shortTerm});
    lenient.minTermLength = 2;
    EXPECT_EQ(spotter.spotKeywordsWithLogProbs(audio, lenient).detections.size(), 1u);

    // No terms: the rows still come back. No audio: nothing is computed.
    result = spotter.spotKeywordsWithLogProbs(audio, {});
    EXPECT_TRUE(result.detections.empty());
    EXPECT_EQ(result.totalFrames, 12);
    const auto empty = spotter.spotKeywordsWithLogProbs({}, vocabularyOfTerms({generic}));
    EXPECT_TRUE(empty.logProbs.empty());
    EXPECT_EQ(empty.frameDuration, 0.0);
}

TEST(CtcKeywordSpotterTest, ModelsOutsideTheContractFail) {
    vocabularytests::CtcHome home({.headRank2 = true});
    const CtcKeywordSpotter spotter = spotterFor(home);
    try {
        spotter.spotKeywordsWithLogProbs(std::vector<float>(16000), {});
        ADD_FAILURE();
    } catch (const ASRError& error) {
        EXPECT_EQ(std::string(error.what()), "ASR processing failed: Unexpected CTC output rank: [187, " +
                                                 std::to_string(testsupport::ctcClassCount()) + "]");
    }
}

}  // namespace
}  // namespace brenvo
