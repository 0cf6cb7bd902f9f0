#pragma once
// Stateless speaker mathematics and bookkeeping: the cosine distance every embedding comparison
// uses, an embedding quality check, a threshold-based assignment decision with presets, a
// closest-speaker search, validated speaker creation, and copy-in/copy-out versions of the
// voiceprint blend, history upkeep, history merge and averaging. Logs under "SpeakerUtilities".
// Usage:
//   float d = brenvo::SpeakerUtilities::cosineDistance(a, b);         // [0, 2], +inf when not comparable
//   auto decision = brenvo::SpeakerUtilities::shouldAssignSpeaker(d, 5.0f, brenvo::AssignmentConfig::macOS());
// Thread-safety: no shared state; every function may run on any thread.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "BrenvoAudio/Diarizer/RawEmbedding.h"
#include "BrenvoAudio/Diarizer/Speaker.h"

namespace brenvo {

struct AssignmentConfig {
    float maxDistanceForAssignment;
    float maxDistanceForUpdate;
    float minSpeakerDuration;  // seconds
    float minSegmentDuration;  // seconds

    static AssignmentConfig macOS() { return {0.65f, 0.45f, 4.0f, 1.0f}; }
    static AssignmentConfig iOS() { return {0.55f, 0.45f, 4.0f, 1.0f}; }
    static AssignmentConfig current() { return macOS(); }
    bool operator==(const AssignmentConfig&) const = default;
};

struct AssignmentDecision {
    bool shouldAssign;
    bool shouldUpdate;
    float confidence;  // 1 − distance
    std::string reason;
    bool operator==(const AssignmentDecision&) const = default;
};

struct SpeakerCreationParams {
    std::string id;
    std::string name;
    float duration;
    std::vector<float> embedding;
    SpeakerTime createdAt;
    SpeakerTime updatedAt;

    /// An absent name becomes "Speaker <id>".
    SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                          SpeakerTime createdAt, SpeakerTime updatedAt);
};

/// Either the validated parameters or a failure reason.
class SpeakerCreationResult {
public:
    static SpeakerCreationResult success(SpeakerCreationParams params) {
        return SpeakerCreationResult(std::move(params));
    }
    static SpeakerCreationResult failure(std::string reason) { return SpeakerCreationResult(std::move(reason)); }
    bool isSuccess() const { return std::holds_alternative<SpeakerCreationParams>(value_); }
    const SpeakerCreationParams* params() const { return std::get_if<SpeakerCreationParams>(&value_); }
    /// Empty for a success.
    std::string reason() const { return isSuccess() ? std::string() : std::get<std::string>(value_); }

private:
    explicit SpeakerCreationResult(std::variant<SpeakerCreationParams, std::string> value) : value_(std::move(value)) {}
    std::variant<SpeakerCreationParams, std::string> value_;
};

struct SpeakerUpdateResult {
    std::optional<std::vector<float>> updatedMainEmbedding;
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration;
    bool shouldRecalculate;
};

namespace SpeakerUtilities {

float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);
/// The same for two n-value embeddings whose sums of squares (VDSPOperations::sumOfSquares) the
/// caller already holds: one dot product, for comparing one embedding with many.
float cosineDistance(const float* a, float sumOfSquaresA, const float* b, float sumOfSquaresB, std::size_t n);
bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude = 0.1f);
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);
/// The first candidate with the strictly smallest distance; (null, +inf) when none compares.
std::pair<SpeakerPtr, float> findClosestSpeaker(const std::vector<float>& embedding,
                                                const std::vector<SpeakerPtr>& candidates);
SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config);
SpeakerPtr createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                         const std::vector<float>& embedding, const AssignmentConfig& config);
std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current, const std::vector<float>& next,
                                                  float alpha);

struct RawEmbeddingAddition {
    std::vector<RawEmbedding> updated;
    bool shouldRecalculate;
};
/// maxCapacity must be at least 1 (std::invalid_argument otherwise).
std::optional<RawEmbeddingAddition> addRawEmbedding(std::vector<RawEmbedding> list, const std::string& segmentId,
                                                    const std::vector<float>& embedding, SpeakerTime timestamp,
                                                    int maxCapacity);

struct RawEmbeddingRemoval {
    std::vector<RawEmbedding> updated;
    std::optional<RawEmbedding> removed;
    bool shouldRecalculate;
};
RawEmbeddingRemoval removeRawEmbedding(std::vector<RawEmbedding> list, const std::string& segmentId);

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float>& currentMainEmbedding,
                                                            std::vector<RawEmbedding> currentRawEmbeddings,
                                                            float currentDuration,
                                                            const std::vector<float>& segmentEmbedding,
                                                            float segmentDuration, const std::string& segmentId,
                                                            float alpha, float minSegmentDuration);

struct SpeakerMerge {
    std::vector<RawEmbedding> mergedRaw;
    float mergedDuration;
    std::optional<std::vector<float>> newMainEmbedding;
};
/// maxCapacity must be at least 0 (std::invalid_argument otherwise).
SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                           const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration, int maxCapacity);

std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

}  // namespace SpeakerUtilities
}  // namespace brenvo
