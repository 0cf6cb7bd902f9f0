#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrModels.h"

#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrError.h"
#include "BrenvoAudio/ASR/Qwen3/Qwen3Logger.h"
#include "BrenvoAudio/ModelNames.h"
#include "Platform/Core/StandardDirectories.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const Qwen3Logger& logger() {
    static const Qwen3Logger instance("Qwen3AsrModels");
    return instance;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool itemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

platform::ml::Model loadModel(const std::string& name, const fs::path& folder,
                              const platform::ml::ModelConfiguration& configuration) {
    const fs::path compiled = folder / (name + ".mlmodelc");
    const fs::path package = folder / (name + ".mlpackage");
    if (!itemExists(compiled)) {
        if (!itemExists(package)) throw Qwen3AsrError::modelNotFound(name);
        logger().info(Qwen3Logger::format("Compiling %s.mlpackage -> .mlmodelc ...", name.c_str()));
        const auto start = Clock::now();
        const fs::path temporary = platform::ml::Model::compileModel(package);
        logger().info(Qwen3Logger::format("  %s: compiled in %.2fs", name.c_str(), secondsSince(start)));
        // The compiler writes into a folder of its own; remove that folder, never a shared parent.
        const auto removeTemporary = [&temporary] {
            std::error_code ignored;
            const fs::path parent = temporary.parent_path();
            fs::remove_all(parent != platform::privateTemporaryDirectory() ? parent : temporary, ignored);
        };
        std::error_code ignored;
        fs::remove_all(compiled, ignored);
        try {
            fs::copy(temporary, compiled, fs::copy_options::recursive);
        } catch (...) {
            removeTemporary();
            throw;
        }
        removeTemporary();
    }
    const auto start = Clock::now();
    platform::ml::Model model = platform::ml::Model::load(compiled, configuration);
    logger().debug(Qwen3Logger::format("  %s: loaded in %.2fs", name.c_str(), secondsSince(start)));
    return model;
}

std::shared_ptr<const EmbeddingWeights> loadEmbeddingWeights(const fs::path& folder) {
    const fs::path file = folder / Qwen3AsrModels::embeddingsFileName;
    if (!itemExists(file)) throw Qwen3AsrError::modelNotFound(Qwen3AsrModels::embeddingsFileName);
    const auto start = Clock::now();
    auto weights = std::make_shared<const EmbeddingWeights>(file);
    logger().info(Qwen3Logger::format("Loaded embedding weights in %.2fs (%ld x %ld)", secondsSince(start),
                                      static_cast<long>(weights->vocabSize()),
                                      static_cast<long>(weights->hiddenSize())));
    return weights;
}

std::unordered_map<std::int64_t, std::string> loadVocabulary(const fs::path& folder) {
    const fs::path file = folder / Qwen3AsrModels::vocabularyFileName;
    if (!itemExists(file)) throw Qwen3AsrError::modelNotFound(Qwen3AsrModels::vocabularyFileName);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw fs::filesystem_error("Cannot open file", file, std::make_error_code(std::errc::permission_denied));
    }
    std::stringstream contents;
    contents << in.rdbuf();
    const nlohmann::json json = nlohmann::json::parse(contents.str());
    if (!json.is_object()) throw Qwen3AsrError::invalidVocabulary();
    std::unordered_map<std::int64_t, std::string> vocabulary;
    vocabulary.reserve(json.size());
    for (const auto& [text, id] : json.items()) {
        if (!id.is_number_integer()) throw Qwen3AsrError::invalidVocabulary();
        vocabulary[id.get<std::int64_t>()] = text;  // a repeated id keeps one of its texts
    }
    logger().info(Qwen3Logger::format("Loaded vocabulary: %ld tokens", static_cast<long>(vocabulary.size())));
    return vocabulary;
}

}  // namespace

fs::path Qwen3AsrModels::modelsRootDirectory() {
    const fs::path support = platform::applicationSupportDirectory();
    if (support.empty()) return platform::privateTemporaryDirectory() / "BrenvoAudio" / "Models";
    return support / "BrenvoAudio" / "Models";
}

fs::path Qwen3AsrModels::defaultCacheDirectory(Qwen3AsrVariant variant) {
    return modelsRootDirectory() / std::string(repo(variant).folderName());
}

bool Qwen3AsrModels::modelsExist(const fs::path& folder) {
    for (const char* item : {"qwen3_asr_audio_encoder.mlmodelc", "qwen3_asr_decoder_stateful.mlmodelc",
                             embeddingsFileName, vocabularyFileName}) {
        if (!itemExists(folder / item)) return false;
    }
    return true;
}

fs::path Qwen3AsrModels::download(Qwen3AsrVariant variant, const std::optional<fs::path>& to, bool force,
                                  DownloadUtils::ProgressHandler progressHandler) {
    const fs::path target = to ? *to : defaultCacheDirectory(variant);
    // The download always fills the variant's folder under the models root; that is the folder
    // to hand back, whatever destination was asked for.
    const fs::path filled = defaultCacheDirectory(variant);
    const std::string raw = rawValue(variant);
    if (force) {
        std::error_code ignored;
        fs::remove_all(target, ignored);
        if (filled != target) fs::remove_all(filled, ignored);
    } else if (modelsExist(target)) {
        logger().info(
            Qwen3Logger::format("Qwen3-ASR %s models already present at: %s", raw.c_str(), target.string().c_str()));
        return target;
    }
    logger().info(Qwen3Logger::format("Downloading Qwen3-ASR %s models from HuggingFace...", raw.c_str()));
    DownloadUtils::downloadRepo(repo(variant), modelsRootDirectory(), std::nullopt, progressHandler);
    logger().info(Qwen3Logger::format("Successfully downloaded Qwen3-ASR %s models", raw.c_str()));
    return filled;
}

Qwen3AsrModels Qwen3AsrModels::load(const fs::path& from, platform::ml::ComputeUnits computeUnits) {
    platform::ml::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    logger().info(Qwen3Logger::format("Loading Qwen3-ASR models (2-model pipeline) from %s", from.string().c_str()));
    const auto start = Clock::now();
    platform::ml::Model encoder = loadModel(audioEncoderName, from, configuration);
    platform::ml::Model decoder = loadModel(decoderStatefulName, from, configuration);
    auto weights = loadEmbeddingWeights(from);
    logger().info(Qwen3Logger::format("Loaded Qwen3-ASR models (2-model) in %.2fs", secondsSince(start)));
    auto vocabulary = loadVocabulary(from);
    return Qwen3AsrModels{std::move(encoder), std::move(decoder), std::move(weights), std::move(vocabulary)};
}

Qwen3AsrModels Qwen3AsrModels::downloadAndLoad(Qwen3AsrVariant variant, const std::optional<fs::path>& to,
                                               platform::ml::ComputeUnits computeUnits,
                                               DownloadUtils::ProgressHandler progressHandler) {
    const fs::path folder = download(variant, to, false, std::move(progressHandler));
    return load(folder, computeUnits);
}

}  // namespace brenvo
