#pragma once
// The Parakeet TDT 0.6B model set: preprocessor, encoder, decoder, joint and the vocabulary, for
// one generation (v2 or v3). The static operations find, download, validate and load it through
// the engine's model-loading service, which downloads a missing repository and retries once
// after deleting the models that call asked for.
//
// Files of a model folder <models root>/<repository folder>: "Preprocessor.mlmodelc",
// "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"
// ({"<id>": "<piece>", ...}). Files are always sought in <parent of the given folder>/<folder
// name of the version>. The preprocessor loads on the CPU only; the other three with the
// configuration's compute units (default CPU and Neural Engine).
//
// The models' features, as the recogniser feeds and reads them (N samples at 16 kHz, T encoder
// frames of 80 ms):
//   Preprocessor  in  "audio_signal" float32 [1, N], "audio_length" int32 [1] (valid samples)
//                 out "mel" float32 [1, 128, N/160 + 1], "mel_length" int32 [1]
//   Encoder       in  "mel", "mel_length" (any input the preprocessor lacks is taken from its input)
//                 out "encoder" float32 [1, 1024, T] (or time-major [1, T, 1024]),
//                     "encoder_length" int32 [1] (valid frames)
//   Decoder       in  "targets" int32 [1, 1] (the last token, blank to prime), "target_length" int32 [1] = 1,
//                     "h_in", "c_in" float32 [2, 1, 640] (two LSTM layers)
//                 out "decoder" float32 [1, 640, 1] (or [1, 1, 640]), "h_out", "c_out" float32 [2, 1, 640]
//   JointDecision in  "encoder_step" float32 [1, 1024, 1], "decoder_step" float32 [1, 640, 1]
//                 out "token_id" int32 [1, 1, 1] (blank: 8192 for v3, 1024 for v2),
//                     "token_prob" float32 [1, 1, 1], "duration" int32 [1, 1, 1] (an index into the
//                     configuration's duration bins: frames to advance)
//
// Usage: auto folder = brenvo::AsrModels::download(std::nullopt, false, brenvo::AsrModelVersion::v2);
//        brenvo::AsrModels models = brenvo::AsrModels::load(folder, std::nullopt, brenvo::AsrModelVersion::v2);
// Thread-safety: the operations hold no state; one model folder must not be downloaded or loaded
// by two callers at once (the recovery may delete it). A loaded bundle may be shared.
#include "BrenvoAudio/ASR/ANEOptimizer.h"
#include "BrenvoAudio/DownloadProgress.h"
#include "BrenvoAudio/ModelNames.h"
#include "Platform/ML/Model.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace brenvo {

enum class AsrModelVersion { v2, v3 };

/// The catalogue repository of a version: v2 → Repo::parakeetV2, v3 → Repo::parakeet.
Repo repository(AsrModelVersion version);

struct AsrModels {
    platform::ml::Model encoder;
    platform::ml::Model preprocessor;
    platform::ml::Model decoder;
    platform::ml::Model joint;
    platform::ml::ModelConfiguration configuration;
    std::unordered_map<std::int64_t, std::string> vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    AsrModels(platform::ml::Model encoder, platform::ml::Model preprocessor, platform::ml::Model decoder,
              platform::ml::Model joint, platform::ml::ModelConfiguration configuration,
              std::unordered_map<std::int64_t, std::string> vocabulary, AsrModelVersion version)
        : encoder(std::move(encoder)),
          preprocessor(std::move(preprocessor)),
          decoder(std::move(decoder)),
          joint(std::move(joint)),
          configuration(configuration),
          vocabulary(std::move(vocabulary)),
          version(version) {}

    /// The preprocessor is always a model of its own.
    bool usesSplitFrontend() const { return true; }
    static const std::unordered_set<std::string>& requiredModelNames();

    /// Fetches the set into the folder (default: the version's default folder) unless it is
    /// complete; with `force` the folder is removed first. Returns the given or default folder.
    /// A stop request ends the download with platform::CancellationError (as in load).
    static std::filesystem::path download(const std::optional<std::filesystem::path>& folder = std::nullopt,
                                          bool force = false, AsrModelVersion version = AsrModelVersion::v3,
                                          const DownloadProgressHandler& progressHandler = {},
                                          std::stop_token stop = {});
    static AsrModels load(const std::filesystem::path& folder,
                          const std::optional<platform::ml::ModelConfiguration>& configuration = std::nullopt,
                          AsrModelVersion version = AsrModelVersion::v3,
                          const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    static AsrModels downloadAndLoad(
        const std::optional<std::filesystem::path>& folder = std::nullopt,
        const std::optional<platform::ml::ModelConfiguration>& configuration = std::nullopt,
        AsrModelVersion version = AsrModelVersion::v3, const DownloadProgressHandler& progressHandler = {});
    static AsrModels loadFromCache(const std::optional<platform::ml::ModelConfiguration>& configuration = std::nullopt,
                                   AsrModelVersion version = AsrModelVersion::v3,
                                   const DownloadProgressHandler& progressHandler = {});
    static AsrModels loadWithAutoRecovery(
        const std::optional<std::filesystem::path>& folder = std::nullopt,
        const std::optional<platform::ml::ModelConfiguration>& configuration = std::nullopt,
        const DownloadProgressHandler& progressHandler = {});
    /// `enableFP16` has no effect.
    static AsrModels loadWithANEOptimization(const std::optional<std::filesystem::path>& folder = std::nullopt,
                                             bool enableFP16 = true);

    /// <Application Support>/BrenvoAudio/Models/<folder name of the version>.
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version = AsrModelVersion::v3);
    static bool modelsExist(const std::filesystem::path& folder, AsrModelVersion version);
    /// Version inferred from the folder path (v2 folder name first), else v3.
    static bool modelsExist(const std::filesystem::path& folder);
    /// Whether the default folder is complete and every model in it loads. Never throws.
    static bool isModelValid(AsrModelVersion version = AsrModelVersion::v3);

    static platform::ml::ModelConfiguration defaultConfiguration();
    /// CPU only when the environment has "CI" (any value); the model kind is ignored.
    static platform::ml::ModelConfiguration optimizedConfiguration(ANEOptimizer::ModelType modelType,
                                                                   bool enableFP16 = true);
    static platform::ml::PredictionOptions optimizedPredictionOptions();
};

}  // namespace brenvo
