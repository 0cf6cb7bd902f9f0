#pragma once
// Settings of streaming detection and speech segmentation. Durations are seconds; where they are
// used they become sample counts at 16 kHz, truncated toward zero.
// Usage:
//   auto config = brenvo::VadSegmentationConfig::defaultConfig();
//   auto pair = config.thresholds(vadConfig.defaultThreshold);     // onset 0.85, offset 0.70
//   brenvo::VadSegmentationConfig strict(0.25, 0.5, 10.0, 0.1, 0.3, std::nullopt, 0.15, 0.098, true);
// The nine-value constructor checks its arguments and throws std::invalid_argument naming the
// field; assigning the fields directly bypasses the checks.
// Thread-safety: a plain value; copies are independent.
#include <limits>
#include <optional>

namespace brenvo {

/// The onset (speech begins at or above) and offset (below: silence inside speech) thresholds.
struct VadThresholdPair {
    float onset;
    float offset;
    bool operator==(const VadThresholdPair&) const = default;
};

struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;
    double minSilenceDuration = 0.75;
    /// Infinity means no limit.
    double maxSpeechDuration = 14.0;
    double speechPadding = 0.1;
    float silenceThresholdForSplit = 0.3f;
    std::optional<float> negativeThreshold;
    float negativeThresholdOffset = 0.15f;
    double minSilenceAtMaxSpeech = 0.098;
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    VadSegmentationConfig() = default;
    VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                          double speechPadding, float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                          float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                          bool useMaxPossibleSilenceAtMaxSpeech);

    /// The shared defaults, created once.
    static const VadSegmentationConfig& defaultConfig();

    /// The offset threshold for the given onset: the explicit one, else base − offset with a 0.01 floor.
    float effectiveNegativeThreshold(float baseThreshold) const;
    /// The threshold pair derived from the detector's default threshold.
    VadThresholdPair thresholds(float defaultThreshold) const;

    bool operator==(const VadSegmentationConfig&) const = default;
};

}  // namespace brenvo
