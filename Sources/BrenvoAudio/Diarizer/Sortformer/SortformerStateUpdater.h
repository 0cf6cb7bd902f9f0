#pragma once
// Bookkeeping of the Sortformer memory after each chunk: splits the model's predictions into
// cache, FIFO and chunk parts, appends the chunk's core to the FIFO, moves the oldest FIFO frames
// into the speaker cache when the FIFO overflows (folding silent frames into the silence profile),
// and compresses an over-full cache back to its capacity, keeping each speaker's most telling frames.
//
//   brenvo::SortformerStateUpdater updater(config);
//   auto result = updater.streamingUpdate(state, embeddings, output.predictions, leftContext, rightContext);
//   timeline.addChunk({start, result.confirmed, result.confirmedFrameCount(), result.tentative, ...});
//
// An update is all or nothing: every length is checked before the state changes, so a refused
// chunk leaves the state as it was.
// Thread-safety: keeps nothing between calls; the state passed in must not be shared meanwhile.
#include <span>
#include <vector>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerConfig.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerStreamingState.h"
#include "BrenvoAudio/Diarizer/Sortformer/StreamingUpdateResult.h"
#include "BrenvoAudio/Shared/AppLogger.h"

namespace brenvo {

class SortformerStateUpdater {
public:
    explicit SortformerStateUpdater(const SortformerConfig& config);

    /// `chunk`: preEncoderDims values per valid output frame of the chunk; `preds`: the model's
    /// predictions of cache frames, FIFO frames, then chunk frames. Throws
    /// SortformerError::insufficientPredsLength / insufficientChunkLength, leaving `state` unchanged.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                          std::span<const float> preds, int64_t leftContext,
                                          int64_t rightContext) const;

    /// 1 / (1 + e^(−x)) for each value.
    static std::vector<float> applySigmoid(std::span<const float> values);

    const SortformerConfig& config() const { return config_; }

    /// Compresses an over-full cache (spkcacheLength > spkcacheLen) back to spkcacheLen frames; a
    /// cache without predictions is left alone. Public so the selection can be checked on its own.
    void compressSpkcache(SortformerStreamingState& state) const;

private:
    void moveFifoToCache(SortformerStreamingState& state, std::span<const float> preds,
                         int64_t cacheFramesBefore) const;
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embeddings,
                              std::span<const float> preds, int64_t frames) const;

    AppLogger logger_;
    SortformerConfig config_;
};

}  // namespace brenvo
