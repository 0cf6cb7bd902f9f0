#pragma once
// The compiled streaming Sortformer model and its six preallocated inputs. One run takes a chunk
// of log-mel features with the speaker cache and the FIFO, and returns the speaker probabilities of
// every frame the model saw (cache, FIFO, chunk) and the chunk's pre-encoder embeddings.
//
//   auto models = brenvo::SortformerModels::load(config, "/models/Sortformer.mlpackage");
//   auto models = brenvo::SortformerModels::loadFromHuggingFace(config);   // the preset's bundle
//   auto out = models.runMainModel(chunk, frames, state.spkcache, state.spkcacheLength,
//                                  state.fifo, state.fifoLength, config);
//
// Model inputs: "chunk" float32 [1, chunkMelFrames, 128], "chunk_lengths" int32 [1], "spkcache"
// float32 [1, spkcacheLen, 512], "spkcache_lengths" int32 [1], "fifo" float32 [1, fifoLen, 512],
// "fifo_lengths" int32 [1]. Outputs: "speaker_preds" (4 per frame: cache, FIFO, chunk frames),
// "chunk_pre_encoder_embs_out" (512 per chunk frame, float32 or float16),
// "chunk_pre_encoder_lengths_out" (int32, valid chunk frames first).
// Thread-safety: copies share the model and the input arrays; runs on one value or its copies
// must not overlap (the diarizer runs them under its lock).
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerConfig.h"
#include "BrenvoAudio/DownloadProgress.h"
#include "BrenvoAudio/Shared/ANEMemoryOptimizer.h"
#include "Platform/ML/ComputeUnits.h"
#include "Platform/ML/Model.h"
#include "Platform/ML/ModelConfiguration.h"
#include "Platform/ML/MultiArray.h"

namespace brenvo {

class SortformerModels {
public:
    struct MainModelOutput {
        std::vector<float> predictions;
        std::vector<float> chunkEmbeddings;
        int64_t chunkLength = 0;
    };

    platform::ml::Model mainModel;
    double compilationDuration = 0;

    /// Allocates the six input arrays for `config`'s shapes (DiarizerError::memoryAllocationFailed).
    SortformerModels(const SortformerConfig& config, platform::ml::Model main, double compilationDuration);

    /// Compiles the model package at `mainModelPath` and loads it on all compute units (the
    /// configuration argument is accepted and not applied). Compiler and loader errors propagate.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 const std::optional<platform::ml::ModelConfiguration>& configuration = std::nullopt);
    /// The bundle compatible with `config` from the cache or the model hub. Throws
    /// SortformerError::modelLoadFailed("Unsupported Sortformer configuration") before any download
    /// when no preset fits. The directory defaults to "<Application Support>/BrenvoAudio/Models".
    static SortformerModels loadFromHuggingFace(
        const SortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
        platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::all,
        const DownloadProgressHandler& progressHandler = {});
    /// Low-precision GPU accumulation; all compute units, or CPU and Neural Engine when CI is set.
    static platform::ml::ModelConfiguration defaultConfiguration();

    /// One prediction. Throws the model's errors unchanged and SortformerError::inferenceFailed
    /// for missing outputs.
    MainModelOutput runMainModel(std::span<const float> chunk, int64_t chunkLength, std::span<const float> spkcache,
                                 int64_t spkcacheLength, std::span<const float> fifo, int64_t fifoLength,
                                 const SortformerConfig& config) const;

    /// The input arrays (shared with every copy), for inspection.
    const platform::ml::MultiArray& chunkArray() const { return chunkArray_; }
    const platform::ml::MultiArray& chunkLengthArray() const { return chunkLengthArray_; }
    const platform::ml::MultiArray& fifoArray() const { return fifoArray_; }
    const platform::ml::MultiArray& fifoLengthArray() const { return fifoLengthArray_; }
    const platform::ml::MultiArray& spkcacheArray() const { return spkcacheArray_; }
    const platform::ml::MultiArray& spkcacheLengthArray() const { return spkcacheLengthArray_; }

private:
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    platform::ml::MultiArray chunkArray_;
    platform::ml::MultiArray chunkLengthArray_;
    platform::ml::MultiArray fifoArray_;
    platform::ml::MultiArray fifoLengthArray_;
    platform::ml::MultiArray spkcacheArray_;
    platform::ml::MultiArray spkcacheLengthArray_;
};

}  // namespace brenvo
