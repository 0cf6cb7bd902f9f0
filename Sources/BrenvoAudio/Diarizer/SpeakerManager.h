#pragma once
// The online diarizer's table of global speakers: decides for every extracted embedding which
// known speaker it belongs to (refining that voiceprint when close enough) or creates a new one
// with the next decimal id ("1", "2", …). Also lookups, upserts, known-speaker loading,
// permanence, merging, removal, segment reassignment and statistics. Logs under "SpeakerManager".
// Usage:
//   brenvo::SpeakerManager speakers(0.84f, 0.56f, 1.0f, 2.0f);
//   brenvo::SpeakerPtr s = speakers.assignSpeaker(embedding, 3.2f);   // null: wrong size or too short
// Thread-safety: every operation may be called from any thread. The table and counters are
// guarded by a reader-writer lock: lookups share it, changes hold it alone, and an assignment's
// search and creation happen under one exclusive hold. Records handed out are snapshots (copies
// taken under the lock), and records handed in are copied, so no caller shares an object the
// table changes. The four settings are atomics read without the lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "BrenvoAudio/Diarizer/Speaker.h"
#include "BrenvoAudio/Diarizer/SpeakerInitializationMode.h"
#include "BrenvoAudio/Shared/AppLogger.h"

namespace brenvo {

struct GlobalSpeakerStats {
    int64_t totalSpeakers = 0;
    float totalDuration = 0;
    float averageConfidence = 0;
    int64_t speakersWithHistory = 0;
    bool operator==(const GlobalSpeakerStats&) const = default;
};

struct MergeablePair {
    std::string speakerToMerge;
    std::string destination;
    bool operator==(const MergeablePair&) const = default;
};

class SpeakerManager {
public:
    static constexpr std::size_t embeddingSize = 256;
    using Predicate = std::function<bool(const Speaker&)>;

    explicit SpeakerManager(float speakerThreshold = 0.84f, float embeddingThreshold = 0.56f,
                            float minSpeechDuration = 1.0f, float minEmbeddingUpdateDuration = 2.0f);

    // Settings (no lock).
    float speakerThreshold() const { return speakerThreshold_.load(); }
    void setSpeakerThreshold(float value) { speakerThreshold_.store(value); }
    float embeddingThreshold() const { return embeddingThreshold_.load(); }
    void setEmbeddingThreshold(float value) { embeddingThreshold_.store(value); }
    float minSpeechDuration() const { return minSpeechDuration_.load(); }
    void setMinSpeechDuration(float value) { minSpeechDuration_.store(value); }
    float minEmbeddingUpdateDuration() const { return minEmbeddingUpdateDuration_.load(); }
    void setMinEmbeddingUpdateDuration(float value) { minEmbeddingUpdateDuration_.store(value); }

    int64_t nextSpeakerId() const;
    int64_t highestSpeakerId() const;

    /// The table and the two id counters can also be replaced whole (as copies). That is the caller's
    /// business: keep `nextSpeakerId` above every numeric id in the table, or a new id may clash.
    std::map<std::string, SpeakerPtr> speakerDatabase() const;
    void setSpeakerDatabase(std::map<std::string, SpeakerPtr> table);
    void setNextSpeakerId(int64_t value);
    void setHighestSpeakerId(int64_t value);

    // Assignment and lookups.
    /// Normalises a 256-value embedding and matches it (distance strictly below the threshold) or
    /// creates a speaker when speechDuration reaches minSpeechDuration. `confidence` and `newName` do
    /// not change the outcome.
    SpeakerPtr assignSpeaker(const std::vector<float>& embedding, float speechDuration, float confidence = 1.0f,
                             std::optional<float> speakerThreshold = std::nullopt,
                             std::optional<std::string> newName = std::nullopt);
    /// The closest speaker at a distance ≤ threshold (embedding as given), else (nothing, +inf).
    std::pair<std::optional<std::string>, float> findSpeaker(
        const std::vector<float>& embedding, std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::pair<std::string, float>> findMatchingSpeakers(
        const std::vector<float>& embedding, std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::string> findSpeakers(const Predicate& predicate) const;
    bool hasSpeaker(const std::string& id) const;
    /// Plain cosine distance (SpeakerUtilities).
    float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) const;

    std::size_t speakerCount() const;
    /// Sorted by plain text comparison ("10" before "2").
    std::vector<std::string> speakerIds() const;
    std::vector<std::string> permanentSpeakerIds() const;
    std::map<std::string, SpeakerPtr> getAllSpeakers() const;
    std::vector<SpeakerPtr> getSpeakerList() const;
    SpeakerPtr getSpeaker(const std::string& id) const;

    void upsertSpeaker(const Speaker& speaker);
    void upsertSpeaker(const std::string& id, const std::vector<float>& currentEmbedding, float duration,
                       std::vector<RawEmbedding> rawEmbeddings = {}, int64_t updateCount = 1,
                       std::optional<SpeakerTime> createdAt = std::nullopt,
                       std::optional<SpeakerTime> updatedAt = std::nullopt, bool isPermanent = false);
    void reset(bool keepIfPermanent = false);
    void resetPermanentFlags();

    // Table administration.
    void initializeKnownSpeakers(const std::vector<SpeakerPtr>& speakers,
                                 SpeakerInitializationMode mode = SpeakerInitializationMode::skip,
                                 bool preserveIfPermanent = true);
    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void mergeSpeaker(const std::string& source, const std::string& destination,
                      std::optional<std::string> mergedName = std::nullopt, bool stopIfPermanent = true);
    std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                  bool excludeIfBothPermanent = true) const;
    void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
    void removeSpeakersInactiveSince(SpeakerTime date, bool keepIfPermanent = true);
    void removeSpeakersInactiveFor(double seconds, bool keepIfPermanent = true);
    void removeSpeakers(const Predicate& predicate, bool keepIfPermanent = true);

    // Reassignment and statistics.
    bool reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to);
    std::vector<std::string> getCurrentSpeakerNames() const;
    GlobalSpeakerStats getGlobalSpeakerStats() const;

private:
    // A stored voiceprint and its sum of squares, so that an assignment, which compares one
    // embedding with every speaker, computes one dot product per speaker and nothing else.
    struct Voiceprint {
        Speaker* speaker;
        float sumOfSquares;
    };

    /// The exclusive lock for any change to the table: the voiceprint cache is rebuilt before the
    /// next assignment. Only the assignment itself keeps the cache up to date as it goes.
    std::unique_lock<std::shared_mutex> lockForChange();

    // Callers hold the lock.
    std::pair<SpeakerPtr, float> closestLocked(const std::vector<float>& embedding) const;
    /// Index into `voiceprints_` of the closest speaker (strictly smallest distance, table order)
    /// and its distance; (-1, +inf) when none compares. Rebuilds the cache first when stale.
    std::pair<std::ptrdiff_t, float> closestVoiceprintLocked(const float* unitEmbedding);
    static Voiceprint voiceprintOf(Speaker& speaker);
    void updateExistingSpeakerLocked(const std::string& id, const std::vector<float>& embedding, float duration,
                                     float distance);
    std::optional<std::string> createNewSpeakerLocked(const std::vector<float>& embedding, float duration,
                                                      float distanceToClosest, const std::optional<std::string>& name,
                                                      bool isPermanent);
    void noteNumericIdLocked(const std::string& id);
    void resetLocked(bool keepIfPermanent);
    std::map<std::string, SpeakerPtr> snapshotsLocked() const;
    static SpeakerPtr snapshot(const SpeakerPtr& speaker);

    AppLogger logger_{"SpeakerManager"};
    mutable std::shared_mutex lock_;
    std::map<std::string, SpeakerPtr> speakerDatabase_;
    std::vector<Voiceprint> voiceprints_;  // in table order; valid while voiceprintsCurrent_
    bool voiceprintsCurrent_ = false;
    int64_t nextSpeakerId_ = 1;
    int64_t highestSpeakerId_ = 0;
    std::atomic<float> speakerThreshold_;
    std::atomic<float> embeddingThreshold_;
    std::atomic<float> minSpeechDuration_;
    std::atomic<float> minEmbeddingUpdateDuration_;
};

}  // namespace brenvo
