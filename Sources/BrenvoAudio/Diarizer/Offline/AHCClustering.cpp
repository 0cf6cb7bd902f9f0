/*
 * Groups embeddings by direction: rows are scaled to unit length, a library routine merges them
 * into a tree, and the tree is cut where merges become too distant. cluster runs these steps in
 * order and finally renumbers the labels. When the rows differ in length or the routine fails, it
 * returns one cluster per row instead. The tree code relies on one numbering: nodes 0 to n − 1 are
 * the rows, and node n + r is the merge in linkage row r.
 */
#include "BrenvoAudio/Diarizer/Offline/AHCClustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#include "FastClusterWrapper/FastClusterWrapper.h"
#include "Platform/Core/NumberFormat.h"

namespace brenvo {

AHCClustering::AHCClustering()
    : AHCClustering(AppLogger("OfflineAHC"), platform::Signposter("com.brenvoaudio.diarization", "PointsOfInterest")) {}

AHCClustering::AHCClustering(AppLogger logger, platform::Signposter signposter)
    : logger_(std::move(logger)), signposter_(std::move(signposter)) {}

std::vector<int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                            double threshold) const {
    const size_t n = embeddingFeatures.size();
    if (n == 0) return {};
    const size_t d = embeddingFeatures.front().size();
    // Rows without values cannot be told apart, so they all share cluster 0.
    if (d == 0) return std::vector<int64_t>(n, 0);
    if (n == 1) return {0};
    auto interval = signposter_.beginInterval("Agglomerative Hierarchical Clustering");

    std::vector<int64_t> ownClusters(n);
    std::iota(ownClusters.begin(), ownClusters.end(), 0);
    // Rows of another length cannot be placed in one matrix; treat them like a failed routine.
    for (const auto& row : embeddingFeatures) {
        if (row.size() != d) {
            logger_.error("fastcluster failed with status " + std::to_string(FASTCLUSTER_STATUS_INVALID_ARGUMENT));
            return ownClusters;
        }
    }

    std::vector<double> matrix(n * d);
    for (size_t i = 0; i < n; ++i) {
        const auto& row = embeddingFeatures[i];
        double sumOfSquares = 0;
        for (double x : row) sumOfSquares += x * x;
        // An all-zero row stays zero instead of being divided by zero. A NaN makes the sum fail
        // this test, but NaN times 0 is still NaN, so it reaches the routine and is reported
        // there.
        const double scale = sumOfSquares > 0 ? 1.0 / std::sqrt(sumOfSquares) : 0.0;
        for (size_t k = 0; k < d; ++k) matrix[i * d + k] = row[k] * scale;
    }

    // Joining n rows takes n − 1 merges of four values each; the cut reads the two children and
    // the height, not the fourth value.
    std::vector<double> linkage(4 * (n - 1), 0.0);
    const uint32_t status = fastcluster_compute_centroid_linkage(matrix.data(), n, d, linkage.data(), linkage.size());
    if (status != FASTCLUSTER_STATUS_OK) {
        logger_.error("fastcluster failed with status " + std::to_string(status));
        return ownClusters;
    }
    const double cut = convertThresholdToDistance(threshold);
    return remapClusterIds(assignmentsFromDendrogram(linkage, static_cast<int64_t>(n), cut));
}

double AHCClustering::convertThresholdToDistance(double threshold) const {
    // NaN would pass through the clamp, so it is handled first; an infinite cut keeps the whole
    // tree as one cluster.
    if (std::isnan(threshold)) return std::numeric_limits<double>::infinity();
    if (std::abs(threshold) > 1)
        logger_.debug("Clustering threshold " + platform::formatDecimal(threshold) +
                      " outside cosine range; clamping to [-1, 1]");
    const double c = std::clamp(threshold, -1.0, 1.0);
    // For unit vectors the squared distance is 2 − 2·cosine, so 0.6 gives sqrt(0.8), about 0.894.
    // A higher threshold means a shorter distance and so usually more clusters.
    return std::sqrt(std::max(0.0, 2.0 - 2.0 * c));
}

// Example with three rows, merges (0, 1, height 0.2) and (2, 3, height 1.1), and cut 0.894: root 4
// is too high and splits, row 2 gets label 0, and node 3 passes, giving rows 0 and 1 label 1. The
// result is {1, 1, 0}.
std::vector<int64_t> AHCClustering::assignmentsFromDendrogram(const std::vector<double>& linkage, int64_t count,
                                                              double distanceThreshold) {
    if (count < 1) return {};
    if (count == 1) return {0};
    const int64_t n = count;
    std::vector<int64_t> labels(static_cast<size_t>(n));
    std::iota(labels.begin(), labels.end(), 0);  // an observation never reached keeps its own cluster
    if (linkage.size() < static_cast<size_t>(4 * (n - 1))) return labels;

    auto child = [&](int64_t row, int column) -> int64_t {
        const double value = linkage[static_cast<size_t>(4 * row + column)];
        // The range check must come before the cast, since converting NaN or an out-of-range
        // double to an integer is undefined. Both walks skip the −1.
        if (!std::isfinite(value) || value < 0 || value > static_cast<double>(2 * n - 2)) return -1;
        return static_cast<int64_t>(value);
    };
    // Every observation below `node` joins `label`.
    auto collect = [&](int64_t node, int64_t label) {
        // An explicit stack, because a chain-like tree can be n − 1 levels deep and recursion
        // could exhaust the call stack.
        std::vector<int64_t> stack{node};
        while (!stack.empty()) {
            const int64_t current = stack.back();
            stack.pop_back();
            if (current < 0) continue;
            if (current < n) {
                labels[static_cast<size_t>(current)] = label;
                continue;
            }
            const int64_t row = current - n;
            if (row >= n - 1) continue;
            stack.push_back(child(row, 0));
            stack.push_back(child(row, 1));
        }
    };

    int64_t nextLabel = 0;
    // The root is the last merge, row n − 2, hence node 2n − 2.
    std::vector<int64_t> stack{2 * n - 2};
    while (!stack.empty()) {
        const int64_t node = stack.back();
        stack.pop_back();
        if (node < 0) continue;
        if (node < n) {
            labels[static_cast<size_t>(node)] = nextLabel++;
            continue;
        }
        const int64_t row = node - n;
        if (row >= n - 1) continue;
        const double height = linkage[static_cast<size_t>(4 * row + 2)];
        // Centroid linkage can place a merge lower than one beneath it. Once a node passes, its
        // whole subtree is taken without looking at the heights inside.
        if (height <= distanceThreshold) {
            collect(node, nextLabel++);
        } else {
            // Child 1 is pushed first so that child 0 is popped and labelled first.
            stack.push_back(child(row, 1));
            stack.push_back(child(row, 0));
        }
    }
    return labels;
}

std::vector<int64_t> AHCClustering::remapClusterIds(const std::vector<int64_t>& labels) {
    std::map<int64_t, int64_t> numbers;
    std::vector<int64_t> result;
    result.reserve(labels.size());
    for (int64_t label : labels) {
        // The map size is read before the insertion, so a new label gets the next free number: {1,
        // 1, 0} becomes {0, 0, 1}.
        auto [it, inserted] = numbers.try_emplace(label, static_cast<int64_t>(numbers.size()));
        result.push_back(it->second);
    }
    return result;
}

}  // namespace brenvo
