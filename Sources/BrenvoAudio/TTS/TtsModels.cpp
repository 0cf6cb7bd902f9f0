/*
 * Loads a set of speech models and runs each once before handing them out. download settles the
 * base folder and the list of variants, has DownloadUtils fetch and load them by file name, and
 * maps the results back to Variant keys. It then calls warmUp on each model in turn, logs the
 * timings and moves the map into the returned TtsModels. The lookup methods only read that map.
 */
#include "BrenvoAudio/TTS/TtsModels.h"

#include "BrenvoAudio/DownloadUtils.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroModelCache.h"
#include "BrenvoAudio/TTS/Kokoro/KokoroText.h"
#include "BrenvoAudio/TTS/TTSError.h"
#include "BrenvoAudio/TTS/TtsConstants.h"
#include "Platform/Core/StandardDirectories.h"
#include "Platform/ML/DictionaryFeatureProvider.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace brenvo {

namespace {

const AppLogger& modelsLogger() {
    static const AppLogger logger("TtsModels");
    return logger;
}

}  // namespace

std::filesystem::path TtsModels::getCacheDirectory() {
    // symlink_status does not follow links, so even a dangling link counts as present and is left
    // alone. If the status cannot be read, the error lands in probe and create_directories runs,
    // throwing if it fails too.
    const std::filesystem::path root = platform::homeDirectory() / ".cache" / "brenvoaudio";
    std::error_code probe;
    if (!std::filesystem::exists(std::filesystem::symlink_status(root, probe)))
        std::filesystem::create_directories(root);
    return root;
}

std::unordered_set<TtsModels::Variant> TtsModels::availableVariants() const {
    std::unordered_set<Variant> variants;
    for (const auto& entry : kokoroModels) variants.insert(entry.first);
    return variants;
}

// The pointer refers into this object's map, so it must not outlive the object; an absent variant
// gives nullptr.
const platform::ml::Model* TtsModels::model(Variant variant) const {
    auto it = kokoroModels.find(variant);
    return it == kokoroModels.end() ? nullptr : &it->second;
}

TtsModels TtsModels::download(const std::optional<std::unordered_set<Variant>>& variants,
                              const std::optional<std::filesystem::path>& directory,
                              const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    // The default cache folder is looked up, and created if needed, only when the caller passes no
    // directory.
    const std::filesystem::path base = directory ? *directory : getCacheDirectory();
    const std::filesystem::path modelsFolder = base / TtsConstants::defaultModelsSubdirectory;

    std::vector<Variant> list;
    if (!variants || variants->empty()) {
        list = {Variant::fiveSecond, Variant::fifteenSecond};
    } else {
        list.assign(variants->begin(), variants->end());
        // A set has no fixed iteration order; sorting by file name makes the load, warm-up and log
        // order repeatable.
        std::sort(list.begin(), list.end(), [](Variant a, Variant b) { return a.fileName() < b.fileName(); });
    }
    std::vector<std::string> names;
    for (Variant v : list) names.emplace_back(v.fileName());
    // Set only when exactly one variant is requested; with the default pair it stays empty.
    const std::optional<std::string> variantArgument =
        names.size() == 1 ? std::optional<std::string>(names.front()) : std::nullopt;

    DownloadUtils::ModelMap loaded =
        DownloadUtils::loadModels(Repo::kokoro, names, modelsFolder, platform::ml::ComputeUnits::cpuAndGPU,
                                  variantArgument, progressHandler, stop);

    ModelMap models;
    // Every requested variant must be found before any warm-up starts, so a missing one throws
    // without spending time on predictions. Other entries in loaded are ignored.
    for (Variant v : list) {
        auto it = loaded.find(std::string(v.fileName()));
        if (it == loaded.end()) throw TTSError::modelNotFound(std::string(v.fileName()));
        models.emplace(v, it->second);
    }
    // Timings are kept under the variant's integer value and logged only after the last warm-up.
    std::map<int, double> seconds;
    for (Variant v : list) {
        const auto start = std::chrono::steady_clock::now();
        warmUp(models.at(v), v);
        seconds[static_cast<int>(static_cast<Variant::Value>(v))] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    for (Variant v : list)
        modelsLogger().info(
            "Warm-up completed for " + KokoroSynthesizer::label(v) + " in " +
            KokoroSynthesizer::fixedDecimals(seconds[static_cast<int>(static_cast<Variant::Value>(v))], 2) + "s");
    return TtsModels(std::move(models));
}

void TtsModels::warmUp(const platform::ml::Model& model, Variant variant) {
    using platform::ml::ArrayDataType;
    using platform::ml::FeatureValue;
    using platform::ml::MultiArray;
    // The try covers reading the shapes and building the inputs as well as the prediction, so a
    // standard exception from any of them costs only the warm-up and the loaded model is still
    // returned.
    try {
        // Both sizes come from the model itself and are raised to at least 1, so no input has an
        // empty dimension.
        const int64_t n = std::max<int64_t>(KokoroSynthesizer::inferTokenLength(model), 1);
        const int64_t d = std::max<int64_t>(KokoroSynthesizer::refDim(model), 1);
        MultiArray ids({1, n}, ArrayDataType::int32);
        MultiArray mask({1, n}, ArrayDataType::int32);
        mask.fill(1);
        MultiArray ref({1, d}, ArrayDataType::float32);
        // Used when the model declares no random_phases input, or declares one that is not a
        // multi-array or has no shape.
        std::vector<int64_t> phaseShape{1, 9};
        if (const auto* phases = model.modelDescription().input("random_phases");
            phases != nullptr && phases->type == platform::ml::FeatureType::multiArray && !phases->shape.empty()) {
            phaseShape = phases->shape;
            // A declared shape of [-1, 9] becomes [1, 9].
            for (int64_t& dimension : phaseShape)
                if (dimension < 0) dimension = 1;  // a flexible dimension takes its smallest size
        }
        MultiArray phases(phaseShape, ArrayDataType::float32);
        platform::ml::DictionaryFeatureProvider input({{"input_ids", FeatureValue(ids)},
                                                       {"attention_mask", FeatureValue(mask)},
                                                       {"ref_s", FeatureValue(ref)},
                                                       {"random_phases", FeatureValue(phases)}});
        (void)model.prediction(input, optimizedPredictionOptions());
    } catch (const std::exception& error) {
        modelsLogger().warning("Warm-up prediction failed for variant " + KokoroSynthesizer::label(variant) + ": " +
                               error.what());
    }
}

}  // namespace brenvo
