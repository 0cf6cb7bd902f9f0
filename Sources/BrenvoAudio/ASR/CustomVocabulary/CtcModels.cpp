/*
 * Locates, fetches and loads the two CTC models with their vocabulary, and maps each model variant
 * to its names and repository. Use download first and pass the folder it returns to load, which
 * gets the models through the download service; loadDirect instead reads a given folder by itself
 * and can compile what it finds. Both loaders end with loadVocabulary, so a CtcModels value exists
 * only once both models and the vocabulary file have been read.
 */
#include "BrenvoAudio/ASR/CustomVocabulary/CtcModels.h"

#include "BrenvoAudio/ASR/AsrModelsError.h"
#include "BrenvoAudio/DownloadUtils.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/Core/DecimalInteger.h"
#include "Platform/Core/FileError.h"
#include "Platform/Core/StandardDirectories.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace brenvo {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::Model;

namespace {

// Built on first use, and the language makes that initialisation happen once even when several
// threads arrive together.
const AppLogger& ctcModelsLogger() {
    static const AppLogger instance("CtcModels");
    return instance;
}

// These strings serve both as paths below a model folder and as keys into the map that loadModels
// returns, so requests and lookups must use the same helper.
std::string melPath() {
    return std::string(ModelNames::CTC::melSpectrogramPath);
}
std::string encoderPath() {
    return std::string(ModelNames::CTC::audioEncoderPath);
}
std::string vocabularyPath() {
    return std::string(ModelNames::CTC::vocabularyPath);
}

}  // namespace

// Here, in displayName and in repo, whatever is not ctc06b falls to the 110M branch. A new variant
// therefore needs its own branch in all three, as well as a line in ctcModelVariantFromRawValue
// and in the list of variants.
std::string_view rawValue(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc06b ? "ctc06b" : "ctc110m";
}

std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view raw) {
    if (raw == "ctc110m") return CtcModelVariant::ctc110m;
    if (raw == "ctc06b") return CtcModelVariant::ctc06b;
    return std::nullopt;
}

std::string_view displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc06b ? "Parakeet CTC 0.6B (pure)" : "Parakeet CTC 110M (hybrid)";
}

Repo repo(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc06b ? Repo(Repo::parakeetCtc06b) : Repo(Repo::parakeetCtc110m);
}

const std::vector<CtcModelVariant>& allCtcModelVariants() {
    static const std::vector<CtcModelVariant> all{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};
    return all;
}

// The last component is the same folderName that download joins to the target's parent, so for the
// default target the two folders coincide.
fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return platform::applicationSupportDirectory() / "BrenvoAudio" / "Models" / std::string(repo(variant).folderName());
}

platform::ml::ModelConfiguration CtcModels::defaultConfiguration() {
    platform::ml::ModelConfiguration configuration;
    configuration.computeUnits = ComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

// The error_code overloads turn a failed lookup, such as an unreadable folder, into "not there"
// instead of an exception.
bool CtcModels::modelsExist(const fs::path& folder) {
    std::error_code ec;
    for (const std::string& name : ModelNames::CTC::requiredModels()) {
        if (!fs::exists(folder / name, ec)) return false;
    }
    return fs::exists(folder / vocabularyPath(), ec);
}

fs::path CtcModels::download(const std::optional<fs::path>& givenTarget, CtcModelVariant variant, bool force) {
    const fs::path target = givenTarget.value_or(defaultCacheDirectory(variant));
    const std::string name(displayName(variant));
    ctcModelsLogger().info("Preparing CTC models (" + name + ") at: " + target.string());
    const fs::path parent = target.parent_path();
    // A target /m/custom leads to /m/<repository folder>, so the path returned can differ from the
    // one passed in. Callers must go on with the returned path.
    const fs::path landed = parent / std::string(repo(variant).folderName());
    // The files live in the repository folder beside the named one; only they are renewed, and
    // whatever else the caller keeps in either folder stays.
    if (force) {
        for (const std::string& file : {melPath(), encoderPath(), vocabularyPath(), std::string("tokenizer.json"),
                                        std::string("tokenizer_config.json")}) {
            // symlink_status looks at the link itself, so a link whose destination is gone is
            // still found. remove_all then deletes the link and leaves what it points to alone.
            if (fs::exists(fs::symlink_status(landed / file))) fs::remove_all(landed / file);
        }
    }
    // With force the shortcut is skipped, since a target named otherwise was not cleared above and
    // could still look complete.
    if (!force && modelsExist(target)) {
        ctcModelsLogger().info("CTC models already present at: " + target.string());
        return target;
    }
    // The loaded models are dropped here. The calls are made to get the files onto disk, and load
    // asks the service for the models again.
    for (const std::string& model : {melPath(), encoderPath()}) {
        DownloadUtils::loadModels(repo(variant), {model}, parent, ComputeUnits::cpuAndNeuralEngine);
    }
    // The service fetches only when a model is missing; a folder that kept its models but lost
    // another file (its vocabulary, its tokenizer) gets what it lacks from the repository here.
    if (!modelsExist(landed)) DownloadUtils::downloadRepo(repo(variant), parent);
    ctcModelsLogger().info("Successfully downloaded CTC models (" + name + ")");
    return landed;
}

CtcModels CtcModels::load(const fs::path& folder, CtcModelVariant variant) {
    const std::string name(displayName(variant));
    ctcModelsLogger().info("Loading CTC models (" + name + ") from: " + folder.string());
    const platform::ml::ModelConfiguration configuration = defaultConfiguration();
    DownloadUtils::ModelMap models = DownloadUtils::loadModels(repo(variant), {melPath(), encoderPath()},
                                                               folder.parent_path(), configuration.computeUnits);
    auto mel = models.find(melPath());
    auto encoder = models.find(encoderPath());
    // Either model missing from the map fails the load before the vocabulary file is touched.
    if (mel == models.end() || encoder == models.end()) {
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    }
    Vocabulary vocabulary = loadVocabulary(folder);
    ctcModelsLogger().info("Successfully loaded CTC models (" + name + ") and vocabulary");
    return CtcModels{mel->second, encoder->second, configuration, std::move(vocabulary), variant};
}

// What goes to load is the folder download returned, not the caller's target, and force stays
// false so files already present are reused.
CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& target, CtcModelVariant variant) {
    return load(download(target, variant, false), variant);
}

CtcModels CtcModels::loadDirect(const fs::path& folder, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models directly from: " + folder.string());
    const platform::ml::ModelConfiguration configuration = defaultConfiguration();
    // A missing path is reported before the try block, so it is not mistaken for a model that
    // needs compiling. Any standard exception from the direct load leads to one compile attempt,
    // whose own errors reach the caller. modelName appears only in messages and in the error.
    auto loadOne = [&](const std::string& file, const std::string& modelName) -> Model {
        const fs::path path = folder / file;
        if (!fs::exists(path)) throw AsrModelsError::modelNotFound(modelName, path);
        try {
            Model model = Model::load(path, configuration);
            ctcModelsLogger().info("Loaded " + modelName + " directly from: " + path.string());
            return model;
        } catch (const std::exception&) {
            ctcModelsLogger().info("Direct load failed, attempting compilation...");
            return Model::load(Model::compileModel(path), configuration);
        }
    };
    Model mel = loadOne(melPath(), std::string(ModelNames::CTC::melSpectrogram));
    Model encoder = loadOne(encoderPath(), std::string(ModelNames::CTC::audioEncoder));
    ctcModelsLogger().info("CTC models loaded with computeUnits: " +
                           std::string(platform::ml::name(configuration.computeUnits)));
    Vocabulary vocabulary = loadVocabulary(folder);
    ctcModelsLogger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) +
                           " vocab tokens)");
    return CtcModels{std::move(mel), std::move(encoder), configuration, std::move(vocabulary), variant};
}

// Reads the whole file before parsing, so a read failure and a syntax error surface as different
// exceptions.
CtcModels::Vocabulary CtcModels::loadVocabulary(const fs::path& folder) {
    const fs::path file = folder / vocabularyPath();
    if (!fs::exists(file)) throw AsrModelsError::modelNotFound(vocabularyPath(), file);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    // A file that could not be opened is caught here as well, because the stream is already in a
    // failed state. An empty file passes this test and is then rejected by the parser, as empty
    // text is not JSON.
    if (!in || in.bad()) {
        throw platform::FileError(platform::FileError::Code::fileReadCorruptFile, file,
                                  "The file \"" + vocabularyPath() + "\" couldn't be read.");
    }
    const nlohmann::json document = nlohmann::json::parse(contents.str());  // a syntax error is thrown
    Vocabulary vocabulary;
    if (!document.is_object()) return vocabulary;
    // All values are checked before any is stored, so {"0": "a", "1": 5} gives an empty vocabulary
    // and not one with a single entry.
    for (const auto& entry : document.items()) {
        if (!entry.value().is_string()) return {};  // only an object of strings is a vocabulary
    }
    for (const auto& entry : document.items()) {
        // Keys that do not parse as decimal integers are dropped: {"0": "a", "x": "b"} leaves one
        // entry. This matters to users of the vocabulary's size, which doubles as the blank index.
        if (auto id = platform::parseDecimalInt64(entry.key())) vocabulary[*id] = entry.value().get<std::string>();
    }
    ctcModelsLogger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                           file.string());
    return vocabulary;
}

}  // namespace brenvo
