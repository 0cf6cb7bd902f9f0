#pragma once
// The result of one Parakeet recognition: text, confidence, durations and per-token timings.
// JSON keys are the field names; the four optional members are written only when present.
// Usage: brenvo::ASRResult r = manager.transcribe(url, brenvo::AudioSource::system);
// Thread-safety: plain value.
#include "BrenvoAudio/ASR/ASRPerformanceMetrics.h"
#include "BrenvoAudio/ASR/TokenTiming.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace brenvo {

struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;        // seconds of recognised audio
    double processingTime = 0;  // wall-clock seconds
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    ASRResult() = default;
    ASRResult(std::string text, float confidence, double duration, double processingTime,
              std::optional<std::vector<TokenTiming>> tokenTimings = std::nullopt,
              std::optional<ASRPerformanceMetrics> performanceMetrics = std::nullopt,
              std::optional<std::vector<std::string>> ctcDetectedTerms = std::nullopt,
              std::optional<std::vector<std::string>> ctcAppliedTerms = std::nullopt)
        : text(std::move(text)),
          confidence(confidence),
          duration(duration),
          processingTime(processingTime),
          tokenTimings(std::move(tokenTimings)),
          performanceMetrics(std::move(performanceMetrics)),
          ctcDetectedTerms(std::move(ctcDetectedTerms)),
          ctcAppliedTerms(std::move(ctcAppliedTerms)) {}

    /// duration / processingTime, both as 32-bit floats (inf or NaN when processingTime is 0).
    float rtfx() const;

    /// A copy with the given text and term lists; everything else, token timings included, kept.
    ASRResult withRescoring(std::string text, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;

    bool operator==(const ASRResult&) const = default;
};

void to_json(nlohmann::json& json, const ASRResult& value);
void from_json(const nlohmann::json& json, ASRResult& value);

}  // namespace brenvo
