/*
 * Splits embeddings into a requested number of groups with k-means on unit-length rows.
 * clusterWithCentroids settles the trivial cases, picks random rows as starting centroids, then
 * alternates assignment and averaging until the labels repeat or the iteration limit is reached.
 * One generator serves both the starting pick and the refill of empty clusters, so a fixed seed
 * repeats the same draws for the same input. Changing the number or order of draws changes seeded
 * results.
 */
#include "BrenvoAudio/Diarizer/Offline/KMeansClustering.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>

#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/Log/Signposter.h"

namespace brenvo {

namespace {

// Holds the full product of two 64-bit numbers; __extension__ keeps pedantic builds from warning
// about the non-standard type.
__extension__ typedef unsigned __int128 UInt128;

const AppLogger& kMeansClusteringLogger() {
    static const AppLogger instance("KMeansClustering");
    return instance;
}

const platform::Signposter& signposter() {
    static const platform::Signposter instance("com.brenvoaudio.diarization", "PointsOfInterest");
    return instance;
}

uint64_t secureSeed() {
    std::random_device device;  // reads the kernel's random source
    // Each call yields 32 bits, so two are joined to fill the 64-bit seed.
    return (static_cast<uint64_t>(device()) << 32) ^ static_cast<uint64_t>(device());
}

}  // namespace

uint64_t KMeansClustering::SeededRNG::next() {
    // A linear congruential step; unsigned overflow wraps modulo 2^64, which the generator depends
    // on.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_;
}

// Scales a 64-bit draw to [0, bound) by taking the high half of draw × bound, and redraws the few
// values that would favour some results. With bound 10, a draw of 2^63 has high half 5 and low
// half 0; t is 6, so it is rejected and drawn again. A bound of 0 returns 0 without reaching the
// division.
uint64_t KMeansClustering::SeededRNG::nextBelow(uint64_t bound) {
    UInt128 product = static_cast<UInt128>(next()) * bound;
    auto low = static_cast<uint64_t>(product);
    if (low < bound) {
        // Equals 2^64 mod bound in unsigned arithmetic. As t is below bound, the division is
        // needed only when low is below bound too.
        const uint64_t t = (0 - bound) % bound;
        while (low < t) {
            product = static_cast<UInt128>(next()) * bound;
            low = static_cast<uint64_t>(product);
        }
    }
    return static_cast<uint64_t>(product >> 64);
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const std::vector<std::vector<double>>& embeddings,
                                                                int64_t numClusters, int64_t maxIterations,
                                                                std::optional<uint64_t> seed) {
    auto interval = signposter().beginInterval("KMeans Clustering");
    const auto n = static_cast<int64_t>(embeddings.size());
    if (n == 0) return {};
    const size_t d = embeddings.front().size();
    if (d == 0 || numClusters <= 0) return {std::vector<int64_t>(static_cast<size_t>(n), 0), {}};
    // Each row becomes its own cluster, and the centroids are the rows as given, not scaled to
    // unit length.
    if (numClusters >= n) {
        std::vector<int64_t> labels(static_cast<size_t>(n));
        std::iota(labels.begin(), labels.end(), 0);
        return {labels, embeddings};
    }
    SeededRNG rng(seed ? *seed : secureSeed());
    const auto normalized = normalizeEmbeddings(embeddings);
    auto centroids = initializeCentroids(normalized, numClusters, rng);
    std::vector<int64_t> previous(static_cast<size_t>(n), 0);
    // Without iterations every label is 0 and the centroids are the starting picks.
    if (maxIterations <= 0) return {previous, centroids};
    std::vector<int64_t> labels;
    for (int64_t u = 0; u < maxIterations; ++u) {
        labels = assignToCentroids(normalized, centroids);
        // Unchanged labels would only reproduce the same averages. The centroids returned here are
        // the ones these labels were measured against.
        if (labels == previous) return {labels, centroids};
        centroids = updateCentroids(normalized, labels, numClusters, d, rng);
        // Logged from the 82nd iteration on, and only while labels still change, because the
        // convergence test comes first.
        if (u > 80) kMeansClusteringLogger().warning("K-Means slow convergence at iteration " + std::to_string(u + 1));
        previous = labels;
    }
    // Reached at the iteration limit; the centroids have already been updated from these labels.
    return {labels, centroids};
}

std::vector<std::vector<double>> KMeansClustering::normalizeEmbeddings(
    const std::vector<std::vector<double>>& embeddings) {
    std::vector<std::vector<double>> result = embeddings;
    for (auto& row : result) {
        double sum = 0;
        for (double x : row) sum += x * x;
        const double norm = std::sqrt(sum);
        // Rows of almost no length stay as they are, since dividing by such a norm would fail or
        // magnify noise.
        if (norm > 1e-10)
            for (double& x : row) x /= norm;
    }
    return result;
}

std::vector<std::vector<double>> KMeansClustering::initializeCentroids(
    const std::vector<std::vector<double>>& embeddings, int64_t k, SeededRNG& rng) {
    const size_t n = embeddings.size();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // A Fisher-Yates shuffle: position i swaps with one of the n − i places from i on. It runs
    // over all rows though only the first k are used, so stopping early would shift later draws.
    // Writing i + 1 < n avoids unsigned wrap-around when n is 0.
    for (size_t i = 0; i + 1 < n; ++i) {
        const auto r = static_cast<size_t>(rng.nextBelow(n - i));
        if (r != 0) std::swap(order[i], order[i + r]);
    }
    std::vector<std::vector<double>> centroids;
    // Needs k no larger than the row count, which the caller ensures. The positions are distinct,
    // but duplicate rows can still give equal centroids.
    for (int64_t c = 0; c < k; ++c) centroids.push_back(embeddings[order[static_cast<size_t>(c)]]);
    return centroids;
}

std::vector<int64_t> KMeansClustering::assignToCentroids(const std::vector<std::vector<double>>& embeddings,
                                                         const std::vector<std::vector<double>>& centroids) {
    std::vector<int64_t> labels;
    labels.reserve(embeddings.size());
    for (const auto& row : embeddings) {
        double best = std::numeric_limits<double>::infinity();
        int64_t label = 0;
        for (size_t c = 0; c < centroids.size(); ++c) {
            // A centroid of another length counts as farthest but still beats infinity, so a row
            // that matches none gets label 0.
            double distance = std::numeric_limits<double>::max();
            if (centroids[c].size() == row.size()) {
                distance = 0;
                for (size_t k = 0; k < row.size(); ++k) {
                    const double difference = row[k] - centroids[c][k];
                    distance += difference * difference;
                }
            }
            // The strict comparison gives ties to the lower index, and a NaN distance never wins.
            if (distance < best) {
                best = distance;
                label = static_cast<int64_t>(c);
            }
        }
        labels.push_back(label);
    }
    return labels;
}

std::vector<std::vector<double>> KMeansClustering::updateCentroids(const std::vector<std::vector<double>>& embeddings,
                                                                   const std::vector<int64_t>& assignments, int64_t k,
                                                                   size_t dimension, SeededRNG& rng) {
    std::vector<std::vector<double>> sums(static_cast<size_t>(k), std::vector<double>(dimension, 0.0));
    std::vector<int64_t> counts(static_cast<size_t>(k), 0);
    for (size_t i = 0; i < embeddings.size(); ++i) {
        const auto c = static_cast<size_t>(assignments[i]);
        ++counts[c];
        // Shorter rows add only the values they have, and values past the dimension are ignored.
        for (size_t j = 0; j < dimension && j < embeddings[i].size(); ++j) sums[c][j] += embeddings[i][j];
    }
    for (size_t c = 0; c < sums.size(); ++c) {
        if (counts[c] > 0) {
            // The plain mean is not scaled back to unit length: {1, 0} and {0, 1} give {0.5, 0.5}.
            const double factor = 1.0 / static_cast<double>(counts[c]);
            for (double& x : sums[c]) x *= factor;
        } else {
            // An empty cluster has no mean, so it restarts at a random row; this avoids dividing
            // by zero and keeps k centroids.
            sums[c] = embeddings[static_cast<size_t>(rng.nextBelow(embeddings.size()))];
        }
    }
    return sums;
}

}  // namespace brenvo
