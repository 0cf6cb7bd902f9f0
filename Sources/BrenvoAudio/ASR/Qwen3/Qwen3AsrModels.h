#pragma once
// Everything the Qwen3 recogniser needs, fetched, prepared and loaded: the audio encoder, the
// stateful decoder, the half-precision embedding table and the vocabulary. A variant's folder holds
//   qwen3_asr_audio_encoder.mlmodelc     (or .mlpackage, compiled once and kept beside it)
//   qwen3_asr_decoder_stateful.mlmodelc  (or .mlpackage)
//   qwen3_asr_embeddings.bin             (see EmbeddingWeights.h)
//   vocab.json                           ({"token text": id, …}, byte-level BPE pieces)
//
//   auto folder = Qwen3AsrModels::download(Qwen3AsrVariant::int8);
//   Qwen3AsrModels models = Qwen3AsrModels::load(folder, platform::ml::ComputeUnits::all);
//
// Thread-safety: the static operations share no mutable state; callers do not download the same
// variant concurrently. A loaded value is read-only.
#include "BrenvoAudio/ASR/Qwen3/EmbeddingWeights.h"
#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrVariant.h"
#include "BrenvoAudio/DownloadUtils.h"
#include "Platform/ML/Model.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>

namespace brenvo {

struct Qwen3AsrModels {
    platform::ml::Model audioEncoder;
    platform::ml::Model decoderStateful;
    std::shared_ptr<const EmbeddingWeights> embeddingWeights;
    std::unordered_map<std::int64_t, std::string> vocabulary;  // id → byte-level BPE piece

    static constexpr const char* audioEncoderName = "qwen3_asr_audio_encoder";
    static constexpr const char* decoderStatefulName = "qwen3_asr_decoder_stateful";
    static constexpr const char* embeddingsFileName = "qwen3_asr_embeddings.bin";
    static constexpr const char* vocabularyFileName = "vocab.json";

    /// Makes sure the variant's files are on disk and returns the folder that holds them. Without
    /// `force`, a folder (`to`, else the default one) that already has all four items is returned
    /// at once. Otherwise the repository is downloaded into the models root and its folder (the
    /// default one of the variant) is returned. `force` first deletes that folder and `to`.
    /// A stop request ends the download with platform::CancellationError.
    static std::filesystem::path download(Qwen3AsrVariant variant,
                                          const std::optional<std::filesystem::path>& to = std::nullopt,
                                          bool force = false, DownloadUtils::ProgressHandler progressHandler = nullptr,
                                          std::stop_token stop = {});
    /// Loads the four items. Throws Qwen3AsrError (missing items, bad vocabulary or embeddings),
    /// platform::ml::ModelError (load, compile), std::filesystem::filesystem_error, JSON errors.
    static Qwen3AsrModels load(const std::filesystem::path& from, platform::ml::ComputeUnits computeUnits);
    /// download (without force), then load from the folder it returned.
    static Qwen3AsrModels downloadAndLoad(Qwen3AsrVariant variant,
                                          const std::optional<std::filesystem::path>& to = std::nullopt,
                                          platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::all,
                                          DownloadUtils::ProgressHandler progressHandler = nullptr);

    /// The models root joined with the variant's repository folder.
    static std::filesystem::path defaultCacheDirectory(Qwen3AsrVariant variant);
    /// Whether the four items exist directly in `folder` (files or folders; nothing is opened).
    static bool modelsExist(const std::filesystem::path& folder);
    /// Application Support/BrenvoAudio/Models (the temporary directory's when there is none).
    static std::filesystem::path modelsRootDirectory();
};

}  // namespace brenvo
