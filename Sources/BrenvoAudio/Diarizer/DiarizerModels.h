#pragma once
// The two models of the online diarizer and how long loading them took.
//   segmentation "pyannote_segmentation.mlmodelc"  (SegmentationProcessor documents its features)
//   embedding    "wespeaker_v2.mlmodelc"           (EmbeddingExtractor documents its features)
// Usage:
//   brenvo::DiarizerModels models = brenvo::DiarizerModels::download();   // cache or model hub
//   diarizer.initialize(models);
// The default configuration runs on all compute units, or on CPU and Neural Engine when the
// environment has a variable named CI (whatever its value).
// Thread-safety: the static operations keep no state; a DiarizerModels value may be handed to another thread.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "BrenvoAudio/DownloadProgress.h"
#include "Platform/ML/Model.h"
#include "Platform/ML/ModelConfiguration.h"

namespace brenvo {

struct DiarizerModels {
    platform::ml::Model segmentationModel;
    platform::ml::Model embeddingModel;
    /// Seconds from the start of the load until both models were loaded (download included).
    double compilationDuration = 0;

    /// "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc".
    static const std::vector<std::string>& requiredModelNames();

    /// Loads both models from the cache, downloading what is missing. The repository folder is
    /// "speaker-diarization-coreml" under the PARENT of `to` (the default target is that folder
    /// itself). Only the configuration's compute units reach the loader. Throws the cache's errors
    /// unchanged and DiarizerError::modelDownloadFailed when a model is missing from the set; a
    /// stop request ends it with platform::CancellationError.
    static DiarizerModels download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                   const std::optional<platform::ml::ModelConfiguration>& configuration = std::nullopt,
                                   const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    /// download with `from`, or the default directory.
    static DiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                               const std::optional<platform::ml::ModelConfiguration>& configuration = std::nullopt,
                               const DownloadProgressHandler& progressHandler = {});
    static DiarizerModels downloadIfNeeded(
        const std::optional<std::filesystem::path>& to = std::nullopt,
        const std::optional<platform::ml::ModelConfiguration>& configuration = std::nullopt,
        const DownloadProgressHandler& progressHandler = {});
    /// Two compiled models at the given paths, no download and no cache; the segmentation model is
    /// opened first and its failure stops the load.
    static DiarizerModels loadLocal(
        const std::filesystem::path& localSegmentationModel, const std::filesystem::path& localEmbeddingModel,
        const std::optional<platform::ml::ModelConfiguration>& configuration = std::nullopt);

    /// "<Application Support>/BrenvoAudio/Models/speaker-diarization-coreml".
    static std::filesystem::path defaultModelsDirectory();
    static platform::ml::ModelConfiguration defaultConfiguration();
};

}  // namespace brenvo
