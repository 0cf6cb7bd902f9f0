#pragma once
// Speaker segments on the 80 ms Sortformer frame grid, built from frame probabilities with a
// two-threshold hysteresis, pads at both ends, a minimum turn length and a minimum gap.
//
//   brenvo::SortformerTimeline timeline(brenvo::SortformerPostProcessingConfig::defaultConfig());
//   timeline.addChunk(result);        // confirmed frames for good, tentative ones replaced each call
//   timeline.segments()[speaker];     // confirmed turns of one slot, in time order
//   timeline.finalize();              // end of stream: the tentative picture becomes final
//   SortformerTimeline whole(allPredictions, config, true);   // a complete recording at once
//
// A confirmed pass holds back a turn that ends so close to the newest frame that a later onset
// could still merge with it (within the pads and the minimum gap): it stays in the confirmed list
// with `isFinalized` false and is marked final once later frames rule the merge out, or at
// `finalize()`. With `maxStoredFrames` set, the oldest predictions are dropped; queries still take
// stream frame numbers and return 0 for a dropped frame.
// Thread-safety: none; the owner serialises every call (the diarizer hands out copies).
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerChunkResult.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerPostProcessingConfig.h"
#include "BrenvoAudio/Diarizer/Sortformer/SortformerSegment.h"

namespace brenvo {

class SortformerTimeline {
public:
    explicit SortformerTimeline(const SortformerPostProcessingConfig& config = {});
    /// Every frame of `allPredictions` as confirmed, with the trailing segment; finalized when complete.
    SortformerTimeline(std::vector<float> allPredictions, const SortformerPostProcessingConfig& config,
                       bool isComplete);

    const SortformerPostProcessingConfig& config() const { return config_; }
    /// Confirmed probabilities still stored (the newest `maxStoredFrames` when trimming).
    const std::vector<float>& framePredictions() const { return framePredictions_; }
    const std::vector<float>& tentativePredictions() const { return tentativePredictions_; }
    int64_t numFrames() const { return numFrames_; }
    int64_t numTentative() const {
        return static_cast<int64_t>(tentativePredictions_.size()) / SortformerPostProcessingConfig::numSpeakers;
    }
    const std::vector<std::vector<SortformerSegment>>& segments() const { return segments_; }
    const std::vector<std::vector<SortformerSegment>>& tentativeSegments() const { return tentativeSegments_; }
    float duration() const { return config_.frameDurationSeconds * static_cast<float>(numFrames_); }
    float tentativeDuration() const {
        return config_.frameDurationSeconds * static_cast<float>(numFrames_ + numTentative());
    }
    /// Stream frame of framePredictions()[0]: frames before it were trimmed away.
    int64_t firstStoredFrame() const { return droppedFrames_; }

    void addChunk(const SortformerChunkResult& chunk);
    /// The segment pass over `numFrames` frames of `predictions`, placed after the confirmed frames.
    void updateSegments(std::span<const float> predictions, int64_t numFrames, bool isFinalized,
                        bool addTrailingTentative);
    void reset();
    void finalize();
    /// 0 beyond the confirmed frames, for a trimmed frame, or a speaker outside the slots.
    float probability(int64_t speaker, int64_t frame) const;
    /// Frames count from the first tentative frame.
    float tentativeProbability(int64_t speaker, int64_t frame) const;
    void trimPredictions();

private:
    struct SpeakerState {
        bool active = false;
        int64_t start = 0;
        int64_t recentStart = 0;
        int64_t recentEnd = 0;
    };

    SortformerPostProcessingConfig config_;
    std::vector<float> framePredictions_;
    std::vector<float> tentativePredictions_;
    int64_t numFrames_ = 0;
    int64_t droppedFrames_ = 0;
    std::vector<std::vector<SortformerSegment>> segments_;
    std::vector<std::vector<SortformerSegment>> tentativeSegments_;
    std::vector<SpeakerState> speakers_;
};

}  // namespace brenvo
