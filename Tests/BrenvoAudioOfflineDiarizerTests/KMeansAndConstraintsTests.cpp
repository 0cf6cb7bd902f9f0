/*
 * Checks how requested speaker counts are resolved against the number of embeddings, and the
 * seeded k-means that splits embeddings into a given number of clusters. Resolving yields an
 * optional exact count and a lower and upper bound that fit the data. K-means works on unit-length
 * copies and draws its random numbers from its own generator, so a seed gives the same labels and
 * centroids on each run.
 */
#include <gtest/gtest.h>

#include "BrenvoAudio/Diarizer/Offline/KMeansClustering.h"
#include "BrenvoAudio/Diarizer/Offline/SpeakerCountConstraints.h"
#include "TestSupport/LogRecorder.h"

namespace {

using brenvo::KMeansClustering;
using brenvo::SpeakerCountConstraints;

TEST(SpeakerCountConstraints, ResolvesTheThreeSettings) {
    struct Case {
        int64_t n;
        std::optional<int64_t> exact, min, max;
        SpeakerCountConstraints expected;
    };
    // Expected values are the exact count, the minimum and the maximum. When the two bounds meet,
    // the exact count is filled in as well: with 2 embeddings and a minimum of 4, all three become
    // 2.
    const std::vector<Case> cases{
        {5, 3, 1, 2, {3, 3, 3}},                        // the exact count overrides both bounds
        {2, std::nullopt, 4, std::nullopt, {2, 2, 2}},  // bounded by the embeddings at hand
        {10, std::nullopt, 6, 3, {3, 3, 3}},            // crossed bounds: the lower one gives way
        {10, std::nullopt, 2, std::nullopt, {std::nullopt, 2, 10}},
        {10, std::nullopt, 0, 4, {std::nullopt, 1, 4}},  // a lower bound of 0 counts as 1
        {10, std::nullopt, -3, std::nullopt, {std::nullopt, 1, 10}},
    };
    for (const auto& c : cases) {
        testsupport::LogRecorder log;
        EXPECT_EQ(SpeakerCountConstraints::resolve(c.n, c.exact, c.min, c.max), c.expected) << c.n;
    }
    testsupport::LogRecorder log;
    (void)SpeakerCountConstraints::resolve(10, std::nullopt, 6, 3);
    EXPECT_TRUE(log.contains("SpeakerCountConstraints", std::nullopt,
                             "minSpeakers (6) > maxSpeakers (3); clamping minSpeakers to 3"));
    (void)SpeakerCountConstraints::resolve(2, std::nullopt, 4, std::nullopt);
    // Cutting the minimum from 4 to 2 because of the few embeddings is not logged as a minimum of
    // 2 crossing the maximum.
    EXPECT_FALSE(log.contains("SpeakerCountConstraints", std::nullopt, "minSpeakers (2)"));
    (void)SpeakerCountConstraints::resolve(10, std::nullopt, 2, std::nullopt);
    EXPECT_TRUE(log.contains("SpeakerCountConstraints", platform::LogType::debug,
                             "Resolved constraints: numSpeakers=nil, min=2, max=10"));
}

TEST(KMeansClustering, GeneratorFollowsTheLinearCongruentialStepAndLemire) {
    KMeansClustering::SeededRNG rng(42);
    EXPECT_EQ(rng.next(), 10481999410520546993ULL);
    EXPECT_EQ(rng.next(), 4159066171780167020ULL);
    EXPECT_EQ(rng.next(), 7615522811268512075ULL);
    KMeansClustering::SeededRNG bounded(42);
    std::vector<uint64_t> draws;
    for (int i = 0; i < 5; ++i) draws.push_back(bounded.nextBelow(10));
    // A bounded draw is the upper 64 bits of next() · 10, in effect the fraction of the full range
    // times 10. The three values above are about 0.568, 0.225 and 0.413 of 2^64, which gives 5, 2
    // and 4.
    EXPECT_EQ(draws, (std::vector<uint64_t>{5, 2, 4, 6, 6}));
}

TEST(KMeansClustering, SeededRunsGiveGoldenLabels) {
    const std::vector<std::vector<double>> points{{1, 0.1},  {0.9, 0.2},   {0.1, 1},   {0.2, 0.9},
                                                  {-1, 0.1}, {-0.9, -0.2}, {1.1, 0.0}, {0.0, 1.2}};
    const auto first = KMeansClustering::clusterWithCentroids(points, 3, 100, 42);
    // Points 0, 1 and 6 lie near the positive x axis, 2, 3 and 7 near the positive y axis, 4 and 5
    // near the negative x axis. The seed changes the numbering, as the run with 7 shows, but not
    // these groups.
    EXPECT_EQ(first.clusters, (std::vector<int64_t>{2, 2, 1, 1, 0, 0, 2, 1}));
    ASSERT_EQ(first.centroids.size(), 3u);
    // A centroid is the plain mean of unit vectors and is not scaled back to length 1: points 4
    // and 5 have x values of -0.99504 and -0.97619 once normalised, with mean -0.98561.
    EXPECT_NEAR(first.centroids[0][0], -0.985612125197, 1e-11);
    EXPECT_NEAR(first.centroids[1][1], 0.990408083465, 1e-11);
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(points, 3, 100, 7).clusters,
              (std::vector<int64_t>{2, 2, 0, 0, 1, 1, 2, 0}));
    const auto again = KMeansClustering::clusterWithCentroids(points, 3, 100, 42);
    EXPECT_EQ(again.clusters, first.clusters);
    EXPECT_EQ(again.centroids, first.centroids);
}

TEST(KMeansClustering, TrivialAnswers) {
    const std::vector<std::vector<double>> points{{3, 4}, {0, 2}};
    EXPECT_TRUE(KMeansClustering::clusterWithCentroids({}, 2, 10, 1).clusters.empty());
    const auto all = KMeansClustering::clusterWithCentroids(points, 2, 10, 1);  // k = N: the inputs as they are
    EXPECT_EQ(all.clusters, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(all.centroids, points);
    // Asking for 0 clusters still labels each point, all with 0.
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(points, 0, 10, 1).clusters, (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(KMeansClustering::clusterWithCentroids({{}, {}}, 1, 10, 1).clusters, (std::vector<int64_t>{0, 0}));
    // Everything nearest to centroid 0 at once: all-zero labels, returned at the first assignment.
    const std::vector<std::vector<double>> same{{1, 0}, {1, 0}, {1, 0}};
    // Identical points are equally near to both centroids, and the tie goes to the lower index.
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(same, 2, 10, 3).clusters, (std::vector<int64_t>{0, 0, 0}));
    // No iterations: zeros and the initial (normalised) centroids.
    const auto none = KMeansClustering::clusterWithCentroids({{2, 0}, {0, 2}, {0, 3}}, 2, 0, 5);
    EXPECT_EQ(none.clusters, (std::vector<int64_t>{0, 0, 0}));
    for (const auto& c : none.centroids) EXPECT_DOUBLE_EQ(c[0] * c[0] + c[1] * c[1], 1.0);
}

}  // namespace
