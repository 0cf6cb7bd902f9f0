/*
 * Locates, downloads, loads and checks the four speech models and their vocabulary. A version
 * selects a repository, whose folder name is joined to the parent of whatever folder the caller
 * passes; the existence check and the vocabulary lookup rely on this, and downloads get that same
 * parent as root. The convenience loaders all end in load, which fetches the models through
 * DownloadUtils and reads the vocabulary last. Validation goes another way, opening each model
 * directly from the default cache folder. No state is shared between calls apart from the logger.
 */
#include "BrenvoAudio/ASR/AsrModels.h"

#include "BrenvoAudio/ASR/AsrModelsError.h"
#include "BrenvoAudio/DownloadUtils.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/Core/DecimalInteger.h"
#include "Platform/Core/Environment.h"
#include "Platform/Core/StandardDirectories.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;
using platform::ml::ModelConfiguration;

const AppLogger& asrModelsLogger() {
    // A function-local static is built on first use, once even when several threads arrive
    // together.
    static const AppLogger instance("AsrModels");
    return instance;
}

std::string folderName(AsrModelVersion version) {
    return std::string(repository(version).folderName());
}

// Where the files of a given folder are sought: its parent joined with the version's folder name.
fs::path modelFolder(const fs::path& folder, AsrModelVersion version) {
    // The last component of the given folder is replaced, not extended: for /data/custom the files
    // are sought in /data/ plus the version's folder name, and custom itself is not looked at.
    return platform::containingFolder(folder) / folderName(version);
}

// Guesses the version from the path text. The folder name may appear anywhere in the path, and v2
// is tried first, so a path with both names counts as v2. Only the path is lower-cased, so the
// match needs repository folder names that are lower case already.
std::optional<AsrModelVersion> inferredVersion(const fs::path& folder) {
    std::string path = folder.string();
    // The unsigned char parameter matters: passing tolower a negative char, as bytes of non-ASCII
    // paths can be, is undefined.
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    if (path.find(std::string(Repo(Repo::parakeetV2).folderName())) != std::string::npos) return AsrModelVersion::v2;
    if (path.find(std::string(Repo(Repo::parakeet).folderName())) != std::string::npos) return AsrModelVersion::v3;
    return std::nullopt;
}

// Reads the map from token id to text. A missing file throws modelNotFound, and an unreadable or
// malformed one throws loadingFailed. Valid JSON of another shape is no error and yields an empty
// map.
std::unordered_map<std::int64_t, std::string> loadVocabulary(const fs::path& folder, AsrModelVersion version) {
    const fs::path path = modelFolder(folder, version) / std::string(ModelNames::ASR::vocabularyFile);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        asrModelsLogger().warning("Vocabulary file not found at " + path.string() +
                                  ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(std::string(ModelNames::ASR::vocabularyFile), path);
    }
    nlohmann::json json;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("The file could not be opened.");
        std::stringstream text;
        text << in.rdbuf();
        json = nlohmann::json::parse(text.str());
    } catch (const std::exception& error) {
        // The cause and path go to the log only; the exception that replaces the original carries
        // a general message.
        asrModelsLogger().error("Failed to load or parse vocabulary file at " + path.string() + ": " + error.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
    std::unordered_map<std::int64_t, std::string> vocabulary;
    // The shape is judged as a whole: {"0": "a", "1": 2} gives an empty map because one value is
    // not a string. Keys are judged singly, so {"0": "a", "x": "b"} keeps id 0 and drops the other
    // entry.
    const bool allStrings = json.is_object() && std::all_of(json.begin(), json.end(),
                                                            [](const nlohmann::json& v) { return v.is_string(); });
    if (allStrings) {
        for (auto it = json.begin(); it != json.end(); ++it) {
            if (auto id = platform::parseDecimalInt64(it.key())) vocabulary[*id] = it.value().get<std::string>();
        }
    }
    asrModelsLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                           path.string());
    return vocabulary;
}

}  // namespace

Repo repository(AsrModelVersion version) {
    // Every version other than v2 falls to the second repository, so a newly added version has to
    // be handled here.
    return version == AsrModelVersion::v2 ? Repo(Repo::parakeetV2) : Repo(Repo::parakeet);
}

const std::unordered_set<std::string>& AsrModels::requiredModelNames() {
    return ModelNames::ASR::requiredModels();
}

// The path ends in the version's own folder name, so modelFolder maps it onto itself. That lets
// isModelValid check and open files in the same place.
fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return platform::applicationSupportDirectory() / "BrenvoAudio" / "Models" / folderName(version);
}

// Tests presence only: a damaged file still counts as existing. The error_code overloads turn a
// failed lookup into "not there" instead of an exception.
bool AsrModels::modelsExist(const fs::path& folder, AsrModelVersion version) {
    const fs::path dir = modelFolder(folder, version);
    std::error_code ec;
    for (const auto& name : ModelNames::ASR::requiredModels()) {
        if (!fs::exists(dir / name, ec)) return false;
    }
    return fs::exists(dir / std::string(ModelNames::ASR::vocabularyFile), ec);
}

bool AsrModels::modelsExist(const fs::path& folder) {
    // A path that names neither version is treated as v3.
    return modelsExist(folder, inferredVersion(folder).value_or(AsrModelVersion::v3));
}

ModelConfiguration AsrModels::defaultConfiguration() {
    ModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = ComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

ModelConfiguration AsrModels::optimizedConfiguration(ANEOptimizer::ModelType /*modelType*/, bool enableFP16) {
    ModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    configuration.computeUnits =
        platform::environmentHas("CI") ? ComputeUnits::cpuOnly : ComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

platform::ml::PredictionOptions AsrModels::optimizedPredictionOptions() {
    return {};
}

// Makes sure the models are in place and returns the target folder, not the loaded models. Without
// force, a complete set ends the call early and nothing is fetched.
fs::path AsrModels::download(const std::optional<fs::path>& folder, bool force, AsrModelVersion version,
                             const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path target = folder.value_or(defaultCacheDirectory(version));
    asrModelsLogger().info("Downloading ASR models to: " + target.string());
    const fs::path root = platform::containingFolder(target);
    if (force) {
        std::error_code ec;
        // symlink_status does not follow links, so a link whose destination is gone is still seen
        // and removed; exists on the plain path would miss it.
        if (fs::exists(fs::symlink_status(target, ec))) fs::remove_all(target);  // a removal error is thrown
    } else if (modelsExist(target, version)) {
        asrModelsLogger().info("ASR models already present at: " + target.string());
        return target;
    }
    const ComputeUnits aneUnits = defaultConfiguration().computeUnits;
    // The preprocessor is pinned to the CPU, matching what load does, while the other three use
    // the default units.
    const std::pair<std::string_view, ComputeUnits> specs[] = {
        {ModelNames::ASR::preprocessorFile, ComputeUnits::cpuOnly},
        {ModelNames::ASR::encoderFile, aneUnits},
        {ModelNames::ASR::decoderFile, aneUnits},
        {ModelNames::ASR::jointFile, aneUnits},
    };
    for (const auto& [name, units] : specs) {
        // One call per model, because each carries its own compute units. The returned models are
        // dropped; load obtains them again.
        DownloadUtils::loadModels(repository(version), {std::string(name)}, root, units, std::nullopt, progressHandler,
                                  stop);
    }
    asrModelsLogger().info("Successfully downloaded ASR models");
    return target;
}

// Builds a complete set or throws. The caller's compute units apply to encoder, decoder and joint
// model, while the preprocessor stays on the CPU whatever the configuration says.
AsrModels AsrModels::load(const fs::path& folder, const std::optional<ModelConfiguration>& configuration,
                          AsrModelVersion version, const DownloadProgressHandler& progressHandler,
                          std::stop_token stop) {
    asrModelsLogger().info("Loading ASR models from: " + folder.string());
    const ModelConfiguration config = configuration.value_or(defaultConfiguration());
    const fs::path root = platform::containingFolder(folder);
    const Repo repo = repository(version);

    auto loadOne = [&](std::string_view name, ComputeUnits units) -> std::optional<Model> {
        auto models =
            DownloadUtils::loadModels(repo, {std::string(name)}, root, units, std::nullopt, progressHandler, stop);
        auto it = models.find(std::string(name));
        // A name absent from the result becomes nullopt, so the check after both calls can report
        // it as a loading failure.
        if (it == models.end()) return std::nullopt;
        asrModelsLogger().info("Loaded " + std::string(name) +
                               " with compute units: " + std::string(platform::ml::name(units)));
        return it->second;
    };
    std::optional<Model> preprocessor = loadOne(ModelNames::ASR::preprocessorFile, ComputeUnits::cpuOnly);
    std::optional<Model> encoder = loadOne(ModelNames::ASR::encoderFile, config.computeUnits);
    if (!preprocessor || !encoder) throw AsrModelsError::loadingFailed("Failed to load preprocessor or encoder model");

    const std::string decoderName(ModelNames::ASR::decoderFile), jointName(ModelNames::ASR::jointFile);
    // These two share the same units, so a single call can load both.
    auto rest = DownloadUtils::loadModels(repo, {decoderName, jointName}, root, config.computeUnits, std::nullopt,
                                          progressHandler, stop);
    auto decoder = rest.find(decoderName);
    auto joint = rest.find(jointName);
    if (decoder == rest.end() || joint == rest.end()) {
        throw AsrModelsError::loadingFailed("Failed to load decoder or joint model");
    }
    // Takes the folder and not root, because modelFolder steps up to the parent itself; passing
    // root would climb one level too far.
    auto vocabulary = loadVocabulary(folder, version);
    asrModelsLogger().info("Successfully loaded all ASR models with optimized compute units");
    // The dereferences rely on the checks above, which have thrown if any of the four is absent.
    return AsrModels(*encoder, *preprocessor, decoder->second, joint->second, config, std::move(vocabulary), version);
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& folder,
                                     const std::optional<ModelConfiguration>& configuration, AsrModelVersion version,
                                     const DownloadProgressHandler& progressHandler) {
    // Force is false, so a complete set already on disk is reused.
    fs::path target = download(folder, false, version, progressHandler);
    return load(target, configuration, version, progressHandler);
}

AsrModels AsrModels::loadFromCache(const std::optional<ModelConfiguration>& configuration, AsrModelVersion version,
                                   const DownloadProgressHandler& progressHandler) {
    return load(defaultCacheDirectory(version), configuration, version, progressHandler);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& folder,
                                          const std::optional<ModelConfiguration>& configuration,
                                          const DownloadProgressHandler& progressHandler) {
    return load(folder.value_or(defaultCacheDirectory(AsrModelVersion::v3)), configuration, AsrModelVersion::v3,
                progressHandler);
}

AsrModels AsrModels::loadWithANEOptimization(const std::optional<fs::path>& folder, bool /*enableFP16*/) {
    const fs::path target = folder.value_or(defaultCacheDirectory(AsrModelVersion::v3));
    asrModelsLogger().info("Loading ASR models with ANE optimization from: " + target.string());
    // Without a configuration, load falls back to defaultConfiguration.
    return load(target, std::nullopt, AsrModelVersion::v3, {});
}

// Goes further than modelsExist by opening each model, which also finds files that are present but
// do not load. The vocabulary is checked for presence only. Standard exceptions become false, so
// callers need no handler for them.
bool AsrModels::isModelValid(AsrModelVersion version) {
    try {
        const fs::path folder = defaultCacheDirectory(version);
        if (!modelsExist(folder, version)) {
            asrModelsLogger().info("Model validation failed: model files not found");
            return false;
        }
        // The trial load asks for the CPU alone, so the result says nothing about loading on other
        // compute units.
        ModelConfiguration cpuOnly;
        cpuOnly.computeUnits = ComputeUnits::cpuOnly;
        const std::pair<const char*, std::string_view> models[] = {
            {"Preprocessor", ModelNames::ASR::preprocessorFile},
            {"Encoder", ModelNames::ASR::encoderFile},
            {"Decoder", ModelNames::ASR::decoderFile},
            {"Joint", ModelNames::ASR::jointFile},
        };
        for (const auto& [name, file] : models) {
            // The inner handler exists to log which model failed; the outer one covers failures
            // outside the loads, such as in finding the cache folder. The first failure ends the
            // check.
            try {
                (void)Model::load(folder / std::string(file), cpuOnly);
            } catch (const std::exception& error) {
                asrModelsLogger().error(std::string("Model validation failed: ") + name + " - " + error.what());
                return false;
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace brenvo
