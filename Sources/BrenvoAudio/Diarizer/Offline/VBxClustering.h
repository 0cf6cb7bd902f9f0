#pragma once
// Variational-Bayes refinement of the coarse speaker clusters on PLDA (rho) features: soft
// assignments, cluster weights, hard labels and the evidence lower bound of every iteration.
// Every frame picks its speaker independently with the weights pi (no transition model). After
// VBx, speaker-count constraints re-cluster the training embeddings with k-means when VBx's
// count lies outside them. All arithmetic is in doubles; the products run on BLAS.
//   brenvo::VBxClustering vbx(config, pldaTransform.phiParameters());
//   brenvo::VBxOutput out = vbx.refineWithConstraints(rho, features, ahcLabels, constraints);
// Nothing throws to the caller: degenerate input gives the trivial answers and a log line.
// Thread-safety: a value; calls run on the caller's thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizerConfig.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineStageTypes.h"
#include "BrenvoAudio/Diarizer/Offline/SpeakerCountConstraints.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/Log/Signposter.h"

namespace brenvo {

class PLDATransform;

class VBxClustering {
public:
    /// `psi`: the PLDA across-speaker variances (the transform's phiParameters()).
    VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi);
    VBxClustering(OfflineDiarizerConfig config, const PLDATransform& pldaTransform);

    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                     const std::vector<int64_t>& initialClusters) const;
    VBxOutput refineWithConstraints(const std::vector<std::vector<double>>& rhoFeatures,
                                    const std::vector<std::vector<double>>& trainingEmbeddings,
                                    const std::vector<int64_t>& initialClusters,
                                    const std::optional<SpeakerCountConstraints>& constraints) const;

    struct Run {
        std::vector<double> gamma;  // T × S, row-major
        std::vector<double> pi;
        std::vector<double> elbos;
    };
    /// The iteration itself. Throws ASRError::processingFailed when a size exceeds 32 bits.
    static Run runVBx(const std::vector<double>& features, int64_t frameCount, int64_t dimension,
                      const std::vector<double>& phi, std::vector<double> initialGamma, int64_t speakerCount,
                      int64_t maxIterations, double epsilon, double Fa, double Fb, double initSmoothing);

private:
    OfflineDiarizerConfig config_;
    std::vector<double> psi_;
    AppLogger logger_;
    platform::Signposter signposter_;
};

}  // namespace brenvo
