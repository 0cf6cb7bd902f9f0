/*
 * Runs speaker embeddings through the model in slices and returns one rho row per embedding, in
 * input order. The list form of transform checks lengths, warms the model up and hands slices to
 * transformBatch, which packs them into one array and unpacks the output; the single form wraps
 * its vector in a list and takes the same path. score works on finished rows and needs no model,
 * and psi_ is carried for callers without being applied here.
 */
#include "BrenvoAudio/Diarizer/Offline/PLDATransform.h"

#include <cmath>
#include <string>

#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizationError.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineModelOutputs.h"
#include "BrenvoAudio/Shared/ZeroCopyDiarizerFeatureProvider.h"
#include "Platform/Core/CancellationError.h"

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;

PLDATransform::PLDATransform(platform::ml::Model pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)),
      psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      logger_("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          std::stop_token stop) const {
    if (embeddings.empty()) return {};
    // Lengths are checked for the whole list before the model runs, since transformBatch copies
    // each embedding in full and a longer one would write beyond its row.
    for (const auto& embedding : embeddings) {
        if (static_cast<int64_t>(embedding.size()) != embeddingDimension)
            throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                                "-dim embeddings, got " +
                                                                std::to_string(embedding.size()));
    }
    // Warmup is repeated on each non-empty call, and its failure is only logged: a model that
    // keeps failing throws again in transformBatch, where the error reaches the caller.
    try {
        performWarmup();
    } catch (const std::exception& error) {
        logger_.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
    }
    std::vector<std::vector<double>> result;
    result.reserve(embeddings.size());
    // The last slice is cut to what is left: 70 embeddings give 0 to 32, 32 to 64 and 64 to 70,
    // with the end exclusive.
    for (size_t begin = 0; begin < embeddings.size(); begin += maxBatchSize) {
        platform::throwIfCancelled(stop);
        const size_t end = std::min(embeddings.size(), begin + static_cast<size_t>(maxBatchSize));
        auto rows = transformBatch(embeddings, begin, end);
        for (auto& row : rows) result.push_back(std::move(row));
    }
    return result;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding, std::stop_token stop) const {
    if (static_cast<int64_t>(embedding.size()) != embeddingDimension)
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                            "-dim embedding, got " + std::to_string(embedding.size()));
    auto rows = transform(std::vector<std::vector<float>>{embedding}, stop);
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

std::vector<std::vector<double>> PLDATransform::transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                               size_t begin, size_t end) const {
    const auto n = static_cast<int64_t>(end - begin);
    if (n == 0) return {};
    MultiArray input = memoryOptimizer_->createAlignedArray({n, embeddingDimension}, ArrayDataType::float32);
    auto* base = static_cast<float*>(input.dataPointer());
    for (int64_t j = 0; j < n; ++j) {
        const auto& embedding = embeddings[begin + static_cast<size_t>(j)];
        std::copy(embedding.begin(), embedding.end(), base + input.storageOffset({j, 0}));
    }
    ZeroCopyDiarizerFeatureProvider provider({{"embeddings", FeatureValue(input)}});
    // Comes after the copy loop, so the values are in place before the prefetch.
    prefetchToNeuralEngine(input);
    const auto output = pldaRhoModel_.prediction(provider);
    const MultiArray* rho = output.multiArray("rho");
    if (rho == nullptr) throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    // A model that returns another element type or too few values is refused, never read past its end.
    const float* values = denseFloat32Values(*rho, n * rhoDimension, "PldaRho", "rho");
    std::vector<std::vector<double>> rows(static_cast<size_t>(n));
    // Rows are cut from one packed block of floats: row 2 takes values 256 to 383.
    for (int64_t j = 0; j < n; ++j)
        rows[static_cast<size_t>(j)].assign(values + j * rhoDimension, values + (j + 1) * rhoDimension);
    return rows;
}

void PLDATransform::performWarmup() const {
    MultiArray buffer =
        memoryOptimizer_->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                          {1, embeddingDimension}, ArrayDataType::float32);
    buffer.fill(0.0);
    (void)pldaRhoModel_.prediction(ZeroCopyDiarizerFeatureProvider({{"embeddings", FeatureValue(buffer)}}));
}

double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) const {
    if (static_cast<int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0;
    double dot = 0, normA = 0, normB = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        dot += a[k] * b[k];
        normA += a[k] * a[k];
        normB += b[k] * b[k];
    }
    // Taking the roots separately avoids the product of two squared norms, which could overflow
    // sooner. A zero vector has no direction, so it scores 0 instead of dividing by zero.
    const double denominator = std::sqrt(normA) * std::sqrt(normB);
    return denominator > 0 ? dot / denominator : 0;
}

}  // namespace brenvo
