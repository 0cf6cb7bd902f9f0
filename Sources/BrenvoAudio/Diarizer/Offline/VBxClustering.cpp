/*
 * Refines hard starting labels into soft speaker assignments by alternating updates of per-cluster
 * Gaussian posteriors, frame responsibilities and cluster weights. refine flattens the feature
 * rows, turns the labels into a one-hot matrix and hands both to runVBx, which iterates until the
 * evidence lower bound settles or the iteration limit is reached. refine then reads a hard label
 * off each row. refineWithConstraints builds on that result and swaps in k-means labels when the
 * cluster count is out of bounds. Matrices are flat row-major vectors, so element (t, s) of a T ×
 * S matrix sits at t * S + s.
 */
#include "BrenvoAudio/Diarizer/Offline/VBxClustering.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/Diarizer/Offline/KMeansClustering.h"
#include "BrenvoAudio/Diarizer/Offline/PLDATransform.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/ML/EngineThreads.h"

namespace brenvo {

namespace {

// The natural logarithm of 2π, not a base-2 one; it is the per-dimension constant of a Gaussian
// log density.
constexpr double log2Pi = 1.8378770664093453;

// Softmax-style normalisation of one row to sum 1; a row whose sum is not positive and finite
// becomes uniform.
void normalizeRow(double* row, int64_t s) {
    double sum = 0;
    for (int64_t k = 0; k < s; ++k) sum += row[k];
    if (sum > 0 && std::isfinite(sum)) {
        for (int64_t k = 0; k < s; ++k) row[k] /= sum;
    } else {
        for (int64_t k = 0; k < s; ++k) row[k] = 1.0 / static_cast<double>(s);
    }
}

// BLAS takes its sizes as int here, so a size has to pass this test before the narrowing casts in
// runVBx. Negative sizes are refused as well.
bool fitsInt32(int64_t value) {
    return value >= 0 && value <= std::numeric_limits<int32_t>::max();
}

}  // namespace

VBxClustering::VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi)
    : config_(std::move(config)),
      psi_(std::move(psi)),
      logger_("OfflineVBx"),
      signposter_("com.brenvoaudio.diarization", "PointsOfInterest") {}

// Only the variances are taken over; the object keeps no reference to the transform.
VBxClustering::VBxClustering(OfflineDiarizerConfig config, const PLDATransform& pldaTransform)
    : VBxClustering(std::move(config), pldaTransform.phiParameters()) {}

VBxClustering::Run VBxClustering::runVBx(const std::vector<double>& features, int64_t frameCount, int64_t dimension,
                                         const std::vector<double>& phiIn, std::vector<double> gamma,
                                         int64_t speakerCount, int64_t maxIterations, double epsilon, double Fa,
                                         double Fb, double initSmoothing) {
    const int64_t T = frameCount, D = dimension, S = speakerCount;
    if (!fitsInt32(T)) throw ASRError::processingFailed("VBx frame count exceeds supported range");
    if (!fitsInt32(S)) throw ASRError::processingFailed("VBx speaker count exceeds supported range");
    if (!fitsInt32(D)) throw ASRError::processingFailed("VBx feature dimension exceeds supported range");
    const auto t32 = static_cast<int>(T), s32 = static_cast<int>(S), d32 = static_cast<int>(D);

    // Softens the starting assignment so that no cluster begins at exactly zero. With smoothing 7
    // and two clusters, the row {1, 0} becomes {1, exp(-7)} and normalises to about {0.9991,
    // 0.0009}. An all-zero row comes out uniform. A negative initSmoothing skips this step.
    if (initSmoothing >= 0) {
        for (int64_t t = 0; t < T; ++t) {
            double* row = &gamma[static_cast<size_t>(t * S)];
            double maximum = -std::numeric_limits<double>::infinity();
            // Subtracting the row's maximum makes the largest exponent 0, so exp cannot overflow,
            // and the common factor cancels in the normalisation.
            for (int64_t k = 0; k < S; ++k) maximum = std::max(maximum, row[k] * initSmoothing);
            for (int64_t k = 0; k < S; ++k) row[k] = std::exp(row[k] * initSmoothing - maximum);
            normalizeRow(row, S);
        }
    }
    // Needed when smoothing was skipped, because the updates below expect each row to sum to 1.
    for (int64_t t = 0; t < T; ++t) normalizeRow(&gamma[static_cast<size_t>(t * S)], S);
    std::vector<double> pi(static_cast<size_t>(S), 1.0 / static_cast<double>(S));

    // Dimensions for which phiIn has no entry keep the variance 1. The floor that follows keeps
    // the square roots real and the variances above zero.
    std::vector<double> phi(static_cast<size_t>(D), 1.0);
    std::copy_n(phiIn.begin(), std::min<int64_t>(D, static_cast<int64_t>(phiIn.size())), phi.begin());
    for (double& p : phi)
        if (p <= 1e-12) p = 1e-12;
    if (static_cast<int64_t>(features.size()) < T * D || static_cast<int64_t>(gamma.size()) < T * S)
        throw ASRError::processingFailed("VBx input arrays are shorter than their sizes");
    std::vector<double> rho(static_cast<size_t>(T * D));
    std::vector<double> G(static_cast<size_t>(T));
    // Scaling by sqrt(phi) here lets the per-cluster likelihood be computed as a plain matrix
    // product later. G is the frame's log density under a standard normal. It is the same for each
    // cluster, so it cancels in gamma but still counts in the lower bound.
    for (int64_t t = 0; t < T; ++t) {
        double squares = 0;
        for (int64_t d = 0; d < D; ++d) {
            const double x = features[static_cast<size_t>(t * D + d)];
            rho[static_cast<size_t>(t * D + d)] = x * std::sqrt(phi[static_cast<size_t>(d)]);
            squares += x * x;
        }
        G[static_cast<size_t>(t)] = -0.5 * (static_cast<double>(D) * log2Pi + squares);
    }
    // Without iterations the caller gets the normalised starting gamma, uniform weights and no
    // bound values.
    if (maxIterations <= 0) return {gamma, pi, {}};

    const double ratio = Fa / Fb;
    std::vector<double> Nk(static_cast<size_t>(S)), invL(static_cast<size_t>(S * D)), alpha(static_cast<size_t>(S * D));
    std::vector<double> Q(static_cast<size_t>(S)), logp(static_cast<size_t>(T * S)), ones(static_cast<size_t>(T), 1.0);
    std::vector<double> elbos;
    elbos.reserve(static_cast<size_t>(std::max<int64_t>(maxIterations, 1)));
    double previousElbo = 0;
    platform::ml::engineThreadCount();  // OpenBLAS runs on the engine's threads, not on every core
    for (int64_t i = 0;; ++i) {
        // Nk = gammaᵀ · 1
        cblas_dgemv(CblasRowMajor, CblasTrans, t32, s32, 1.0, gamma.data(), s32, ones.data(), 1, 0.0, Nk.data(), 1);
        // alpha starts as gammaᵀ · rho (S × D)
        cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, s32, d32, t32, 1.0, gamma.data(), s32, rho.data(), d32,
                    0.0, alpha.data(), d32);
        // Updates each cluster's Gaussian posterior: invL holds the variances and alpha the means.
        // With ratio 0.5, Nk 4 and phi 1, J is 3 and the variance 1/3. A cluster without frames
        // has J = 1 and falls back to the prior, variance 1 and mean 0.
        for (int64_t s = 0; s < S; ++s) {
            double q = 0;
            for (int64_t d = 0; d < D; ++d) {
                const auto k = static_cast<size_t>(s * D + d);
                const double J = ratio * Nk[static_cast<size_t>(s)] * phi[static_cast<size_t>(d)] + 1.0;
                invL[k] = J <= 1e-12 ? 1e12 : 1.0 / J;
                // The alpha on the right is still the weighted feature sum from the product above;
                // this line overwrites it with the posterior mean, so invL must be set first.
                alpha[k] = ratio * invL[k] * alpha[k];
                // Q collects the expected squared size of the cluster mean, weighted by phi; half
                // of it is subtracted from the frame scores below.
                q += (invL[k] + alpha[k] * alpha[k]) * phi[static_cast<size_t>(d)];
            }
            Q[static_cast<size_t>(s)] = q;
        }
        // logp = rho · alphaᵀ (T × S), then the per-cluster and per-row terms
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, t32, s32, d32, 1.0, rho.data(), d32, alpha.data(), d32,
                    0.0, logp.data(), s32);
        // The floor keeps the logarithm finite for a cluster whose weight has dropped to zero.
        std::vector<double> lpi(static_cast<size_t>(S));
        for (int64_t s = 0; s < S; ++s)
            lpi[static_cast<size_t>(s)] = std::log(std::max(pi[static_cast<size_t>(s)], 1e-8));
        double L = 0;
        // Recomputes the responsibilities in the log domain. Removing the row maximum m before exp
        // leaves at least one term equal to 1, so very negative scores do not all underflow to 0.
        // Adding m back to log(U) gives the frame's full log evidence. For scores {-1000, -1001},
        // U is about 1.368 and the frame adds about -999.69 to L.
        for (int64_t t = 0; t < T; ++t) {
            double* row = &gamma[static_cast<size_t>(t * S)];
            double m = -std::numeric_limits<double>::infinity();
            for (int64_t s = 0; s < S; ++s) {
                const auto k = static_cast<size_t>(t * S + s);
                row[s] = Fa * (logp[k] - 0.5 * Q[static_cast<size_t>(s)] + G[static_cast<size_t>(t)]) +
                         lpi[static_cast<size_t>(s)];
                m = std::max(m, row[s]);
            }
            double U = 0;
            for (int64_t s = 0; s < S; ++s) {
                row[s] = std::exp(row[s] - m);
                U += row[s];
            }
            // An infinite or NaN score makes U NaN or infinite; the row then turns uniform so that
            // the bad value does not spread through gamma.
            if (U > 0 && std::isfinite(U)) {
                for (int64_t s = 0; s < S; ++s) row[s] /= U;
                L += m + std::log(U);
            } else {
                for (int64_t s = 0; s < S; ++s) row[s] = 1.0 / static_cast<double>(S);
                L += m;
            }
        }
        // The new weights are each cluster's share of the responsibilities. They take effect in
        // the next iteration; L above was computed with the previous ones.
        double total = 0;
        for (int64_t s = 0; s < S; ++s) {
            double column = 0;
            for (int64_t t = 0; t < T; ++t) column += gamma[static_cast<size_t>(t * S + s)];
            pi[static_cast<size_t>(s)] = column;
            total += column;
        }
        for (double& p : pi) p = total > 0 && std::isfinite(total) ? p / total : 1.0 / static_cast<double>(S);

        double sumLogInvL = 0, sumInvL = 0, sumAlpha2 = 0;
        for (size_t k = 0; k < invL.size(); ++k) {
            sumLogInvL += std::log(invL[k]);
            sumInvL += invL[k];
            sumAlpha2 += alpha[k] * alpha[k];
        }
        // Adds the negative, Fb-scaled divergence of the cluster posteriors from their standard
        // normal prior. D * S supplies the +1 of each entry, so an entry with variance 1 and mean
        // 0 contributes 0 - 1 - 0 + 1 = 0.
        const double elbo = L + (Fb / 2.0) * (sumLogInvL - sumInvL - sumAlpha2 + static_cast<double>(D * S));
        elbos.push_back(elbo);
        // The first iteration has no predecessor to compare with. The value is stored before this
        // test, so elbos has one entry for each iteration run. A NaN bound never satisfies the
        // test, and the loop then ends at the limit.
        if (i > 0 && std::abs(elbo - previousElbo) < epsilon) break;
        previousElbo = elbo;
        if (i + 1 >= maxIterations) break;
    }
    return {gamma, pi, elbos};
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<int64_t>& initialClusters) const {
    const auto T = static_cast<int64_t>(rhoFeatures.size());
    if (T == 0) return {};
    const auto D = static_cast<int64_t>(rhoFeatures.front().size());
    if (D == 0) {
        logger_.error("VBx received empty feature vectors");
        return {};
    }
    auto interval = signposter_.beginInterval("VBx Clustering Algorithm");

    std::vector<double> phi = psi_;
    if (static_cast<int64_t>(phi.size()) != D) {
        logger_.warning("PLDA psi dimension (" + std::to_string(psi_.size()) + ") mismatches rho dimension (" +
                        std::to_string(D) + "); falling back to identity");
        phi.assign(static_cast<size_t>(D), 1.0);
    }
    // The number of distinct labels fixes the number of clusters for the whole run; without labels
    // there is one cluster.
    std::map<int64_t, int64_t> histogram;
    for (int64_t label : initialClusters) ++histogram[label];
    const int64_t S = std::max<int64_t>(1, static_cast<int64_t>(histogram.size()));
    std::string text;
    for (const auto& [label, count] : histogram)
        text += (text.empty() ? "" : ", ") + std::to_string(label) + ": " + std::to_string(count);
    logger_.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: [" + text + "]");

    // Rows shorter than the first are padded with zeros, longer ones cut: the caller passes one
    // dimension throughout, and a ragged row must not be read past its end.
    std::vector<double> X(static_cast<size_t>(T * D), 0.0);
    for (int64_t t = 0; t < T; ++t) {
        const auto& row = rhoFeatures[static_cast<size_t>(t)];
        std::copy_n(row.begin(), std::min<int64_t>(D, static_cast<int64_t>(row.size())), X.begin() + t * D);
    }
    // Frames without a label keep an all-zero row, which runVBx turns into a uniform one.
    std::vector<double> initialGamma(static_cast<size_t>(T * S), 0.0);
    if (!initialClusters.empty()) {
        for (int64_t j = 0; j < std::min<int64_t>(T, static_cast<int64_t>(initialClusters.size())); ++j) {
            // Labels are used as column indices, so they should run from 0 to S - 1. The clamp
            // keeps others inside the row: for labels {0, 5}, S is 2 and 5 lands in column 1.
            const int64_t c = std::clamp<int64_t>(initialClusters[static_cast<size_t>(j)], 0, S - 1);
            initialGamma[static_cast<size_t>(j * S + c)] = 1.0;
        }
    } else {
        std::fill(initialGamma.begin(), initialGamma.end(), 1.0 / static_cast<double>(S));
    }

    Run run;
    try {
        // initialGamma is passed by copy, so the handler below can still return the starting
        // assignment, with uniform weights, if the run throws.
        run = runVBx(X, T, D, phi, initialGamma, S, config_.vbx.maxIterations, config_.vbx.convergenceTolerance,
                     config_.clustering.warmStartFa, config_.clustering.warmStartFb, 7.0);
    } catch (const std::exception& error) {
        logger_.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        run = {initialGamma, std::vector<double>(static_cast<size_t>(S), 1.0 / static_cast<double>(S)), {}};
    }

    VBxOutput out;
    std::vector<int64_t> labels(static_cast<size_t>(T), 0);
    for (int64_t t = 0; t < T; ++t) {
        const double* row = &run.gamma[static_cast<size_t>(t * S)];
        out.gamma.emplace_back(row, row + S);
        // On a tie the lowest cluster index wins. With a single cluster all labels stay 0.
        if (S > 1) labels[static_cast<size_t>(t)] = std::max_element(row, row + S) - row;
    }
    const auto [minimum, maximum] = std::minmax_element(run.pi.begin(), run.pi.end());
    logger_.debug("VBx mixture weights \u2013 min: " + platform::formatDecimal(*minimum) +
                  ", max: " + platform::formatDecimal(*maximum) + ", count: " + std::to_string(S));
    out.pi = run.pi;
    out.hardClusters = {labels};
    // This is the starting cluster count, even if some clusters end up with almost no weight or no
    // label.
    out.numClusters = S;
    out.elbos = run.elbos;
    return out;
}

VBxOutput VBxClustering::refineWithConstraints(const std::vector<std::vector<double>>& rhoFeatures,
                                               const std::vector<std::vector<double>>& trainingEmbeddings,
                                               const std::vector<int64_t>& initialClusters,
                                               const std::optional<SpeakerCountConstraints>& constraints) const {
    VBxOutput out = refine(rhoFeatures, initialClusters);
    if (!constraints) return out;
    if (constraints->minSpeakers <= out.numClusters && out.numClusters <= constraints->maxSpeakers) return out;
    // Picks the violated bound, the smallest change that satisfies the limits: with bounds [2, 3],
    // a count of 5 becomes 3 and a count of 1 becomes 2.
    const int64_t target =
        out.numClusters < constraints->minSpeakers ? constraints->minSpeakers : constraints->maxSpeakers;
    logger_.info("Speaker count " + std::to_string(out.numClusters) + " outside bounds [" +
                 std::to_string(constraints->minSpeakers) + ", " + std::to_string(constraints->maxSpeakers) +
                 "]; re-clustering to " + std::to_string(target));
    auto kmeans = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, 100, std::nullopt);
    // Labels and centroids now come from k-means over trainingEmbeddings, while gamma, pi and
    // elbos remain those of VBx. The columns of gamma therefore still match originalClusterCount
    // and not numClusters.
    VBxOutput adjusted;
    adjusted.gamma = std::move(out.gamma);
    adjusted.pi = std::move(out.pi);
    adjusted.hardClusters = {std::move(kmeans.clusters)};
    adjusted.centroids = std::move(kmeans.centroids);
    adjusted.numClusters = target;
    adjusted.elbos = std::move(out.elbos);
    adjusted.wasAdjusted = true;
    adjusted.originalClusterCount = out.numClusters;
    return adjusted;
}

}  // namespace brenvo
