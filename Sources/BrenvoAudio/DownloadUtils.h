#pragma once
// Model repositories from the hub into the local cache, and compiled models out of it.
//
//   using brenvo::DownloadUtils;
//   auto models = DownloadUtils::loadModels(brenvo::Repo::parakeetV2,
//       {"Preprocessor.mlmodelc", "Encoder.mlmodelc"}, modelsRoot,
//       platform::ml::ComputeUnits::cpuAndNeuralEngine, std::nullopt,
//       [](const brenvo::DownloadProgress& p) { /* p.fractionCompleted, p.phase */ }, stopToken);
//   platform::ml::Model& encoder = models.at("Encoder.mlmodelc");
//
//   DownloadUtils::downloadRepo(brenvo::Repo::qwen3Asr, modelsRoot);   // root/<Repo::folderName()>
//
// - The hub is ModelRegistry::baseURL() (REGISTRY_URL in tests); every hub request carries
//   "Authorization: Bearer <token>" when HF_TOKEN, HUGGING_FACE_HUB_TOKEN or
//   HUGGINGFACEHUB_API_TOKEN is set (never to another origin after a redirect).
// - downloadRepo lists the repository recursively, keeps the files the catalogue needs, and fetches
//   each missing one into a temporary name beside its destination, checks its size against the
//   listing, and renames it into place. Paths from the listing stay inside the repository folder.
// - loadModels makes sure the repository is complete, loads each named compiled model, and on any
//   failure deletes the named models' folders (other files of the repository stay) and tries once
//   more, downloading what is then missing. A stop request ends it with
//   platform::CancellationError and leaves the cache as it is.
// Thread-safety: all operations may run on any thread; one repository folder must not be
// downloaded or loaded by two callers at once.
#include "BrenvoAudio/DownloadProgress.h"
#include "BrenvoAudio/HuggingFaceDownloadError.h"
#include "BrenvoAudio/ModelNames.h"
#include "Platform/ML/ComputeUnits.h"
#include "Platform/ML/Model.h"
#include "Platform/Net/HttpSession.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace brenvo {

class DownloadUtils {
public:
    using DownloadProgress = brenvo::DownloadProgress;
    using DownloadPhase = brenvo::DownloadPhase;
    using ProgressHandler = DownloadProgressHandler;
    using HuggingFaceDownloadError = brenvo::HuggingFaceDownloadError;

    struct DownloadConfig {
        double timeout = 1800.0;  // seconds; every hub request uses it
        static DownloadConfig defaultConfig() { return {}; }
    };

    /// Loaded models by the names the caller asked for.
    using ModelMap = std::unordered_map<std::string, platform::ml::Model>;

    DownloadUtils() = delete;

    /// Brings root/<repo.folderName()> up to date; on return every required name exists there.
    /// Throws HuggingFaceDownloadError, ModelRegistry::Error, the JSON parser's error for a listing
    /// that is not JSON, platform::NetError, platform::CancellationError, filesystem errors.
    static void downloadRepo(Repo repo, const std::filesystem::path& root,
                             const std::optional<std::string>& variant = std::nullopt,
                             const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    /// Loads `modelNames` (compiled-model folder names) from directory/<repo.folderName()>,
    /// downloading first when a required file is missing; on failure the named models are deleted
    /// and the load is tried once more.
    static ModelMap loadModels(Repo repo, const std::vector<std::string>& modelNames,
                               const std::filesystem::path& directory, platform::ml::ComputeUnits computeUnits,
                               const std::optional<std::string>& variant = std::nullopt,
                               const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    /// Deletes directory/<repo.folderName()>; failures are ignored.
    static void clearModelCache(Repo repo, const std::filesystem::path& directory) noexcept;
    /// Deletes "<Application Support>/BrenvoAudio/Models" and "~/.cache/brenvoaudio/Models".
    static void clearAllModelCaches() noexcept;

    /// The session of all engine hub traffic; proxies read from the environment on first use.
    static const platform::HttpSession& sharedSession();
    /// HF_TOKEN, else HUGGING_FACE_HUB_TOKEN, else HUGGINGFACEHUB_API_TOKEN (set wins, even empty).
    static std::optional<std::string> huggingFaceToken();

    /// One GET with the hub request settings; the response as received, status unchecked.
    static platform::HttpDataResponse fetchWithAuth(const std::string& url, std::stop_token stop = {});

    /// GET with up to `maxAttempts` tries (at least 1), waiting minBackoff × 2^(attempt−1) seconds
    /// between them; returns the body of the first 2xx answer. Throws std::invalid_argument for
    /// maxAttempts < 1 or a negative or non-finite minBackoff, before any request.
    static std::vector<uint8_t> fetchHuggingFaceFile(const std::string& url, const std::string& description,
                                                     int maxAttempts, double minBackoff, std::stop_token stop = {});

private:
    /// downloadRepo for the `required` names plus the folders `alsoWanted` (names outside the
    /// required set that a retry removed); only the required ones must arrive.
    static void downloadRepoWith(Repo repo, const std::filesystem::path& root, const ModelNames::NameSet& required,
                                 const std::vector<std::string>& alsoWanted, const ProgressHandler& progressHandler,
                                 const std::stop_token& stop);
    /// Deletes directory/<repo.folderName()>/<name> for each name; failures are ignored. Returns
    /// the names that were there and are gone.
    static std::vector<std::string> clearModelGroup(Repo repo, const std::vector<std::string>& modelNames,
                                                    const std::filesystem::path& directory) noexcept;
    /// One attempt. `refetch` is set on the retry: the attempt then downloads whatever the cache
    /// holds, those removed names included.
    static ModelMap loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                   const std::filesystem::path& directory, platform::ml::ComputeUnits computeUnits,
                                   const std::optional<std::string>& variant, const ProgressHandler& progressHandler,
                                   const std::stop_token& stop,
                                   const std::optional<std::vector<std::string>>& refetch = std::nullopt);
};

/// Forwards to the model's prediction with the same input and options, result unchanged.
inline platform::ml::DictionaryFeatureProvider compatPrediction(const platform::ml::Model& model,
                                                                const platform::ml::FeatureProvider& input,
                                                                const platform::ml::PredictionOptions& options = {}) {
    return model.prediction(input, options);
}

}  // namespace brenvo
