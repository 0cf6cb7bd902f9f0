/*
 * Checks the free functions behind speaker matching: measuring distance, validating embeddings,
 * deciding on assignment, creating speakers, and updating, trimming or merging their histories.
 * They hand their results back as values, so a test feeds the list returned by one call into the
 * next. Refusals show up as an infinite distance, false, a null pointer or an empty optional,
 * often with a line on stderr, which the tests capture and search. An impossible history limit
 * throws instead.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <limits>

#include "BrenvoAudio/Diarizer/SpeakerUtilities.h"
#include "TestSupport/CapturedStream.h"

using namespace brenvo;
using namespace std::chrono_literals;
namespace su = brenvo::SpeakerUtilities;

namespace {

// "prefix<i>" built without operator+ on a literal (GCC 12 warns falsely about that at -O3).
[[maybe_unused]] std::string utilityTag(const char* prefix, int i) {
    std::string text(prefix);
    text += std::to_string(i);
    return text;
}
constexpr float inf = std::numeric_limits<float>::infinity();
}  // namespace

TEST(SpeakerUtilities, CosineDistance) {
    EXPECT_NEAR(su::cosineDistance({0.6f, 0.8f}, {0.6f, 0.8f}), 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(su::cosineDistance({1, 0}, {-1, 0}), 2.0f);
    EXPECT_FLOAT_EQ(su::cosineDistance({1, 0}, {0, 1}), 1.0f);
    // Length plays no part, just direction: {1, 0} and {2, 0} are at distance 0.
    EXPECT_FLOAT_EQ(su::cosineDistance({1, 0}, {2, 0}), 0.0f);
    // Vectors that cannot be compared give infinity, which can never pass for a near match. The
    // capture has to start before these calls, and its text is read once they are done.
    testsupport::CapturedStream err(STDERR_FILENO);
    EXPECT_EQ(su::cosineDistance({1, 0}, {1, 0, 0}), inf);
    EXPECT_EQ(su::cosineDistance({}, {}), inf);
    EXPECT_EQ(su::cosineDistance({0, 0}, {1, 0}), inf);
    const std::string text = err.finish();
    EXPECT_NE(text.find("Invalid embeddings: a.count=2, b.count=3"), std::string::npos);
    EXPECT_NE(text.find("Zero magnitude embedding detected"), std::string::npos);
}

TEST(SpeakerUtilities, ValidateEmbedding) {
    testsupport::CapturedStream err(STDERR_FILENO);
    EXPECT_FALSE(su::validateEmbedding({0.05f, 0}, 0.1f));
    // The magnitude is checked before the components. An infinite component gives an infinite
    // magnitude, which passes the minimum and is caught by the NaN or Inf check. A NaN magnitude
    // already fails the minimum, hence the message "Low magnitude embedding: nan".
    EXPECT_FALSE(su::validateEmbedding({1, inf}, 0.1f));
    EXPECT_FALSE(su::validateEmbedding({1, std::nanf("")}, 0.1f));
    EXPECT_FALSE(su::validateEmbedding({}, 0.1f));
    EXPECT_TRUE(su::validateEmbedding({0.2f, 0}, 0.1f));
    const std::string text = err.finish();
    EXPECT_NE(text.find("Low magnitude embedding: 0.05"), std::string::npos);
    EXPECT_NE(text.find("Embedding contains NaN or Inf"), std::string::npos);
    EXPECT_NE(text.find("Low magnitude embedding: nan"), std::string::npos);
    EXPECT_NE(text.find("Empty embedding"), std::string::npos);
}

TEST(SpeakerUtilities, AssignmentDecisions) {
    const auto config = AssignmentConfig::macOS();
    struct Case {
        float distance, duration;
        bool assign, update;
        const char* reason;
    };
    // A very near match is assigned even at 0.5 s, but does not update the voiceprint. With enough
    // speech, 0.4 assigns and updates while 0.5 just assigns, so the limit for updating is
    // stricter than the one for assigning. NaN fails every comparison and must end as too far,
    // never as a match.
    const Case cases[] = {{0.1f, 0.5f, true, false, "Very high confidence match"},
                          {0.4f, 5.0f, true, true, "Sufficient confidence and duration"},
                          {0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
                          {0.5f, 0.5f, false, false, "Duration too short"},
                          {0.7f, 5.0f, false, false, "Distance too far"},
                          {std::nanf(""), 5.0f, false, false, "Distance too far"}};
    for (const auto& c : cases) {
        const auto d = su::shouldAssignSpeaker(c.distance, c.duration, config);
        EXPECT_EQ(d.shouldAssign, c.assign) << c.distance;
        EXPECT_EQ(d.shouldUpdate, c.update) << c.distance;
        EXPECT_EQ(d.reason, c.reason);
        // For a NaN distance the confidence is NaN too, which equals nothing, so it cannot be
        // compared.
        if (!std::isnan(c.distance)) {
            EXPECT_FLOAT_EQ(d.confidence, 1 - c.distance);
        }
    }
    EXPECT_EQ(AssignmentConfig::iOS().maxDistanceForAssignment, 0.55f);
    EXPECT_EQ(AssignmentConfig::current(), AssignmentConfig::macOS());
}

TEST(SpeakerUtilities, ClosestSpeakerAndCreation) {
    // With no candidates the result is a null speaker at infinite distance, so callers must test
    // the pointer before using it.
    EXPECT_EQ(su::findClosestSpeaker({1, 0}, {}).first, nullptr);
    EXPECT_EQ(su::findClosestSpeaker({1, 0}, {}).second, inf);
    auto a = std::make_shared<Speaker>(std::string("a"), std::nullopt, std::vector<float>{1, 1});
    auto b = std::make_shared<Speaker>(std::string("b"), std::nullopt, std::vector<float>{1, 1});
    // Both speakers are equally far away, and the first in the list wins. This needs a strict
    // comparison in the search.
    EXPECT_EQ(su::findClosestSpeaker({1, 0}, {a, b}).first, a);

    testsupport::CapturedStream err(STDERR_FILENO);
    // The minimum is inclusive: 3.9 s is refused and 4.0 s below is accepted. The accepted {3, 4}
    // comes back normalised, with a name built from the id.
    const auto tooShort = su::validateSpeakerCreation("2", std::nullopt, 3.9f, {1, 0}, AssignmentConfig::macOS());
    EXPECT_EQ(tooShort.reason(), "Duration 3.9 < minimum 4.0");
    const auto ok = su::validateSpeakerCreation("2", std::nullopt, 4.0f, {3, 4}, AssignmentConfig::macOS());
    ASSERT_TRUE(ok.isSuccess());
    EXPECT_EQ(ok.params()->name, "Speaker 2");
    EXPECT_FLOAT_EQ(ok.params()->embedding[0], 0.6f);
    // Where validateSpeakerCreation returns the reason, createSpeaker returns null and writes the
    // reason to stderr.
    EXPECT_EQ(su::createSpeaker("3", std::nullopt, 1.0f, {1, 0}, AssignmentConfig::macOS()), nullptr);
    const auto made = su::createSpeaker("3", std::string("Zoe"), 5.0f, {0, 2}, AssignmentConfig::macOS());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name, "Zoe");
    EXPECT_FALSE(made->isPermanent);
    EXPECT_NE(err.finish().find("Failed to create speaker: Duration 1.0 < minimum 4.0"), std::string::npos);
}

TEST(SpeakerUtilities, UpdateEmbeddingAndHistories) {
    // The blend is 0.9 × {1, 0} + 0.1 × {0, 1} = {0.9, 0.1}. Its length is sqrt(0.82), about
    // 0.9055, so the first component ends near 0.9939.
    const auto blended = su::updateEmbedding({1, 0}, {0, 1}, 0.9f);
    ASSERT_TRUE(blended);
    EXPECT_NEAR((*blended)[0], 0.9f / std::sqrt(0.82f), 1e-5);
    {
        testsupport::CapturedStream err(STDERR_FILENO);
        EXPECT_FALSE(su::updateEmbedding({}, {0, 1}, 0.9f));
        EXPECT_FALSE(su::updateEmbedding({1, 0}, {0, 0.01f}, 0.9f));
        EXPECT_NE(err.finish().find("Invalid embeddings for update"), std::string::npos);
    }
    std::vector<RawEmbedding> list;
    // A recalculation is not asked for at one or two entries, but it is at three.
    auto r = su::addRawEmbedding(list, "s0", {1, 0}, {}, 50);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->updated.size(), 1u);
    EXPECT_FALSE(r->shouldRecalculate);
    r = su::addRawEmbedding(r->updated, "s1", {1, 0}, {}, 50);
    EXPECT_FALSE(r->shouldRecalculate);
    r = su::addRawEmbedding(r->updated, "s2", {1, 0}, {}, 50);
    EXPECT_TRUE(r->shouldRecalculate);
    std::vector<RawEmbedding> full;
    for (int i = 0; i < 50; ++i) full.emplace_back(utilityTag("f", i), std::vector<float>{1, 0}, SpeakerTime{});
    // The list is already at its limit, so f0 makes room for the new entry and the mean has to be
    // recalculated.
    r = su::addRawEmbedding(full, "new", {1, 0}, {}, 50);
    EXPECT_EQ(r->updated.size(), 50u);
    EXPECT_EQ(r->updated.front().segmentId, "f1");
    EXPECT_TRUE(r->shouldRecalculate);
    EXPECT_THROW(su::addRawEmbedding({}, "x", {1, 0}, {}, 0), std::invalid_argument);

    // No entries remain, so there is nothing to recalculate a mean from.
    const auto removal = su::removeRawEmbedding({RawEmbedding("only", {1, 0}, {})}, "only");
    EXPECT_TRUE(removal.updated.empty());
    EXPECT_TRUE(removal.removed);
    EXPECT_FALSE(removal.shouldRecalculate);

    // The segment of 1.5 s reaches the minimum of 1.0 s, so the duration grows from 2.0 to 3.5.
    // The 0.5 s segment below is refused outright and yields no update.
    const auto update = su::updateSpeakerWithSegment({1, 0}, {}, 2.0f, {0, 3}, 1.5f, "seg", 0.9f, 1.0f);
    ASSERT_TRUE(update);
    EXPECT_FLOAT_EQ(update->updatedDuration, 3.5f);
    EXPECT_EQ(update->updatedRawEmbeddings.size(), 1u);
    EXPECT_TRUE(update->updatedMainEmbedding);
    EXPECT_FALSE(su::updateSpeakerWithSegment({1, 0}, {}, 2.0f, {0, 3}, 0.5f, "seg", 0.9f, 1.0f));
    // A vector of another length does not fail the update. The main embedding is just absent from
    // the result, so a caller must check for it and keep the one it has.
    const auto mismatched = su::updateSpeakerWithSegment({1, 0, 0}, {}, 2.0f, {0, 3}, 1.5f, "seg", 0.9f, 1.0f);
    ASSERT_TRUE(mismatched);
    EXPECT_FALSE(mismatched->updatedMainEmbedding);
}

TEST(SpeakerUtilities, MergeAndAverage) {
    const auto t0 = std::chrono::system_clock::now();
    std::vector<RawEmbedding> one, two;
    for (int i = 0; i < 30; ++i) one.emplace_back(utilityTag("a", i), std::vector<float>{1, 0}, t0 + 2s * i);
    for (int i = 0; i < 30; ++i) two.emplace_back(utilityTag("b", i), std::vector<float>{0, 1}, t0 + 2s * i + 1s);
    // The two lists hold 60 entries on alternating seconds. Trimming to 50 sorts them newest
    // first, so b29 leads. With room for 100 they are joined in their given order, a0 first, so
    // callers cannot count on one order.
    const auto kept = su::mergeSpeakers(one, 1.0f, two, 2.0f, 50);
    ASSERT_EQ(kept.mergedRaw.size(), 50u);
    EXPECT_EQ(kept.mergedRaw.front().segmentId, "b29");
    EXPECT_FLOAT_EQ(kept.mergedDuration, 3.0f);
    const auto all = su::mergeSpeakers(one, 1.0f, two, 2.0f, 100);
    ASSERT_EQ(all.mergedRaw.size(), 60u);
    EXPECT_EQ(all.mergedRaw.front().segmentId, "a0");
    EXPECT_EQ(all.mergedRaw.back().segmentId, "b29");

    // The vector of length 3 is left out. The other two average to (0.5, 0.5), which normalises to
    // 0.7071 each.
    const auto mean = su::averageEmbeddings({{1, 0}, {0, 1}, {1, 1, 1}});
    ASSERT_TRUE(mean);
    EXPECT_NEAR((*mean)[0], 0.70710677f, 1e-6);
    EXPECT_EQ(mean->size(), 2u);
    EXPECT_FALSE(su::averageEmbeddings({}));
    EXPECT_FALSE(su::averageEmbeddings({{}}));
}
