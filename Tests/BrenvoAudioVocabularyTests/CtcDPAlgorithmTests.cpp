/*
 * Checks the dynamic program that places a keyword's tokens on frames of log-probabilities. The
 * tables are small enough to work out each best placement by hand. One entry point searches all
 * rows and returns the hits that reach a threshold; the other returns a single best score inside a
 * frame window, with special scores when no placement exists. Scores are averages over the tokens
 * that are not wildcards.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/CtcDPAlgorithm.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brenvo {
namespace {

using Rows = std::vector<std::vector<float>>;
constexpr float kNeg = CtcDPAlgorithm::unreachable;

/// Rows of two classes where class 0 has the given log-probabilities and class 1 a fixed -9.
Rows classZero(const std::vector<float>& values) {
    Rows rows;
    // Class 1 gives the rows a second column, so they look like real multi-class output; the tests
    // using this helper never ask for it by a valid id.
    for (float v : values) rows.push_back({v, -9.0f});
    return rows;
}

TEST(CtcDPAlgorithmTest, OneTokenTakesTheBestFrame) {
    const auto hits = CtcDPAlgorithm::ctcWordSpotMultiple(classZero({-1.0f, -0.2f, -3.0f}), {0}, -15.0f);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_FLOAT_EQ(hits[0].score, -0.2f);
    EXPECT_EQ(hits[0].startFrame, 1);
    // The end frame is exclusive: a match on frame 1 alone is reported as 1 to 2.
    EXPECT_EQ(hits[0].endFrame, 2);
}

TEST(CtcDPAlgorithmTest, FramesBetweenTokensCostNothing) {
    // Every other cell is -30, so charging even one of the frames between the matches would push
    // the average below the -15 threshold. The expected score is (-0.5 + -1.5) / 2 = -1.
    Rows rows(8, std::vector<float>{-30.0f, -30.0f});
    rows[0][0] = -0.5f;
    rows[5][1] = -1.5f;
    const auto hits = CtcDPAlgorithm::ctcWordSpotMultiple(rows, {0, 1}, -15.0f);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_FLOAT_EQ(hits[0].score, -1.0f);
    EXPECT_EQ(hits[0].startFrame, 5);  // where the last token matched
    const auto window = CtcDPAlgorithm::ctcWordSpotConstrained(rows, {0, 1}, 0, 8);
    EXPECT_FLOAT_EQ(window.score, -1.0f);
    EXPECT_EQ(window.startFrame, 5);
    EXPECT_EQ(window.endFrame, 6);
}

TEST(CtcDPAlgorithmTest, WildcardsCostNothingAndAreNotCounted) {
    const Rows rows = classZero({-2.0f, -4.0f, -6.0f});
    // Three entries on three frames leave one placement: frame 0, wildcard on frame 1, frame 2. A
    // wildcard that took up no frame would allow frames 0 and 1 and a score of -3.
    const auto hits = CtcDPAlgorithm::ctcWordSpotMultiple(rows, {0, -1, 0}, -15.0f);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_FLOAT_EQ(hits[0].score, -4.0f);  // (-2 + -6) / 2
    const auto wildcards = CtcDPAlgorithm::ctcWordSpotMultiple(rows, {-1, -1}, -15.0f);
    ASSERT_EQ(wildcards.size(), 1u);
    EXPECT_FLOAT_EQ(wildcards[0].score, 0.0f);  // not divided
    // Only -1 is a wildcard; -2 counts as an ordinary id, so 3 and -2 make two.
    EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount({-1, 3, -2, -1}), 2);
}

TEST(CtcDPAlgorithmTest, UnreachableAndTooLongKeywords) {
    const Rows rows = classZero({-1.0f, -2.0f});
    // Three tokens cannot fit on two frames. The threshold is low enough to pass any ordinary
    // score, so the empty result comes from the missing placement.
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(rows, {0, 0, 0}, -1e30f).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(rows, {7}, -1e30f).empty());  // id beyond the row
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple({}, {0}, -15.0f).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(rows, {}, -15.0f).empty());

    const auto tooLong = CtcDPAlgorithm::ctcWordSpotConstrained(rows, {0, 0, 0}, 0, 2);
    EXPECT_TRUE(std::isinf(tooLong.score) && tooLong.score < 0);
    EXPECT_EQ(tooLong.startFrame, 0);
    EXPECT_EQ(tooLong.endFrame, 0);
    // Two tokens do fit in this window, but neither id exists in the two-class rows. The result is
    // therefore the finite sentinel averaged over two tokens, unlike the minus infinity of a
    // keyword that is too long.
    const auto unreachable = CtcDPAlgorithm::ctcWordSpotConstrained(rows, {5, 6}, 0, 2);
    EXPECT_FLOAT_EQ(unreachable.score, kNeg / 2.0f);
    EXPECT_EQ(unreachable.startFrame, 0);
    EXPECT_EQ(unreachable.endFrame, 0);
}

TEST(CtcDPAlgorithmTest, WindowIsClampedAndFramesAreAbsolute) {
    const Rows rows = classZero({-5.0f, -5.0f, -0.1f, -5.0f, -0.3f, -5.0f});
    // Frame 2 has the best value of all but lies outside the window, so frame 4 wins. It is
    // reported as 4, counted from the first row, not as 1 from the window's start.
    const auto inside = CtcDPAlgorithm::ctcWordSpotConstrained(rows, {0}, 3, 6);
    EXPECT_FLOAT_EQ(inside.score, -0.3f);
    EXPECT_EQ(inside.startFrame, 4);
    EXPECT_EQ(inside.endFrame, 5);
    // The bounds are cut to 0 and 6, which brings frame 2 back into reach.
    const auto clamped = CtcDPAlgorithm::ctcWordSpotConstrained(rows, {0}, -4, 99);
    EXPECT_FLOAT_EQ(clamped.score, -0.1f);
    EXPECT_EQ(clamped.startFrame, 2);
    const auto empty = CtcDPAlgorithm::ctcWordSpotConstrained(rows, {0}, 4, 4);
    EXPECT_TRUE(std::isinf(empty.score));
    // With nothing to search, the start frame is the window's own start instead of 0.
    EXPECT_EQ(empty.startFrame, 4);
}

TEST(CtcDPAlgorithmTest, ThresholdIsInclusive) {
    const Rows rows = classZero({-2.5f});
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(rows, {0}, -2.5f).size(), 1u);
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(rows, {0}, -2.4f).empty());
}

}  // namespace
}  // namespace brenvo
