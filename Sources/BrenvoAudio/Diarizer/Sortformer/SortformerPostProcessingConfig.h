#pragma once
// Thresholds, pads and minimum durations that turn Sortformer frame probabilities into speaker
// segments (SortformerTimeline). Durations are held in 80 ms frames; the seconds accessors convert.
//
//   auto config = brenvo::SortformerPostProcessingConfig::defaultConfig();   // 0.5 / 0.5, no pads
//   brenvo::SortformerPostProcessingConfig padded(0.5f, 0.5f, 0.1f, 0.1f, 0.0f, 0.0f, std::nullopt);
//   padded.onsetPadFrames;   // 1 (0.1 s / 0.08 s = 1.25)
// Thread-safety: a value.
#include <cmath>
#include <cstdint>
#include <optional>

namespace brenvo {

struct SortformerPostProcessingConfig {
    float onsetThreshold = 0.5f;
    float offsetThreshold = 0.5f;
    int64_t onsetPadFrames = 0;
    int64_t offsetPadFrames = 0;
    int64_t minFramesOn = 0;
    int64_t minFramesOff = 0;
    /// Most frames of confirmed predictions kept for queries; none keeps all.
    std::optional<int64_t> maxStoredFrames;

    static constexpr int64_t numSpeakers = 4;
    static constexpr float frameDurationSeconds = 0.08f;

    SortformerPostProcessingConfig() = default;
    /// Stores the frame counts unchanged.
    SortformerPostProcessingConfig(float onsetThreshold, float offsetThreshold, int64_t onsetPadFrames,
                                   int64_t offsetPadFrames, int64_t minFramesOn, int64_t minFramesOff,
                                   std::optional<int64_t> maxStoredFrames)
        : onsetThreshold(onsetThreshold),
          offsetThreshold(offsetThreshold),
          onsetPadFrames(onsetPadFrames),
          offsetPadFrames(offsetPadFrames),
          minFramesOn(minFramesOn),
          minFramesOff(minFramesOff),
          maxStoredFrames(maxStoredFrames) {}
    /// Durations in seconds, each rounded to the nearest frame (halves away from zero).
    SortformerPostProcessingConfig(float onsetThreshold, float offsetThreshold, float onsetPadSeconds,
                                   float offsetPadSeconds, float minDurationOn, float minDurationOff,
                                   std::optional<int64_t> maxStoredFrames)
        : SortformerPostProcessingConfig(onsetThreshold, offsetThreshold, framesFor(onsetPadSeconds),
                                         framesFor(offsetPadSeconds), framesFor(minDurationOn),
                                         framesFor(minDurationOff), maxStoredFrames) {}

    /// The defaults, built afresh.
    static SortformerPostProcessingConfig defaultConfig() { return {}; }

    float onsetPadSeconds() const { return secondsFor(onsetPadFrames); }
    float offsetPadSeconds() const { return secondsFor(offsetPadFrames); }
    float minDurationOn() const { return secondsFor(minFramesOn); }
    float minDurationOff() const { return secondsFor(minFramesOff); }
    void setOnsetPadSeconds(float seconds) { onsetPadFrames = framesFor(seconds); }
    void setOffsetPadSeconds(float seconds) { offsetPadFrames = framesFor(seconds); }
    void setMinDurationOn(float seconds) { minFramesOn = framesFor(seconds); }
    void setMinDurationOff(float seconds) { minFramesOff = framesFor(seconds); }

    /// Seconds to frames: the quotient by the frame duration, rounded half away from zero.
    static int64_t framesFor(float seconds) { return static_cast<int64_t>(std::round(seconds / frameDurationSeconds)); }
    static float secondsFor(int64_t frames) { return frameDurationSeconds * static_cast<float>(frames); }

    bool operator==(const SortformerPostProcessingConfig&) const = default;
};

}  // namespace brenvo
