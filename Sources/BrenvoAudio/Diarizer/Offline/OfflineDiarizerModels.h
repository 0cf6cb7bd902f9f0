#pragma once
// Everything the whole-recording diarizer needs from disk: the segmentation, filter-bank,
// speaker-embedding and PLDA-projection models, the PLDA psi vector and how long loading took.
// Models live in "<models dir>/speaker-diarization-coreml" (repository variant "offline"):
// "Segmentation.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc" (all compute units) and
// "FBank.mlmodelc" (CPU only); psi comes from "plda-parameters.json":
//   {"tensors": {"psi": {"data_base64": "<Base64 of little-endian float32>"}}}
//
//   auto models = brenvo::OfflineDiarizerModels::load();              // default directory
//   auto models = brenvo::OfflineDiarizerModels::load(myModelsDir);
// Throws the loader's errors (DownloadUtils), OfflineDiarizationError (modelNotLoaded naming the
// model, processingFailed for the psi file), file and JSON errors.
// Thread-safety: a loaded record is immutable; copies share the loaded models.
#include <filesystem>
#include <optional>
#include <vector>

#include "BrenvoAudio/DownloadProgress.h"
#include "Platform/ML/Model.h"
#include "Platform/ML/ModelConfiguration.h"

namespace brenvo {

struct OfflineDiarizerModels {
    platform::ml::Model segmentationModel;
    platform::ml::Model fbankModel;
    platform::ml::Model embeddingModel;
    platform::ml::Model pldaRhoModel;
    std::vector<double> pldaPsi;
    double compilationDuration = 0;  // seconds

    /// "<Application Support>/BrenvoAudio/Models".
    static std::filesystem::path defaultModelsDirectory();
    /// `configuration` does not change the load: the compute units are fixed per model.
    static OfflineDiarizerModels load(
        const std::optional<std::filesystem::path>& from = std::nullopt,
        const std::optional<platform::ml::ModelConfiguration>& configuration = std::nullopt,
        const DownloadProgressHandler& progressHandler = {});
    /// The psi values from the first "plda-parameters.json" found in the directory, its
    /// "speaker-diarization-coreml" or its "speaker-diarization-offline" folder.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);
};

}  // namespace brenvo
