#pragma once
// Projects 256-value speaker embeddings into the 128-value PLDA space ("rho" features) with the
// PldaRho model, up to 32 per prediction, and carries the PLDA psi vector for VBx.
//
// Model signature: input "embeddings" float32 [n, 256] (1 ≤ n ≤ 32), one embedding per row;
// output "rho" float32 with at least n × 128 values, read row after row and widened to doubles.
//
//   brenvo::PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
//   std::vector<std::vector<double>> rho = plda.transform(embeddings);
// Throws OfflineDiarizationError (invalidConfiguration for a wrong embedding length,
// processingFailed for a missing or malformed "rho"), DiarizerError::memoryAllocationFailed,
// platform::CancellationError between slices, and the runtime's prediction errors.
// Thread-safety: copies share the model and the buffer pool; calls run on the caller's thread.
#include <memory>
#include <stop_token>
#include <vector>

#include "BrenvoAudio/Shared/ANEMemoryOptimizer.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/ML/Model.h"

namespace brenvo {

class PLDATransform {
public:
    static constexpr int64_t embeddingDimension = 256;
    static constexpr int64_t rhoDimension = 128;
    static constexpr int64_t maxBatchSize = 32;

    PLDATransform(platform::ml::Model pldaRhoModel, std::vector<double> psi);

    const std::vector<double>& psi() const { return psi_; }
    /// The psi vector, used by VBx as its phi values.
    const std::vector<double>& phiParameters() const { return psi_; }

    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                               std::stop_token stop = {}) const;
    std::vector<double> transform(const std::vector<float>& embedding, std::stop_token stop = {}) const;
    /// Cosine similarity of two rho vectors; 0 for wrong lengths or a zero norm.
    double score(const std::vector<double>& a, const std::vector<double>& b) const;

private:
    std::vector<std::vector<double>> transformBatch(const std::vector<std::vector<float>>& embeddings, size_t begin,
                                                    size_t end) const;
    void performWarmup() const;

    platform::ml::Model pldaRhoModel_;
    std::vector<double> psi_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    AppLogger logger_;
};

}  // namespace brenvo
