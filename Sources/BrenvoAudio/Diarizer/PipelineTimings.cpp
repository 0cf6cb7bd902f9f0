/*
 * Holds the stage durations of a run and derives totals, percentage shares and the slowest stage
 * from them. The constructor computes both totals once, and the later queries read the stored
 * values. The percentages and the slowest stage share one table of names and durations, while the
 * JSON functions use separate keys.
 */
#include "BrenvoAudio/Diarizer/PipelineTimings.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace brenvo {

// The inference total leaves out compilation, loading and post-processing. For durations 1, 2, 3,
// 4, 5 and 6 it is 3 + 4 + 5 = 12, while the processing total is 21.
PipelineTimings::PipelineTimings(double compilation, double loading, double segmentation, double embedding,
                                 double clustering, double postProcessing)
    : modelCompilationSeconds_(compilation),
      audioLoadingSeconds_(loading),
      segmentationSeconds_(segmentation),
      embeddingExtractionSeconds_(embedding),
      speakerClusteringSeconds_(clustering),
      postProcessingSeconds_(postProcessing),
      totalInferenceSeconds_(segmentation + embedding + clustering),
      totalProcessingSeconds_(compilation + loading + segmentation + embedding + clustering + postProcessing) {}

namespace {

// The order matters to bottleneckStage, which settles ties in favour of the earlier entry; the
// names become the keys of stagePercentages.
std::array<std::pair<const char*, double>, 6> stages(const PipelineTimings& t) {
    return {{{"Model Compilation", t.modelCompilationSeconds()},
             {"Audio Loading", t.audioLoadingSeconds()},
             {"Segmentation", t.segmentationSeconds()},
             {"Embedding Extraction", t.embeddingExtractionSeconds()},
             {"Speaker Clustering", t.speakerClusteringSeconds()},
             {"Post Processing", t.postProcessingSeconds()}}};
}

}  // namespace

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> result;
    // Written as a negation so that a NaN total is caught along with zero and negative ones,
    // before the division.
    if (!(totalProcessingSeconds_ > 0)) return result;
    for (const auto& [name, seconds] : stages(*this)) result[name] = seconds / totalProcessingSeconds_ * 100;
    return result;
}

std::string PipelineTimings::bottleneckStage() const {
    const auto all = stages(*this);
    auto best = all[0];
    for (const auto& stage : all) {
        // The strict comparison keeps the earlier stage on a tie, so with all durations 0 the
        // answer is "Model Compilation".
        if (stage.second > best.second) best = stage;
    }
    return best.first;
}

nlohmann::ordered_json PipelineTimings::toJSON() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["modelCompilationSeconds"] = modelCompilationSeconds_;
    json["audioLoadingSeconds"] = audioLoadingSeconds_;
    json["segmentationSeconds"] = segmentationSeconds_;
    json["embeddingExtractionSeconds"] = embeddingExtractionSeconds_;
    json["speakerClusteringSeconds"] = speakerClusteringSeconds_;
    json["postProcessingSeconds"] = postProcessingSeconds_;
    json["totalInferenceSeconds"] = totalInferenceSeconds_;
    json["totalProcessingSeconds"] = totalProcessingSeconds_;
    return json;
}

PipelineTimings PipelineTimings::fromJSON(const nlohmann::json& json) {
    // A missing key makes at() throw; the explicit check puts the key's name into the error for a
    // value of the wrong type.
    auto number = [&](const char* key) {
        const auto& value = json.at(key);
        if (!value.is_number()) {
            throw nlohmann::json::type_error::create(302, std::string(key) + " is not a number", &value);
        }
        return value.get<double>();
    };
    PipelineTimings timings(number("modelCompilationSeconds"), number("audioLoadingSeconds"),
                            number("segmentationSeconds"), number("embeddingExtractionSeconds"),
                            number("speakerClusteringSeconds"), number("postProcessingSeconds"));
    // Replaces the totals the constructor has just summed, so stored totals survive reading even
    // where they differ from the sum of the stages.
    timings.totalInferenceSeconds_ = number("totalInferenceSeconds");
    timings.totalProcessingSeconds_ = number("totalProcessingSeconds");
    return timings;
}

}  // namespace brenvo
