#include "KavelNativeApp/Runtime/BackendOption.h"

#include "Platform/Core/StandardDirectories.h"

#include <filesystem>
#include <system_error>

namespace kavel::app {
namespace {

bool anyEntryContains(const std::filesystem::path& folder, const std::string& a, const std::string& b) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        const std::string name = it->path().filename().string();
        if (name.find(a) != std::string::npos && name.find(b) != std::string::npos) return true;
    }
    return false;
}

bool pathExists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

}  // namespace

BackendOption BackendOption::offered() {
    // whisper.cpp runs real public models on the CPU; the engine's other repositories hold models
    // this build cannot run. The small English model in 16-bit floats is 490 MB to fetch, 2.6 times
    // its 5-bit form, and answers sooner: with GGML's tiled matrix products its encoder, nearly all
    // of the wait after a dictation, does the same work in about half the time.
    return BackendOption{"whisper",
                         "ggml-small.en",
                         "Kavel",
                         "~490 MB",
                         "On-device English speech engine, private dictation on your computer's processor.",
                         true};
}

std::vector<std::string> BackendOption::standInModels() const {
    if (backend != "whisper") return {};
    // Every file of the whisper table runs; the one offered before is the same model, only quantised.
    static const char* const preferred[] = {"ggml-small.en-q5_1", "ggml-small.en", "ggml-medium.en",
                                            "ggml-large-v3-turbo-q5_0", "ggml-large-v3-turbo"};
    const std::string own = model.ends_with(".bin") ? model.substr(0, model.size() - 4) : model;
    std::vector<std::string> models;
    for (const char* name : preferred)
        if (own != name) models.emplace_back(name);
    return models;
}

bool BackendOption::hasUsableModelOnDisk() const {
    if (isDownloaded()) return true;
    for (const std::string& name : standInModels())
        if (BackendOption{.backend = backend, .model = name}.isDownloaded()) return true;
    return false;
}

bool BackendOption::isDownloaded() const {
    const std::filesystem::path home = platform::homeDirectory();
    const std::filesystem::path engineModels = home / "Library/Application Support/BrenvoAudio/Models";
    const std::filesystem::path appModels = home / ".cache/kavel/models";
    if (backend == "whisper") {
        std::string file = model;
        if (!file.ends_with(".bin")) file += ".bin";
        return pathExists(appModels / file);
    }
    if (backend == "brenvoaudio") {
        if (model.find("parakeet") == std::string::npos) return false;
        const std::string version = model.find("v2") != std::string::npos ? "v2" : "v3";
        return anyEntryContains(engineModels, "parakeet", version);
    }
    if (backend == "qwen") {
        const auto folder = engineModels / "qwen3-asr-0.6b-coreml";
        return pathExists(folder / "int8/vocab.json") || pathExists(folder / "f32/vocab.json");
    }
    if (backend == "nemotron") return pathExists(appModels / "nemotron-560ms/encoder/encoder_int8.mlmodelc");
    return false;
}

}  // namespace kavel::app
