/*
 * Produces the segmentation and embedding models ready to run, either through the shared download
 * cache or straight from two given paths, together with the seconds the load took. The cached
 * entry points all end in download, which picks the two models out of the returned set by file
 * name. loadLocal bypasses that set and opens each path itself. The defaults for folder and
 * configuration come from the same two helpers on every route that needs them.
 */
#include "BrenvoAudio/Diarizer/DiarizerModels.h"

#include <chrono>

#include "BrenvoAudio/Diarizer/DiarizerError.h"
#include "BrenvoAudio/DownloadUtils.h"
#include "BrenvoAudio/ModelNames.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/Core/Environment.h"
#include "Platform/Core/StandardDirectories.h"

namespace brenvo {

using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;
using Clock = std::chrono::steady_clock;

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string>& DiarizerModels::requiredModelNames() {
    static const std::vector<std::string> names{std::string(ModelNames::Diarizer::segmentationFile),
                                                std::string(ModelNames::Diarizer::embeddingFile)};
    return names;
}

std::filesystem::path DiarizerModels::defaultModelsDirectory() {
    return platform::applicationSupportDirectory() / "BrenvoAudio" / "Models" / "speaker-diarization-coreml";
}

ModelConfiguration DiarizerModels::defaultConfiguration() {
    ModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    // The all-units choice applies when the variable is absent; an explicit configuration passed
    // by the caller replaces this one entirely.
    configuration.computeUnits = platform::environmentHas("CI") ? ComputeUnits::cpuAndNeuralEngine : ComputeUnits::all;
    return configuration;
}

DiarizerModels DiarizerModels::download(const std::optional<std::filesystem::path>& to,
                                        const std::optional<ModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const AppLogger logger("DiarizerModels");
    logger.info("Checking for diarizer models...");
    const auto start = Clock::now();
    // value_or evaluates its argument first, so the default directory is worked out even when the
    // caller gives a target.
    const std::filesystem::path target = to.value_or(defaultModelsDirectory());
    const ModelConfiguration config = configuration.value_or(defaultConfiguration());

    // The parent is passed because the repository folder name is added below it: the default
    // ".../Models/speaker-diarization-coreml" goes in as ".../Models". The last component of a
    // custom target therefore does not select the folder.
    auto models = DownloadUtils::loadModels(Repo::diarizer, requiredModelNames(), platform::containingFolder(target),
                                            config.computeUnits, std::nullopt, progressHandler, stop);
    auto segmentation = models.find(std::string(ModelNames::Diarizer::segmentationFile));
    auto embedding = models.find(std::string(ModelNames::Diarizer::embeddingFile));
    // Both lookups must be checked before either iterator is dereferenced below.
    if (segmentation == models.end() || embedding == models.end()) throw DiarizerError::modelDownloadFailed();
    return {segmentation->second, embedding->second, std::chrono::duration<double>(Clock::now() - start).count()};
}

DiarizerModels DiarizerModels::load(const std::optional<std::filesystem::path>& from,
                                    const std::optional<ModelConfiguration>& configuration,
                                    const DownloadProgressHandler& progressHandler) {
    // No stop token is passed on, so download gets an empty one, which can never report a stop
    // request.
    return download(from.value_or(defaultModelsDirectory()), configuration, progressHandler);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<std::filesystem::path>& to,
                                                const std::optional<ModelConfiguration>& configuration,
                                                const DownloadProgressHandler& progressHandler) {
    return download(to, configuration, progressHandler);
}

DiarizerModels DiarizerModels::loadLocal(const std::filesystem::path& localSegmentationModel,
                                         const std::filesystem::path& localEmbeddingModel,
                                         const std::optional<ModelConfiguration>& configuration) {
    const AppLogger logger("DiarizerModels");
    logger.info("Loading predownloaded models");
    const ModelConfiguration config = configuration.value_or(defaultConfiguration());
    const auto start = Clock::now();
    // Unlike download, this route hands over the whole configuration, so the low-precision flag
    // reaches both models too.
    Model segmentation = Model::load(localSegmentationModel, config);
    Model embedding = Model::load(localEmbeddingModel, config);
    return {std::move(segmentation), std::move(embedding), std::chrono::duration<double>(Clock::now() - start).count()};
}

}  // namespace brenvo
