#pragma once
// First, coarse speaker clustering of one recording: L2-normalised embeddings, a centroid-linkage
// dendrogram (FastClusterWrapper), and a top-down cut at the distance between two unit vectors of
// the given cosine similarity. Labels are numbered 0, 1, 2 … in order of first appearance.
//   brenvo::AHCClustering ahc;
//   std::vector<int64_t> labels = ahc.cluster(features, 0.6);   // never throws on bad data
// A routine failure (NaN in the data) logs "fastcluster failed with status 5" and gives every
// embedding its own cluster.
// Thread-safety: a value; `cluster` may run on any thread.
#include <cstdint>
#include <vector>

#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/Log/Signposter.h"

namespace brenvo {

class AHCClustering {
public:
    AHCClustering();
    AHCClustering(AppLogger logger, platform::Signposter signposter);

    std::vector<int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const;

    /// The Euclidean distance between unit vectors of cosine similarity `threshold` (clamped to
    /// [−1, 1], with a debug line when it lies outside); +∞ for NaN.
    double convertThresholdToDistance(double threshold) const;
    /// Flat clusters from a linkage matrix (n − 1 rows of 4), cut top-down at `distanceThreshold`.
    static std::vector<int64_t> assignmentsFromDendrogram(const std::vector<double>& linkage, int64_t count,
                                                          double distanceThreshold);
    /// Renumbers labels by order of first appearance.
    static std::vector<int64_t> remapClusterIds(const std::vector<int64_t>& labels);

private:
    AppLogger logger_;
    platform::Signposter signposter_;
};

}  // namespace brenvo
