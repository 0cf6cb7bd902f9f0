/*
 * Turns the diarizer's settings into checked values and sample counts. The validate method applies
 * its range rules in a fixed order and ends by computing the step, which in turn computes the
 * window, so both integer conversions are tried before a run relies on them. Both go through
 * truncatedInt64 and turn its empty result into an invalidConfiguration error. Setting a field
 * checks nothing, so code that changes one has to call validate afterwards; the withSpeakers
 * methods work on a copy and leave the original as it was.
 */
#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizerConfig.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizationError.h"
#include "Platform/Core/NumberFormat.h"

namespace brenvo {

using platform::formatDecimal;

OfflineDiarizerConfig::OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering,
                                             VBx vbx, PostProcessing postProcessing, Export exportSettings)
    : segmentation(segmentation),
      embedding(embedding),
      clustering(std::move(clustering)),
      vbx(vbx),
      postProcessing(postProcessing),
      export_(std::move(exportSettings)) {}

// The nested structs are filled by position, in the order of their fields rather than of these
// parameters: the two minimum durations come before the step ratio here. Reordering fields of the
// same type in the header would still compile and silently swap settings.
OfflineDiarizerConfig::OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                                             int64_t sampleRate, double segmentationStepRatio,
                                             int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
                                             double minSegmentDuration, double minGapDuration, bool exclusiveSegments,
                                             float speechOnsetThreshold, float speechOffsetThreshold,
                                             double segmentationMinDurationOn, double segmentationMinDurationOff,
                                             int64_t maxVBxIterations, double convergenceTolerance,
                                             std::optional<std::string> embeddingExportPath)
    : segmentation{windowDuration,        sampleRate,           segmentationMinDurationOn, segmentationMinDurationOff,
                   segmentationStepRatio, speechOnsetThreshold, speechOffsetThreshold},
      embedding{embeddingBatchSize, embeddingExcludeOverlap, minSegmentDuration},
      clustering{clusteringThreshold, Fa, Fb, std::nullopt, std::nullopt, std::nullopt},
      vbx{maxVBxIterations, convergenceTolerance},
      postProcessing{minGapDuration, exclusiveSegments},
      export_{std::move(embeddingExportPath)} {}

std::optional<int64_t> truncatedInt64(double value) {
    // 2^63 is exactly representable; every double below it truncates into range.
    constexpr double limit = 9223372036854775808.0;
    // The range is half open: -2^63 is a valid int64 but 2^63 is one too large. The test has to
    // come before the cast, because converting an out-of-range double to an integer is undefined
    // behaviour. In range, 1.9 becomes 1 and -1.9 becomes -1.
    if (!std::isfinite(value) || value >= limit || value < -limit) return std::nullopt;
    return static_cast<int64_t>(value);
}

int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    // The defaults give 10.0 × 16000 = 160000 samples. Multiplying as doubles lets an oversized
    // product reach the range test instead of overflowing as an integer.
    const double product = segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate);
    const auto samples = truncatedInt64(product);
    if (!samples)
        throw OfflineDiarizationError::invalidConfiguration(
            "segmentation window of " + formatDecimal(segmentation.windowDurationSeconds) + " s at " +
            std::to_string(segmentation.sampleRate) + " Hz does not fit a 64-bit sample count");
    return *samples;
}

int64_t OfflineDiarizerConfig::samplesPerStep() const {
    // The ratio applies to the already truncated window, and an error from samplesPerWindow passes
    // straight through. The defaults give 0.2 × 160000 = 32000 samples.
    const double product = segmentation.stepRatio * static_cast<double>(samplesPerWindow());
    const auto samples = truncatedInt64(product);
    if (!samples)
        throw OfflineDiarizationError::invalidConfiguration("segmentation step of " +
                                                            formatDecimal(segmentation.stepRatio) +
                                                            " windows does not fit a 64-bit sample count");
    // A window of 4 samples at ratio 0.2 gives 0.8, which truncates to 0; the floor of 1 keeps the
    // window position moving forward.
    return std::max<int64_t>(1, *samples);
}

// The conditions are written as a negated "is acceptable" because comparisons with NaN are false:
// rewriting one as threshold <= 0 would let NaN through. Speaker counts and the export path are
// not checked here.
void OfflineDiarizerConfig::validate() const {
    using E = OfflineDiarizationError;
    const double threshold = clustering.threshold;
    if (!(threshold > 0 && threshold <= 1.4142135623730951))
        throw E::invalidConfiguration("clustering.threshold must be within (0, sqrt(2)], got " +
                                      formatDecimal(threshold));
    if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0))
        throw E::invalidConfiguration(
            "clustering warm-start Fa/Fb must be positive (Fa=" + formatDecimal(clustering.warmStartFa) +
            ", Fb=" + formatDecimal(clustering.warmStartFb) + ")");
    if (!(segmentation.windowDurationSeconds > 0))
        throw E::invalidConfiguration("segmentation.windowDurationSeconds must be positive, got " +
                                      formatDecimal(segmentation.windowDurationSeconds));
    if (!(segmentation.sampleRate >= 1)) throw E::invalidConfiguration("sampleRate must be positive");
    if (!(segmentation.stepRatio > 0 && segmentation.stepRatio <= 1))
        throw E::invalidConfiguration("segmentation.stepRatio must be within (0, 1], got " +
                                      formatDecimal(segmentation.stepRatio));
    // Batch size failures carry their own error case, so a handler that looks for
    // invalidConfiguration does not see them.
    if (!(embedding.batchSize >= 1)) throw E::invalidBatchSize("embeddingBatchSize must be > 0");
    if (!(embedding.batchSize <= 32))
        throw E::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    if (!(vbx.maxIterations >= 1))
        throw E::invalidConfiguration("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0)) throw E::invalidConfiguration("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0))
        throw E::invalidConfiguration("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0)) throw E::invalidConfiguration("minGapDuration must be >= 0");
    if (!(segmentation.minDurationOn >= 0)) throw E::invalidConfiguration("segmentation.minDurationOn must be >= 0");
    if (!(segmentation.minDurationOff >= 0)) throw E::invalidConfiguration("segmentation.minDurationOff must be >= 0");
    const float onset = segmentation.speechOnsetThreshold;
    if (!(onset >= 0 && onset <= 1))
        throw E::invalidConfiguration("speechOnsetThreshold must be within [0, 1], got " + formatDecimal(onset));
    // The upper limit is the onset, itself already known to be at most 1, so this test must follow
    // the onset test. With an onset of 0.5, an offset of 0.5 passes and 0.6 is rejected.
    const float offset = segmentation.speechOffsetThreshold;
    if (!(offset >= 0 && offset <= onset))
        throw E::invalidConfiguration("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                                      formatDecimal(offset));
    // Window and step are counted in samples: an extreme window length or rate must fail here,
    // not overflow later.
    (void)samplesPerStep();
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<int64_t> min,
                                                          std::optional<int64_t> max) const {
    OfflineDiarizerConfig copy = *this;
    // Both bounds are overwritten, so passing nullopt clears an earlier bound instead of keeping
    // it. The two are not compared with each other here.
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers.reset();
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(int64_t exactly) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = exactly;
    // Clearing the bounds keeps an earlier range from staying beside the exact count:
    // withSpeakers(2, 4) followed by withSpeakers(3) leaves just the count of 3.
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

}  // namespace brenvo
