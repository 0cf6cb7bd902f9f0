/*
 * Turns embeddings into speaker decisions: it measures how far apart two voiceprints are, decides
 * whether a segment belongs to a speaker, and builds the changed data for a creation, update or
 * merge. The cosine distance feeds the closest-speaker search, and its result can be passed to the
 * assignment decision. Creation, blending and history additions run the quality check first and
 * then scale to unit length, because a vector of near-zero length has no usable direction. List
 * arguments are taken by value or const reference, so callers must store the returned copies
 * themselves. Rejected input comes back as infinity, false, null or an empty optional, while a bad
 * capacity throws.
 */
#include "BrenvoAudio/Diarizer/SpeakerUtilities.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "BrenvoAudio/Diarizer/VDSPOperations.h"
#include "BrenvoAudio/Shared/AppLogger.h"
#include "Platform/Core/NumberFormat.h"

namespace brenvo {

// The default name reads the member id, not givenId, which has already been moved from. This
// relies on id being declared before name in the struct, since members are initialised in
// declaration order.
SpeakerCreationParams::SpeakerCreationParams(std::string givenId, std::optional<std::string> givenName,
                                             float givenDuration, std::vector<float> givenEmbedding,
                                             SpeakerTime created, SpeakerTime updated)
    : id(std::move(givenId)),
      name(givenName ? std::move(*givenName) : "Speaker " + id),
      duration(givenDuration),
      embedding(std::move(givenEmbedding)),
      createdAt(created),
      updatedAt(updated) {}

namespace SpeakerUtilities {
namespace {

const AppLogger& speakerUtilitiesLogger() {
    static const AppLogger instance("SpeakerUtilities");
    return instance;
}

// Marks a pair that cannot be compared. It loses to every finite distance and fails every finite
// threshold test.
constexpr float infinity = std::numeric_limits<float>::infinity();

}  // namespace

float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    // The pointer overload takes a single length for both arrays, so unequal sizes must stop here
    // or it would read past the shorter one.
    if (a.size() != b.size() || a.empty() || b.empty()) {
        speakerUtilitiesLogger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                                       ", b.count=" + std::to_string(b.size()));
        return infinity;
    }
    return cosineDistance(a.data(), VDSPOperations::sumOfSquares(a.data(), a.size()), b.data(),
                          VDSPOperations::sumOfSquares(b.data(), b.size()), a.size());
}

// Works from squared lengths, so a caller comparing one embedding with many computes each sum
// once. For (3,4) and (4,3) both sums are 25 and the dot product is 24, giving similarity 24/25 =
// 0.96 and distance 0.04.
float cosineDistance(const float* a, float sa, const float* b, float sb, std::size_t n) {
    const float dot = VDSPOperations::dotProduct(a, b, n);
    // Written as a negated comparison so that a NaN sum is turned away along with zero.
    if (!(sa > 0) || !(sb > 0)) {
        speakerUtilitiesLogger().warning("Zero magnitude embedding detected");
        return infinity;
    }
    float similarity;
    // Both vectors are already close to unit length, so the dot product serves as the cosine and
    // two square roots and a division are saved. The tolerance applies to the squared length, so
    // 1.0005 passes and 1.002 does not.
    if (std::fabs(sa - 1) <= 0.001f && std::fabs(sb - 1) <= 0.001f) {
        similarity = dot;
    } else {
        const float na = std::sqrt(sa);
        const float nb = std::sqrt(sb);
        if (!(na > 0) || !(nb > 0)) {
            speakerUtilitiesLogger().warning("Zero magnitude after normalization guard");
            return infinity;
        }
        similarity = dot / (na * nb);
    }
    // NaN can still arise here, for example from infinite sums, and is handed to the caller
    // unchanged.
    if (std::isnan(similarity)) return similarity;
    // Rounding can push the cosine slightly outside -1 to 1. Clamping both ends keeps the distance
    // within 0 to 2.
    if (similarity <= -1) return 2;
    return 1 - std::min(similarity, 1.0f);
}

// The limit is exclusive: a magnitude equal to minMagnitude is rejected.
bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude) {
    if (embedding.empty()) {
        speakerUtilitiesLogger().error("Empty embedding");
        return false;
    }
    const float magnitude = std::sqrt(VDSPOperations::sumOfSquares(embedding.data(), embedding.size()));
    // NaN needs its own test because it makes the <= comparison false.
    if (magnitude <= minMagnitude || std::isnan(magnitude)) {
        speakerUtilitiesLogger().warning("Low magnitude embedding: " + platform::formatDecimal(magnitude));
        return false;
    }
    // A NaN element has already made the magnitude NaN above, so this scan is what stops infinite
    // elements, whose infinite magnitude passes the lower limit.
    if (std::any_of(embedding.begin(), embedding.end(), [](float v) { return !std::isfinite(v); })) {
        speakerUtilitiesLogger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

// The tests run from strictest to loosest and the first match decides. Confidence is not clamped,
// so it turns negative for distances above 1.
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config) {
    const float confidence = 1 - distance;
    // A match this close is assigned however short the segment is. Duration then decides only
    // whether the voiceprint may be updated.
    if (distance < 0.2f) {
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    }
    // Updating is stricter than assigning. With the macOS preset, distance 0.5 and 5 seconds
    // assigns without an update, since 0.5 exceeds 0.45; distance 0.3 and 5 seconds does both.
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
        return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
                "Sufficient confidence and duration"};
    }
    // The distance passed, so only the duration can have failed the previous test. A NaN distance
    // fails every comparison and ends at the last return.
    if (distance < config.maxDistanceForAssignment) return {false, false, confidence, "Duration too short"};
    return {false, false, confidence, "Distance too far"};
}

std::pair<SpeakerPtr, float> findClosestSpeaker(const std::vector<float>& embedding,
                                                const std::vector<SpeakerPtr>& candidates) {
    SpeakerPtr best;
    float bestDistance = infinity;
    // Candidates must not be null, as each one is dereferenced.
    for (const auto& candidate : candidates) {
        const float d = cosineDistance(embedding, candidate->currentEmbedding);
        // Infinite and NaN distances both fail this test, so candidates that cannot be compared
        // are skipped. On a tie the earlier candidate stays.
        if (d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    return {best, bestDistance};
}

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config) {
    // The negated form also rejects a NaN duration.
    if (!(duration >= config.minSpeakerDuration)) {
        return SpeakerCreationResult::failure("Duration " + platform::formatDecimal(duration) + " < minimum " +
                                              platform::formatDecimal(config.minSpeakerDuration));
    }
    if (!validateEmbedding(embedding, 0.1f)) {
        return SpeakerCreationResult::failure("Invalid embedding: failed quality checks");
    }
    const SpeakerTime created = std::chrono::system_clock::now();
    const SpeakerTime updated = std::chrono::system_clock::now();
    // The raw embedding is checked before scaling, because normalising would hide a low magnitude.
    // The stored copy has unit length.
    return SpeakerCreationResult::success(
        SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), created, updated));
}

SpeakerPtr createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                         const std::vector<float>& embedding, const AssignmentConfig& config) {
    const SpeakerCreationResult result = validateSpeakerCreation(id, name, duration, embedding, config);
    // This points into result, so result must stay alive until the speaker has been built.
    const SpeakerCreationParams* params = result.params();
    if (!params) {
        speakerUtilitiesLogger().error("Failed to create speaker: " + result.reason());
        return nullptr;
    }
    return std::make_shared<Speaker>(params->id, params->name, params->embedding, params->duration, params->createdAt,
                                     params->updatedAt, false);
}

// alpha is the share of the current voiceprint that is kept, so 0.9 moves it only slightly towards
// next. Only next gets the quality check; current just has to be non-empty and of equal size.
std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current, const std::vector<float>& next,
                                                  float alpha) {
    if (current.empty() || current.size() != next.size() || !validateEmbedding(next, 0.1f)) {
        speakerUtilitiesLogger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    // Both sides are scaled first so that alpha weighs directions, not loudness or length.
    const std::vector<float> c = VDSPOperations::l2Normalize(current);
    const std::vector<float> n = VDSPOperations::l2Normalize(next);
    std::vector<float> blended(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) blended[i] = alpha * c[i] + (1 - alpha) * n[i];
    // A blend of two different unit vectors is shorter than 1. With alpha 0.9, (1,0) and (0,1)
    // give (0.9,0.1), of length about 0.906, which becomes about (0.994,0.110).
    return VDSPOperations::l2Normalize(blended);
}

std::optional<RawEmbeddingAddition> addRawEmbedding(std::vector<RawEmbedding> list, const std::string& segmentId,
                                                    const std::vector<float>& embedding, SpeakerTime timestamp,
                                                    int maxCapacity) {
    // With capacity 0 an empty list would count as full, and the erase below would be undefined on
    // it.
    if (maxCapacity < 1) throw std::invalid_argument("addRawEmbedding: maxCapacity must be at least 1");
    if (!validateEmbedding(embedding, 0.1f)) {
        speakerUtilitiesLogger().warning("Invalid embedding for segment " + segmentId);
        return std::nullopt;
    }
    RawEmbedding entry(segmentId, VDSPOperations::l2Normalize(embedding), timestamp);
    // Room is made before the append, so a list at capacity keeps its size and loses its front
    // entry.
    if (list.size() >= static_cast<std::size_t>(maxCapacity)) list.erase(list.begin());
    // Counted after the eviction but before the append, so it is true once the returned list holds
    // at least three entries.
    const bool shouldRecalculate = list.size() > 1;
    list.push_back(std::move(entry));
    return RawEmbeddingAddition{std::move(list), shouldRecalculate};
}

// Only the first entry with this segment id is removed; later duplicates stay. An unknown id
// returns the list unchanged with no removed entry.
RawEmbeddingRemoval removeRawEmbedding(std::vector<RawEmbedding> list, const std::string& segmentId) {
    auto it = std::find_if(list.begin(), list.end(), [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
    if (it == list.end()) return {std::move(list), std::nullopt, false};
    // Copied out first, because erase invalidates the iterator.
    RawEmbedding removed = *it;
    list.erase(it);
    // Must be read before list is moved into the result.
    const bool notEmpty = !list.empty();
    return {std::move(list), std::move(removed), notEmpty};
}

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float>& currentMainEmbedding,
                                                            std::vector<RawEmbedding> history, float currentDuration,
                                                            const std::vector<float>& segmentEmbedding,
                                                            float segmentDuration, const std::string& segmentId,
                                                            float alpha, float minSegmentDuration) {
    if (!(segmentDuration >= minSegmentDuration)) return std::nullopt;
    if (!validateEmbedding(segmentEmbedding, 0.1f)) return std::nullopt;
    const std::vector<float> n = VDSPOperations::l2Normalize(segmentEmbedding);
    const SpeakerTime now = std::chrono::system_clock::now();
    // Finite values can still have squares that overflow. Their norm is then infinite, the scale 0
    // and the unit vector all zeros, which the first check lets through and this one catches.
    if (!validateEmbedding(n, 0.1f)) {
        speakerUtilitiesLogger().warning("Invalid embedding for segment " + segmentId);
        return std::nullopt;
    }
    if (history.size() >= Speaker::maxRawEmbeddings) history.erase(history.begin());
    const bool shouldRecalculate = history.size() > 1;
    history.emplace_back(segmentId, n, now);
    // The blended voiceprint is itself optional: if the current one is empty or of another size it
    // is absent, while the history and duration still advance.
    return SpeakerUpdateResult{updateEmbedding(currentMainEmbedding, n, alpha), std::move(history),
                               currentDuration + segmentDuration, shouldRecalculate};
}

SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                           const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration, int maxCapacity) {
    if (maxCapacity < 0) throw std::invalid_argument("mergeSpeakers: maxCapacity must not be negative");
    std::vector<RawEmbedding> merged = speaker1Raw;
    merged.insert(merged.end(), speaker2Raw.begin(), speaker2Raw.end());
    // Sorting happens only when something must be dropped. Otherwise the first speaker's entries
    // simply precede the second's.
    if (merged.size() > static_cast<std::size_t>(maxCapacity)) {
        // Newest first, so the cut removes the oldest entries: 3 and 4 entries with capacity 5
        // lose the two oldest. The stable sort keeps the first speaker's entries ahead on equal
        // timestamps.
        std::stable_sort(merged.begin(), merged.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        merged.erase(merged.begin() + maxCapacity, merged.end());
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(merged.size());
    for (const auto& raw : merged) embeddings.push_back(raw.embedding);
    // The average covers only the entries that were kept, while the duration counts both speakers
    // in full. Capacity 0 leaves no entries and hence no new voiceprint.
    return {std::move(merged), speaker1Duration + speaker2Duration, averageEmbeddings(embeddings)};
}

// The first embedding sets the length, and those of another length are skipped. It always matches
// itself, so count is at least 1 at the division.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    const std::size_t d = embeddings.front().size();
    std::vector<float> sum(d, 0.0f);
    int count = 0;
    for (const auto& e : embeddings) {
        if (e.size() != d) continue;
        for (std::size_t i = 0; i < d; ++i) sum[i] += e[i];
        ++count;
    }
    for (float& v : sum) v /= static_cast<float>(count);
    // The mean of unit vectors is usually shorter than 1: (1,0) and (0,1) average to (0.5,0.5),
    // which becomes about (0.707,0.707).
    return VDSPOperations::l2Normalize(sum);
}

}  // namespace SpeakerUtilities
}  // namespace brenvo
