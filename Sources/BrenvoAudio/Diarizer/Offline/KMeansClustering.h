#pragma once
// Seeded k-means over L2-normalised embeddings, used when VBx's speaker count falls outside the
// caller's bounds. With the same seed and input the labels and centroids are the same every run;
// without one the generator is seeded from the system's secure random source.
//   auto [labels, centroids] = brenvo::KMeansClustering::clusterWithCentroids(embeddings, 3, 100, 42);
// Thread-safety: pure functions apart from log lines; any thread.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace brenvo {

class KMeansClustering {
public:
    /// 64-bit linear congruential generator (Knuth's MMIX constants); bounded draws by Lemire's
    /// multiply-and-reject method.
    class SeededRNG {
    public:
        explicit SeededRNG(uint64_t seed) : state_(seed) {}
        uint64_t next();
        /// A value below `bound` (> 0).
        uint64_t nextBelow(uint64_t bound);

    private:
        uint64_t state_;
    };

    struct Result {
        std::vector<int64_t> clusters;
        std::vector<std::vector<double>> centroids;
    };

    static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, int64_t numClusters,
                                       int64_t maxIterations, std::optional<uint64_t> seed);

private:
    static std::vector<std::vector<double>> normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings);
    static std::vector<std::vector<double>> initializeCentroids(const std::vector<std::vector<double>>& embeddings,
                                                                int64_t k, SeededRNG& rng);
    static std::vector<int64_t> assignToCentroids(const std::vector<std::vector<double>>& embeddings,
                                                  const std::vector<std::vector<double>>& centroids);
    static std::vector<std::vector<double>> updateCentroids(const std::vector<std::vector<double>>& embeddings,
                                                            const std::vector<int64_t>& assignments, int64_t k,
                                                            size_t dimension, SeededRNG& rng);
};

}  // namespace brenvo
