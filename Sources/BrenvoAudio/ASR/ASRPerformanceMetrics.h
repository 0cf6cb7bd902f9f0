#pragma once
// Timing breakdown of one recognition, with an eight-line human summary.
// JSON keys are the field names; "gpuUtilization" is written only when present.
// Thread-safety: plain value.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace brenvo {

struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;                       // seconds of audio per second of processing
    float peakMemoryMB = 0;               // resident bytes / 1024 / 1024
    std::optional<float> gpuUtilization;  // percent; absent when unknown

    /// "Performance Metrics:" then one line per figure, joined by "\n", no trailing newline.
    std::string summary() const;

    bool operator==(const ASRPerformanceMetrics&) const = default;
};

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& value);
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& value);

}  // namespace brenvo
