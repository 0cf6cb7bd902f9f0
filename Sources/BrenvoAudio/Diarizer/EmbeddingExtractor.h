#pragma once
// Runs the speaker-embedding model once per local speaker of a chunk: the chunk's waveform and
// a frame mask marking where that speaker talks give one 256-value voiceprint (unnormalised).
//
// Model "wespeaker_v2.mlmodelc":
//   input  "waveform"   float32 [3, 160000]  row 0: the audio repeated end to end; rows 1-2: zeros
//   input  "mask"       float32 [3, F]       row 0: one speaker's frame mask (F segmentation frames); rows 1-2: zeros
//   output "embedding"  float32 [.., 256]    the first 256 values are the speaker's embedding
//
// Usage: auto embeddings = extractor.getEmbeddings(chunk, masks, 10.0f);   // one per mask, in order
// A mask whose sum is below the threshold, or an output without "embedding", gives 256 zeros.
// Thread-safety: state fixed after construction; calls from one thread at a time.
#include <span>
#include <vector>

#include "BrenvoAudio/Shared/ANEMemoryOptimizer.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/ML/Model.h"

namespace brenvo {

class EmbeddingExtractor {
public:
    static constexpr int64_t waveformLength = 160000;
    static constexpr int64_t embeddingSize = 256;

    explicit EmbeddingExtractor(platform::ml::Model embeddingModel);

    /// Audio beyond 160,000 samples is ignored. Throws the model's error unchanged (no partial
    /// result) and DiarizerError::memoryAllocationFailed from the pool.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold);

    const platform::ml::Model& wespeakerModel() const { return wespeakerModel_; }

private:
    std::vector<float> extractEmbeddingOptimized(const platform::ml::MultiArray& output, int64_t speakerIndex);

    platform::ml::Model wespeakerModel_;
    AppLogger logger_{"EmbeddingExtractor"};
    ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace brenvo
