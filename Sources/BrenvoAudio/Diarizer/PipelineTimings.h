#pragma once
// Stage durations of one diarization run, in seconds, with the totals computed at construction.
// JSON: an object with the eight fields by name, written in field order; all required on reading,
// and the stored totals are kept as read.
// Thread-safety: immutable value.
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace brenvo {

class PipelineTimings {
public:
    PipelineTimings(double modelCompilationSeconds = 0, double audioLoadingSeconds = 0, double segmentationSeconds = 0,
                    double embeddingExtractionSeconds = 0, double speakerClusteringSeconds = 0,
                    double postProcessingSeconds = 0);

    double modelCompilationSeconds() const { return modelCompilationSeconds_; }
    double audioLoadingSeconds() const { return audioLoadingSeconds_; }
    double segmentationSeconds() const { return segmentationSeconds_; }
    double embeddingExtractionSeconds() const { return embeddingExtractionSeconds_; }
    double speakerClusteringSeconds() const { return speakerClusteringSeconds_; }
    double postProcessingSeconds() const { return postProcessingSeconds_; }
    double totalInferenceSeconds() const { return totalInferenceSeconds_; }
    double totalProcessingSeconds() const { return totalProcessingSeconds_; }

    /// Stage name → share of the total in percent; empty unless the total is above 0.
    std::map<std::string, double> stagePercentages() const;
    /// The slowest stage; the earlier stage wins ties, NaN never wins.
    std::string bottleneckStage() const;

    nlohmann::ordered_json toJSON() const;
    /// Throws nlohmann::json::exception when a member is missing or not a number.
    static PipelineTimings fromJSON(const nlohmann::json& json);

    bool operator==(const PipelineTimings&) const = default;

private:
    double modelCompilationSeconds_;
    double audioLoadingSeconds_;
    double segmentationSeconds_;
    double embeddingExtractionSeconds_;
    double speakerClusteringSeconds_;
    double postProcessingSeconds_;
    double totalInferenceSeconds_;
    double totalProcessingSeconds_;
};

}  // namespace brenvo
