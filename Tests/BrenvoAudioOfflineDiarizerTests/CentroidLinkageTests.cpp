/*
 * Checks agglomerative clustering at two levels: the C function that builds a centroid linkage,
 * and the class that turns embeddings into speaker labels. The linkage has n - 1 rows of four
 * doubles: two node ids, the merge height and the size of the merged cluster. The class brings
 * embeddings to unit length, turns a cosine threshold into a distance, cuts the tree there and
 * numbers the clusters by first appearance. Merge heights on larger inputs are compared with a
 * Python reference, so that test needs the script to be runnable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "BrenvoAudio/Diarizer/Offline/AHCClustering.h"
#include "FastClusterWrapper/FastClusterWrapper.h"
#include "PythonReference.h"
#include "TestSupport/LogRecorder.h"

namespace {

using brenvo::AHCClustering;

TEST(CentroidLinkage, StatusTableInOrder) {
    const double points[4] = {0, 0, 3, 4};
    double out[8];
    // The filler value makes any write visible: the calls up to the all_of check must leave all
    // eight entries at -7, whether they report an error or have nothing to merge.
    std::fill(std::begin(out), std::end(out), -7.0);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(nullptr, 0, 2, out, 4), 1u);     // null data, even for n = 0
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points, 0, 2, nullptr, 4), 1u);  // null output
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points, 0, 2, out, 0), 0u);      // n = 0
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points, 2, 0, out, 4), 1u);      // d = 0
    // Sizes of 2^31 must be turned down before any data is read, since points holds just four
    // doubles.
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points, size_t{1} << 31, 2, out, 4), 2u);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points, 2, size_t{1} << 31, out, 4), 2u);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points, 2, 2, out, 3), 3u);  // too small
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points, 1, 2, out, 0), 0u);  // no merge
    EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](double v) { return v == -7.0; }));

    // The points (0, 0) and (3, 4) lie 5 apart, so the single row is 0, 1, 5, 2.
    ASSERT_EQ(fastcluster_compute_centroid_linkage(points, 2, 2, out, 4), 0u);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 1.0);
    EXPECT_DOUBLE_EQ(out[2], 5.0);
    EXPECT_EQ(out[3], 2.0);
    EXPECT_EQ(out[4], -7.0);  // nothing beyond 4(n − 1)
}

TEST(CentroidLinkage, NaNDistanceGivesStatusFiveAndLeavesTheOutput) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double points[6] = {0, 0, nan, 1, 2, 2};
    double out[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // Point 1 has a NaN coordinate, so its distances are NaN and cannot be ranked. The call
    // reports this without leaving a partial tree in the output.
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points, 3, 2, out, 8), 5u);
    EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](double v) { return v == -1; }));
}

TEST(CentroidLinkage, ThreePointsMergeClosestPairThenCentroid) {
    // 0 and 2 are closest (1 apart); their centroid (0.5, 0) lies 9.5 from point 1.
    const double points[6] = {0, 0, 10, 0, 1, 0};
    double out[8];
    ASSERT_EQ(fastcluster_compute_centroid_linkage(points, 3, 2, out, 8), 0u);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 2.0);
    EXPECT_DOUBLE_EQ(out[2], 1.0);
    // Leaves take ids 0 to n - 1 and merge number s gets id n + s. The first merge here is
    // therefore node 3, and the second row joins leaf 1 with it, smaller id first.
    EXPECT_EQ(out[3], 2.0);
    EXPECT_EQ(out[4], 1.0);
    EXPECT_EQ(out[5], 3.0);
    EXPECT_DOUBLE_EQ(out[6], 9.5);
    EXPECT_EQ(out[7], 3.0);
}

TEST(CentroidLinkage, MergeHeightsMatchScipyOnRandomPoints) {
    // The engine's sequence for a seed is fixed by the C++ standard, but the way
    // normal_distribution uses it is not. Points may differ between standard libraries, which does
    // no harm because the reference is given the same ones.
    std::mt19937 random(7);
    std::normal_distribution<double> normal;
    for (const auto& [n, d] : std::vector<std::pair<size_t, size_t>>{{2, 3}, {17, 4}, {60, 16}, {150, 8}}) {
        std::vector<double> flat(n * d);
        nlohmann::json points = nlohmann::json::array();
        for (size_t i = 0; i < n; ++i) {
            nlohmann::json row = nlohmann::json::array();
            // A few loose groups, as speaker embeddings form.
            const double shift = static_cast<double>(i % 4) * 3.0;
            for (size_t k = 0; k < d; ++k) {
                flat[i * d + k] = normal(random) + (k == 0 ? shift : 0.0);
                row.push_back(flat[i * d + k]);
            }
            points.push_back(row);
        }
        std::vector<double> out(4 * (n - 1));
        ASSERT_EQ(fastcluster_compute_centroid_linkage(flat.data(), n, d, out.data(), out.size()), 0u);
        const auto reference = offlinetest::runPythonReference("centroid_linkage.py", {{"points", points}});
        ASSERT_TRUE(reference.is_array());
        ASSERT_EQ(reference.size(), n - 1);
        std::vector<double> ours, theirs;
        for (size_t s = 0; s < n - 1; ++s) {
            ours.push_back(out[4 * s + 2]);
            theirs.push_back(reference[s][2].get<double>());
            EXPECT_LT(out[4 * s], out[4 * s + 1]);
        }
        EXPECT_DOUBLE_EQ(out[4 * (n - 2) + 3], static_cast<double>(n));  // the root holds everything
        // Centroid heights need not rise from merge to merge, and two implementations may list the
        // merges in different orders, so the heights are compared as sorted lists.
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        for (size_t s = 0; s < ours.size(); ++s)
            EXPECT_NEAR(ours[s], theirs[s], 1e-9 * (1 + theirs[s])) << n << " points";
    }
}

TEST(AHCClustering, SmallCasesAndThresholdCuts) {
    const AHCClustering ahc;
    EXPECT_TRUE(ahc.cluster({}, 0.6).empty());
    EXPECT_EQ(ahc.cluster({{1.0, 2.0}}, 0.6), (std::vector<int64_t>{0}));
    // Embeddings without dimensions have no distances to compare and all land in cluster 0.
    EXPECT_EQ(ahc.cluster({{}, {}, {}}, 0.6), (std::vector<int64_t>{0, 0, 0}));
    EXPECT_EQ(ahc.cluster({{1, 0}, {1, 0}}, 1.0), (std::vector<int64_t>{0, 0}));   // cut 0, distance 0
    EXPECT_EQ(ahc.cluster({{1, 0}, {0, 1}}, 0.6), (std::vector<int64_t>{0, 1}));   // √2 above ≈0.894
    EXPECT_EQ(ahc.cluster({{1, 0}, {0, 1}}, -0.1), (std::vector<int64_t>{0, 0}));  // cut ≈1.483
    // First and third closest, the cut between the two merge heights: numbered by first appearance.
    EXPECT_EQ(ahc.cluster({{1, 0}, {0, 1}, {0.99, 0.1}}, 0.6), (std::vector<int64_t>{0, 1, 0}));
    // A NaN threshold becomes an infinite cut, so even orthogonal vectors are joined.
    EXPECT_EQ(ahc.cluster({{1, 0}, {0, 1}}, std::numeric_limits<double>::quiet_NaN()), (std::vector<int64_t>{0, 0}));
    // A zero embedding sits at distance 1 from every unit vector: within cut √(2 − 2·0.4) ≈ 1.095.
    EXPECT_EQ(ahc.cluster({{0, 0}, {3, 0}}, 0.4), (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(ahc.cluster({{0, 0}, {3, 0}}, 0.6), (std::vector<int64_t>{0, 1}));
}

TEST(AHCClustering, ThresholdConversionClampsAndLogs) {
    testsupport::LogRecorder log;
    const AHCClustering ahc;
    // For unit vectors the distance is √(2 - 2 · cosine): 0.6 gives √0.8 ≈ 0.894. Out-of-range
    // values are clamped first, so 1.5 counts as 1 and gives 0, and -3 counts as -1 and gives √4 =
    // 2.
    EXPECT_NEAR(ahc.convertThresholdToDistance(0.6), std::sqrt(0.8), 1e-15);
    EXPECT_EQ(ahc.convertThresholdToDistance(1.5), 0.0);
    EXPECT_EQ(ahc.convertThresholdToDistance(-3), 2.0);
    EXPECT_TRUE(std::isinf(ahc.convertThresholdToDistance(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(log.contains("OfflineAHC", platform::LogType::debug,
                             "Clustering threshold 1.5 outside cosine range; clamping to [-1, 1]"));
}

TEST(AHCClustering, NaNEmbeddingLogsStatusAndKeepsEveryEmbeddingApart) {
    testsupport::LogRecorder log;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Without a linkage there is nothing to cut, so each embedding gets its own label; even the
    // identical first and third stay apart.
    EXPECT_EQ(AHCClustering().cluster({{1, 0}, {nan, 1}, {1, 0}}, 0.6), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_TRUE(log.contains("OfflineAHC", platform::LogType::error, "fastcluster failed with status 5"));
}

TEST(AHCClustering, DendrogramCutIsTopDown) {
    // Under centroid linkage a child can sit above its parent: the parent's cluster still takes it.
    // Node 3 = (0, 1) at 1.0, node 4 = (3, 2) at 0.5.
    const std::vector<double> linkage{0, 1, 1.0, 2, 2, 3, 0.5, 3};
    // The root's height of 0.5 is within 0.7, so it claims all three leaves at once and node 3's
    // height of 1.0 is not consulted.
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(linkage, 3, 0.7), (std::vector<int64_t>{0, 0, 0}));
    // At 0.4 both the root and node 3 are too high, so the leaves end up alone. Raw ids carry no
    // promised order, hence the remapping before the comparison.
    EXPECT_EQ(AHCClustering::remapClusterIds(AHCClustering::assignmentsFromDendrogram(linkage, 3, 0.4)),
              (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(AHCClustering::remapClusterIds({7, 3, 7, 5}), (std::vector<int64_t>{0, 1, 0, 2}));
}

}  // namespace
