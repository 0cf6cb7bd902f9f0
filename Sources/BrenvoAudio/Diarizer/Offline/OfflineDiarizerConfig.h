#pragma once
// Settings of the whole-recording diarizer, grouped by stage, with presets, flat aliases and
// validation. Every field is a plain value; the defaults are those of the community presets.
//
//   auto config = brenvo::OfflineDiarizerConfig::defaultConfig().withSpeakers(2, 4);
//   config.clustering.threshold = 0.7;       // or config.clusteringThreshold() = 0.7;
//   config.validate();                       // throws OfflineDiarizationError naming the field
//   int64_t window = config.samplesPerWindow();   // 160000
//
// `export` is a C++ keyword, so the export settings are the member `export_` (type `Export`).
// Thread-safety: values; the presets are immutable.
#include <cstdint>
#include <optional>
#include <string>

namespace brenvo {

struct OfflineDiarizerConfig {
    struct Segmentation {
        double windowDurationSeconds = 10.0;
        int64_t sampleRate = 16000;
        double minDurationOn = 0.0;
        double minDurationOff = 0.0;
        double stepRatio = 0.2;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;
        static Segmentation community() { return {}; }
        bool operator==(const Segmentation&) const = default;
    };
    struct Embedding {
        int64_t batchSize = 32;
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        static Embedding community() { return {}; }
        bool operator==(const Embedding&) const = default;
    };
    struct Clustering {
        double threshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<int64_t> minSpeakers{};
        std::optional<int64_t> maxSpeakers{};
        std::optional<int64_t> numSpeakers{};
        static Clustering community() { return {}; }
        bool operator==(const Clustering&) const = default;
    };
    struct VBx {
        int64_t maxIterations = 20;
        double convergenceTolerance = 0.0001;
        static VBx community() { return {}; }
        bool operator==(const VBx&) const = default;
    };
    struct PostProcessing {
        double minGapDurationSeconds = 0.1;
        bool exclusiveSegments = true;
        static PostProcessing community() { return {}; }
        bool operator==(const PostProcessing&) const = default;
    };
    struct Export {
        std::optional<std::string> embeddingsPath{};
        static Export none() { return {}; }
        bool operator==(const Export&) const = default;
    };

    Segmentation segmentation{};
    Embedding embedding{};
    Clustering clustering{};
    VBx vbx{};
    PostProcessing postProcessing{};
    Export export_{};

    OfflineDiarizerConfig() = default;
    OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering, VBx vbx,
                          PostProcessing postProcessing, Export exportSettings);
    /// The flat form: each argument sets the nested field its alias names; no speaker counts.
    OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration, int64_t sampleRate,
                          double segmentationStepRatio, int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
                          double minSegmentDuration, double minGapDuration, bool exclusiveSegments,
                          float speechOnsetThreshold, float speechOffsetThreshold, double segmentationMinDurationOn,
                          double segmentationMinDurationOff, int64_t maxVBxIterations, double convergenceTolerance,
                          std::optional<std::string> embeddingExportPath);

    /// The five community presets and no export.
    static OfflineDiarizerConfig defaultConfig() { return {}; }

    /// windowDurationSeconds × sampleRate, truncated. Throws invalidConfiguration when the product
    /// is not finite or does not fit a signed 64-bit integer.
    int64_t samplesPerWindow() const;
    /// stepRatio × samplesPerWindow, truncated, at least 1; the same overflow rule.
    int64_t samplesPerStep() const;

    /// Throws OfflineDiarizationError for the first rule that fails (NaN fails every rule).
    void validate() const;

    /// Copies with the speaker counts set: bounds (and no exact count), or an exact count (no bounds).
    OfflineDiarizerConfig withSpeakers(std::optional<int64_t> min, std::optional<int64_t> max) const;
    OfflineDiarizerConfig withSpeakers(int64_t exactly) const;

    // Flat aliases, each reading and writing one nested field.
    double& clusteringThreshold() { return clustering.threshold; }
    double clusteringThreshold() const { return clustering.threshold; }
    double& Fa() { return clustering.warmStartFa; }
    double Fa() const { return clustering.warmStartFa; }
    double& Fb() { return clustering.warmStartFb; }
    double Fb() const { return clustering.warmStartFb; }
    double& windowDuration() { return segmentation.windowDurationSeconds; }
    double windowDuration() const { return segmentation.windowDurationSeconds; }
    int64_t& sampleRate() { return segmentation.sampleRate; }
    int64_t sampleRate() const { return segmentation.sampleRate; }
    double& segmentationStepRatio() { return segmentation.stepRatio; }
    double segmentationStepRatio() const { return segmentation.stepRatio; }
    double& segmentationMinDurationOn() { return segmentation.minDurationOn; }
    double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    double& segmentationMinDurationOff() { return segmentation.minDurationOff; }
    double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
    float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
    float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    int64_t& embeddingBatchSize() { return embedding.batchSize; }
    int64_t embeddingBatchSize() const { return embedding.batchSize; }
    bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    bool& shouldExcludeOverlaps() { return embedding.excludeOverlap; }
    bool shouldExcludeOverlaps() const { return embedding.excludeOverlap; }
    double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    int64_t& maxVBxIterations() { return vbx.maxIterations; }
    int64_t maxVBxIterations() const { return vbx.maxIterations; }
    double& convergenceTolerance() { return vbx.convergenceTolerance; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    std::optional<std::string>& embeddingExportPath() { return export_.embeddingsPath; }
    const std::optional<std::string>& embeddingExportPath() const { return export_.embeddingsPath; }

    bool operator==(const OfflineDiarizerConfig&) const = default;
};

/// A double truncated toward zero to int64, or nothing when it is NaN, infinite or out of range.
std::optional<int64_t> truncatedInt64(double value);

}  // namespace brenvo
