#pragma once
// The Sortformer model's memory between chunks: the FIFO of recent pre-encoder embeddings, the
// compressed speaker cache, their predictions and the running mean of silent embeddings.
// SortformerStateUpdater changes it; the diarizer keeps one per stream.
//
//   brenvo::SortformerStreamingState state(brenvo::SortformerConfig::defaultConfig());
//   state.fifoLength;      // 0 frames; embeddings are frame-major, preEncoderDims values per frame
//   state.cleanup();       // frees the buffers; build a new state before using it again
// Thread-safety: a value.
#include <cstdint>
#include <optional>
#include <vector>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerConfig.h"

namespace brenvo {

struct SortformerStreamingState {
    std::vector<float> spkcache;
    int64_t spkcacheLength = 0;
    /// Speaker probabilities of the cache frames; absent until the cache first overflows.
    std::optional<std::vector<float>> spkcachePreds;
    std::vector<float> fifo;
    int64_t fifoLength = 0;
    /// Speaker probabilities of the FIFO frames; absent until the first chunk.
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    int64_t silenceFrameCount = 0;

    SortformerStreamingState() = default;
    /// Empty buffers with room for one overflow, and a zero silence profile.
    explicit SortformerStreamingState(const SortformerConfig& config)
        : meanSilenceEmbedding(static_cast<std::size_t>(SortformerConfig::preEncoderDims), 0.0f) {
        spkcache.reserve(static_cast<std::size_t>((config.spkcacheLen + config.spkcacheUpdatePeriod) *
                                                  SortformerConfig::preEncoderDims));
        fifo.reserve(static_cast<std::size_t>((config.fifoLen + config.chunkLen) * SortformerConfig::preEncoderDims));
    }

    /// Empties everything, the silence profile included, and releases the memory.
    void cleanup() {
        spkcache = {};
        fifo = {};
        meanSilenceEmbedding = {};
        spkcachePreds.reset();
        fifoPreds.reset();
        spkcacheLength = 0;
        fifoLength = 0;
        silenceFrameCount = 0;
    }

    bool operator==(const SortformerStreamingState&) const = default;
};

}  // namespace brenvo
