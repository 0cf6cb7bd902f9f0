#pragma once
// Diarizes one whole recording: segmentation and embedding extraction run at the same time,
// joined by an unbounded channel of windows; then training selection, agglomerative clustering,
// VBx on PLDA features under the speaker-count settings, nearest-centroid assignment and
// frame-level reconstruction. Speakers are "S1", "S2" … in centroid order.
//
//   brenvo::OfflineDiarizerManager manager(brenvo::OfflineDiarizerConfig::defaultConfig().withSpeakers(2));
//   manager.prepareModels(modelsDir);                  // or manager.initialize(models)
//   brenvo::DiarizationResult result = manager.process(samples);   // 16 kHz mono floats
//
// With an export path set, every embedding and its cluster is written there as a JSON array
// (non-finite values as null, written to a temporary file and renamed into place); an export that
// fails is logged and listed in `result.diagnostics`, and the result is still returned.
// Throws the settings' OfflineDiarizationError, modelNotLoaded("offline-diarizer"),
// noSpeechDetected, the stages' errors unchanged, and the audio conversion's error.
// Thread-safety: none; callers serialise their calls to one manager.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "BrenvoAudio/Diarizer/DiarizationResult.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizerConfig.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizerModels.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineStageTypes.h"
#include "BrenvoAudio/Diarizer/Offline/VBxClustering.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/Shared/StreamingAudioSampleSource.h"

namespace brenvo {

class OfflineDiarizerManager {
public:
    explicit OfflineDiarizerManager(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig());

    const OfflineDiarizerConfig& config() const { return config_; }
    const std::optional<OfflineDiarizerModels>& models() const { return models_; }

    /// Installs models the caller loaded; no load and no warm-up.
    void initialize(OfflineDiarizerModels models);
    /// Loads (with one fallback purge-and-reload), installs and warms the models.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<platform::ml::ModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false);

    DiarizationResult process(const std::vector<float>& audio, std::stop_token stop = {});
    DiarizationResult process(const std::filesystem::path& audioFile, std::stop_token stop = {});
    DiarizationResult process(const StreamingAudioSampleSource& audioSource, double audioLoadingSeconds,
                              std::stop_token stop = {});

    // The manager's own steps, public so that they can be checked one by one.
    static std::vector<size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings);
    static std::vector<std::vector<double>> computeCentroids(const std::vector<std::vector<double>>& trainingEmbeddings,
                                                             const VBxOutput& vbxOutput,
                                                             const std::vector<int64_t>& initialClusters);
    static std::vector<std::vector<double>> computeCentroidsFromClusters(
        const std::vector<std::vector<double>>& embeddings, const std::vector<int64_t>& clusters);
    static std::vector<int64_t> assignEmbeddings(const std::vector<std::vector<double>>& embeddingFeatures,
                                                 const std::vector<std::vector<double>>& centroids);
    static std::vector<std::vector<int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                                   const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                   const std::vector<int64_t>& assignments,
                                                                   int64_t clusterCount);
    /// Writes the export file; throws OfflineDiarizationError::exportFailed.
    void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<int64_t>& assignments,
                          const std::string& path) const;

private:
    void installAndWarm(OfflineDiarizerModels models);
    void prewarmSegmentationModel(const OfflineDiarizerModels& models) const;
    void prewarmEmbeddingStack(const OfflineDiarizerModels& models) const;
    void purgeDiarizerRepo(const std::filesystem::path& directory, const char* warningPrefix) const;

    AppLogger logger_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
};

}  // namespace brenvo
