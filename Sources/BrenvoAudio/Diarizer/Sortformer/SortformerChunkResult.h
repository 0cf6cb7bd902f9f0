#pragma once
// What one Sortformer processing call returns: the confirmed predictions of every chunk it ran,
// placed on the diarizer's frame counter, and the tentative predictions of its last chunk.
//
//   if (auto result = diarizer.processSamples(samples))
//       result->getSpeakerPrediction(speaker, frame, 4);   // 0 outside the confirmed frames
// Thread-safety: a value.
#include <cstdint>
#include <vector>

namespace brenvo {

struct SortformerChunkResult {
    std::vector<float> speakerPredictions;
    int64_t frameCount = 0;
    int64_t startFrame = 0;
    std::vector<float> tentativePredictions;
    int64_t tentativeFrameCount = 0;

    SortformerChunkResult() = default;
    SortformerChunkResult(int64_t startFrame, std::vector<float> speakerPredictions, int64_t frameCount,
                          std::vector<float> tentativePredictions = {}, int64_t tentativeFrameCount = 0)
        : speakerPredictions(std::move(speakerPredictions)),
          frameCount(frameCount),
          startFrame(startFrame),
          tentativePredictions(std::move(tentativePredictions)),
          tentativeFrameCount(tentativeFrameCount) {}

    int64_t tentativeStartFrame() const { return startFrame + frameCount; }

    float getSpeakerPrediction(int64_t speaker, int64_t frame, int64_t numSpeakers) const {
        return lookup(speakerPredictions, frameCount, speaker, frame, numSpeakers);
    }
    float getTentativePrediction(int64_t speaker, int64_t frame, int64_t numSpeakers) const {
        return lookup(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
    }

    bool operator==(const SortformerChunkResult&) const = default;

private:
    static float lookup(const std::vector<float>& values, int64_t frames, int64_t speaker, int64_t frame,
                        int64_t numSpeakers) {
        if (frame < 0 || speaker < 0 || frame >= frames || speaker >= numSpeakers) return 0.0f;
        const auto index = static_cast<std::size_t>(frame * numSpeakers + speaker);
        return index < values.size() ? values[index] : 0.0f;
    }
};

}  // namespace brenvo
