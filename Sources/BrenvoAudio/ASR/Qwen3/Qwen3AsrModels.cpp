/*
 * Finds, downloads and loads the four items the recogniser needs: two models, an embedding table
 * and a vocabulary. download returns a folder that load then reads, and the returned path is the
 * one to use, since it can differ from the requested one. load goes through the items in turn,
 * compiling a model package on first use and keeping the compiled form beside it. A missing item
 * or a failed load ends in an exception, so a caller gets either a complete set or none.
 */
#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrModels.h"

#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrError.h"
#include "BrenvoAudio/ASR/Qwen3/Qwen3Logger.h"
#include "BrenvoAudio/ModelNames.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/Core/StandardDirectories.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const Qwen3Logger& qwen3AsrModelsLogger() {
    static const Qwen3Logger instance("Qwen3AsrModels");
    return instance;
}

double qwen3ModelsSecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Looks at the entry itself without following a symbolic link, so a link whose target is gone
// still counts as present. Passing an error_code keeps a file system failure from throwing.
bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Prefers the compiled model and falls back to compiling the package. The compiled copy is stored
// in `folder`, so that folder must be writable the first time and later loads skip the compile
// step.
platform::ml::Model loadModel(const std::string& name, const fs::path& folder,
                              const platform::ml::ModelConfiguration& configuration) {
    const fs::path compiled = folder / (name + ".mlmodelc");
    const fs::path package = folder / (name + ".mlpackage");
    // A package is looked at only when no compiled model exists, so replacing the .mlpackage has
    // no effect until the .mlmodelc beside it is deleted.
    if (!itemExists(compiled)) {
        if (!itemExists(package)) throw Qwen3AsrError::modelNotFound(name);
        qwen3AsrModelsLogger().info("Compiling " + name + ".mlpackage -> .mlmodelc ...");
        const auto start = Clock::now();
        const fs::path temporary = platform::ml::Model::compileModel(package);
        qwen3AsrModelsLogger().info("  " + name + ": compiled in " +
                                    platform::formatFixed(qwen3ModelsSecondsSince(start), 2) + "s");
        // The compiler writes into a folder of its own; remove that folder, never a shared parent.
        const auto removeTemporary = [&temporary] {
            // Clean-up errors are dropped on purpose: a leftover folder must not fail the load,
            // nor replace the exception being passed on from a failed copy.
            std::error_code ignored;
            const fs::path parent = temporary.parent_path();
            fs::remove_all(parent != platform::privateTemporaryDirectory() ? parent : temporary, ignored);
        };
        std::error_code ignored;
        // fs::copy without an overwrite option fails on files that already exist, so the
        // destination is cleared first.
        fs::remove_all(compiled, ignored);
        try {
            fs::copy(temporary, compiled, fs::copy_options::recursive);
        } catch (...) {
            // The compiler's output is removed on this path as well, and the bare `throw` passes
            // on the original exception unchanged.
            removeTemporary();
            throw;
        }
        removeTemporary();
    }
    const auto start = Clock::now();
    platform::ml::Model model = platform::ml::Model::load(compiled, configuration);
    qwen3AsrModelsLogger().debug("  " + name + ": loaded in " +
                                 platform::formatFixed(qwen3ModelsSecondsSince(start), 2) + "s");
    return model;
}

std::shared_ptr<const EmbeddingWeights> loadEmbeddingWeights(const fs::path& folder) {
    const fs::path file = folder / Qwen3AsrModels::embeddingsFileName;
    // Checked up front so that a missing table is reported as modelNotFound with its file name.
    if (!itemExists(file)) throw Qwen3AsrError::modelNotFound(Qwen3AsrModels::embeddingsFileName);
    const auto start = Clock::now();
    // Held through a shared pointer to const, so copies of Qwen3AsrModels share one table and
    // cannot alter it.
    auto weights = std::make_shared<const EmbeddingWeights>(file);
    qwen3AsrModelsLogger().info(
        "Loaded embedding weights in " + platform::formatFixed(qwen3ModelsSecondsSince(start), 2) + "s (" +
        std::to_string(weights->vocabSize()) + " x " + std::to_string(weights->hiddenSize()) + ")");
    return weights;
}

// Turns the file's text-to-id object round into an id-to-text map, as decoding looks up by id:
// {"a": 5} becomes 5 → "a".
std::unordered_map<std::int64_t, std::string> loadVocabulary(const fs::path& folder) {
    const fs::path file = folder / Qwen3AsrModels::vocabularyFileName;
    if (!itemExists(file)) throw Qwen3AsrError::modelNotFound(Qwen3AsrModels::vocabularyFileName);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw fs::filesystem_error("Cannot open file", file, std::make_error_code(std::errc::permission_denied));
    }
    std::stringstream contents;
    contents << in.rdbuf();
    // Malformed JSON, an empty file included, throws the library's own parse error;
    // invalidVocabulary is kept for valid JSON of the wrong shape.
    const nlohmann::json json = nlohmann::json::parse(contents.str());
    if (!json.is_object()) throw Qwen3AsrError::invalidVocabulary();
    std::unordered_map<std::int64_t, std::string> vocabulary;
    vocabulary.reserve(json.size());
    for (const auto& [text, id] : json.items()) {
        // An id above the signed 64-bit maximum would wrap to a negative one.
        if (!id.is_number_integer() ||
            (id.is_number_unsigned() &&
             id.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
            // One bad entry rejects the whole file. A value such as 3.0 also counts as bad,
            // because it is parsed as a floating-point number.
            throw Qwen3AsrError::invalidVocabulary();
        }
        vocabulary[id.get<std::int64_t>()] = text;  // a repeated id keeps one of its texts
    }
    qwen3AsrModelsLogger().info("Loaded vocabulary: " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

}  // namespace

fs::path Qwen3AsrModels::modelsRootDirectory() {
    const fs::path support = platform::applicationSupportDirectory();
    if (support.empty()) return platform::privateTemporaryDirectory() / "BrenvoAudio" / "Models";
    return support / "BrenvoAudio" / "Models";
}

fs::path Qwen3AsrModels::defaultCacheDirectory(Qwen3AsrVariant variant) {
    // Must name the folder that downloadRepo fills under the models root, because download returns
    // this path after fetching.
    return modelsRootDirectory() / std::string(repo(variant).folderName());
}

// Accepts only the compiled form of the models. A folder with just the .mlpackage files can be
// loaded, yet this returns false until load has compiled both.
bool Qwen3AsrModels::modelsExist(const fs::path& folder) {
    for (const char* item : {"qwen3_asr_audio_encoder.mlmodelc", "qwen3_asr_decoder_stateful.mlmodelc",
                             embeddingsFileName, vocabularyFileName}) {
        if (!itemExists(folder / item)) return false;
    }
    return true;
}

fs::path Qwen3AsrModels::download(Qwen3AsrVariant variant, const std::optional<fs::path>& to, bool force,
                                  DownloadUtils::ProgressHandler progressHandler, std::stop_token stop) {
    // `to` matters only for reuse and for deletion under `force`; a download goes to the models
    // root whatever its value.
    const fs::path target = to ? *to : defaultCacheDirectory(variant);
    // The download always fills the variant's folder under the models root; that is the folder
    // to hand back, whatever destination was asked for.
    const fs::path filled = defaultCacheDirectory(variant);
    const std::string raw = rawValue(variant);
    if (force) {
        std::error_code ignored;
        fs::remove_all(target, ignored);
        // Both folders are cleared, as otherwise old files could survive in the one that is about
        // to be filled. The test skips a second deletion when they are the same path.
        if (filled != target) fs::remove_all(filled, ignored);
    } else if (modelsExist(target)) {
        qwen3AsrModelsLogger().info("Qwen3-ASR " + raw + " models already present at: " + target.string());
        return target;
    }
    qwen3AsrModelsLogger().info("Downloading Qwen3-ASR " + raw + " models from HuggingFace...");
    DownloadUtils::downloadRepo(repo(variant), modelsRootDirectory(), std::nullopt, progressHandler, stop);
    qwen3AsrModelsLogger().info("Successfully downloaded Qwen3-ASR " + raw + " models");
    return filled;
}

// Each item is held in a local until all are ready, so an exception midway releases whatever was
// already loaded.
Qwen3AsrModels Qwen3AsrModels::load(const fs::path& from, platform::ml::ComputeUnits computeUnits) {
    platform::ml::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    qwen3AsrModelsLogger().info("Loading Qwen3-ASR models (2-model pipeline) from " + from.string());
    const auto start = Clock::now();
    platform::ml::Model encoder = loadModel(audioEncoderName, from, configuration);
    platform::ml::Model decoder = loadModel(decoderStatefulName, from, configuration);
    auto weights = loadEmbeddingWeights(from);
    qwen3AsrModelsLogger().info("Loaded Qwen3-ASR models (2-model) in " +
                                platform::formatFixed(qwen3ModelsSecondsSince(start), 2) + "s");
    auto vocabulary = loadVocabulary(from);
    // The order must match the member declarations. Encoder and decoder have the same type, so
    // swapping them would still compile.
    return Qwen3AsrModels{std::move(encoder), std::move(decoder), std::move(weights), std::move(vocabulary)};
}

Qwen3AsrModels Qwen3AsrModels::downloadAndLoad(Qwen3AsrVariant variant, const std::optional<fs::path>& to,
                                               platform::ml::ComputeUnits computeUnits,
                                               DownloadUtils::ProgressHandler progressHandler) {
    // Passes no stop token, so a download started here cannot be cancelled through one.
    const fs::path folder = download(variant, to, false, std::move(progressHandler));
    return load(folder, computeUnits);
}

}  // namespace brenvo
