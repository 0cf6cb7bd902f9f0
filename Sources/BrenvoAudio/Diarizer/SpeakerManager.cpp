/*
 * Matches incoming embeddings against stored voiceprints by cosine distance, then refines the
 * nearest record, adds to its speech time or creates a new one. An assignment runs search, update
 * and creation under one exclusive lock and works from a cache of voiceprints. Other changes take
 * the lock through lockForChange, which marks that cache stale so that the next assignment
 * rebuilds it. Read-only lookups share the lock and search the table itself. Methods ending in
 * Locked expect the caller to hold the lock already, since std::shared_mutex cannot be taken twice
 * by one thread. Two counters supply the decimal ids and move forward when a numeric id enters
 * from outside.
 */
#include "BrenvoAudio/Diarizer/SpeakerManager.h"

#include "Platform/Core/DecimalInteger.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <mutex>

#include "BrenvoAudio/Diarizer/SpeakerUtilities.h"
#include "BrenvoAudio/Diarizer/VDSPOperations.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/Core/PrivateFile.h"

namespace brenvo {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold_(speakerThreshold),
      embeddingThreshold_(embeddingThreshold),
      minSpeechDuration_(minSpeechDuration),
      minEmbeddingUpdateDuration_(minEmbeddingUpdateDuration) {}

// The counter is a plain integer that writers change under the exclusive lock, so even this single
// read needs the shared one.
int64_t SpeakerManager::nextSpeakerId() const {
    ReadLock lock(lock_);
    return nextSpeakerId_;
}

int64_t SpeakerManager::highestSpeakerId() const {
    ReadLock lock(lock_);
    return highestSpeakerId_;
}

std::map<std::string, SpeakerPtr> SpeakerManager::speakerDatabase() const {
    ReadLock lock(lock_);
    return snapshotsLocked();
}

void SpeakerManager::setSpeakerDatabase(std::map<std::string, SpeakerPtr> table) {
    // Stored as copies: the caller keeps its objects and cannot change the table behind the lock.
    for (auto& [id, speaker] : table) speaker = snapshot(speaker);
    // The copies above are made before the lock is taken, so other threads wait only for the move.
    // The id counters are not derived from the new table.
    WriteLock lock = lockForChange();
    speakerDatabase_ = std::move(table);
}

void SpeakerManager::setNextSpeakerId(int64_t value) {
    WriteLock lock = lockForChange();
    nextSpeakerId_ = value;
}

void SpeakerManager::setHighestSpeakerId(int64_t value) {
    WriteLock lock = lockForChange();
    highestSpeakerId_ = value;
}

// Starting from infinity with a strict comparison means that a NaN or infinite distance never
// wins, and that on a tie the first record in table order stays. Table order is text order, so
// "10" is tried before "2". An empty table gives a null pointer and infinity.
std::pair<SpeakerPtr, float> SpeakerManager::closestLocked(const std::vector<float>& embedding) const {
    SpeakerPtr best;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float d = SpeakerUtilities::cosineDistance(embedding, speaker->currentEmbedding);
        if (d < bestDistance) {
            best = speaker;
            bestDistance = d;
        }
    }
    return {best, bestDistance};
}

std::unique_lock<std::shared_mutex> SpeakerManager::lockForChange() {
    WriteLock lock(lock_);
    // The flag is cleared only once the lock is held, because assignments read it under the same
    // lock. The cache holds raw pointers into table records, so a change that erases or replaces a
    // record without clearing it would leave the next search following a dangling pointer.
    voiceprintsCurrent_ = false;
    return lock;
}

// The pointer does not own the record; it stays usable only as long as the table holds that
// object. The sum of squares must be taken again whenever the embedding changes.
SpeakerManager::Voiceprint SpeakerManager::voiceprintOf(Speaker& speaker) {
    const std::vector<float>& stored = speaker.currentEmbedding;
    return {&speaker, VDSPOperations::sumOfSquares(stored.data(), stored.size())};
}

// Needs the exclusive lock, not the shared one, because it may refill the cache. The const lookups
// use closestLocked for that reason. The input must point to embeddingSize values.
std::pair<std::ptrdiff_t, float> SpeakerManager::closestVoiceprintLocked(const float* unitEmbedding) {
    if (!voiceprintsCurrent_) {
        voiceprints_.clear();
        voiceprints_.reserve(speakerDatabase_.size());
        for (auto& entry : speakerDatabase_) voiceprints_.push_back(voiceprintOf(*entry.second));
        voiceprintsCurrent_ = true;
    }
    // The same distances, in the same order, as the plain search over the table.
    const float unitSquares = VDSPOperations::sumOfSquares(unitEmbedding, embeddingSize);
    std::ptrdiff_t best = -1;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < voiceprints_.size(); ++i) {
        const Voiceprint& print = voiceprints_[i];
        const std::vector<float>& stored = print.speaker->currentEmbedding;
        // The pointer overload takes one length for both sides, so it may be used only when the
        // stored voiceprint has exactly embeddingSize values. Tables can also receive other
        // lengths through upsertSpeaker or setSpeakerDatabase; those go to the vector overload,
        // which sees both sizes, at the cost of a temporary copy.
        const float d = stored.size() == embeddingSize
                            ? SpeakerUtilities::cosineDistance(unitEmbedding, unitSquares, stored.data(),
                                                               print.sumOfSquares, embeddingSize)
                            : SpeakerUtilities::cosineDistance(
                                  std::vector<float>(unitEmbedding, unitEmbedding + embeddingSize), stored);
        if (d < bestDistance) {
            best = static_cast<std::ptrdiff_t>(i);
            bestDistance = d;
        }
    }
    return {best, bestDistance};
}

// Tries a match first and creates a speaker only when nothing is near enough. With the default
// settings, a distance of 0.50 to the closest record selects that record whatever the segment's
// length; at 0.90 a segment of 1.0 s creates a speaker, while one of 0.8 s returns null.
SpeakerPtr SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration, float,
                                         std::optional<float> threshold, std::optional<std::string>) {
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return nullptr;
    }
    // On the stack: a search that changes nothing allocates nothing.
    std::array<float, embeddingSize> normalized;
    VDSPOperations::l2Normalize(embedding.data(), embeddingSize, normalized.data());
    const float limit = threshold.value_or(speakerThreshold());

    // Takes the lock directly instead of through lockForChange, which would force a rebuild of the
    // cache on every assignment. In return, each branch below has to keep the cache right itself.
    WriteLock lock(lock_);
    const auto [closest, distance] = closestVoiceprintLocked(normalized.data());
    if (closest >= 0 && distance < limit) {
        Voiceprint& print = voiceprints_[static_cast<std::size_t>(closest)];
        const std::string& id = print.speaker->id;
        updateExistingSpeakerLocked(id, std::vector<float>(normalized.begin(), normalized.end()), speechDuration,
                                    distance);
        // The update may have changed the voiceprint, so its cached sum of squares is computed
        // again. Without this the next search would divide by an outdated length. The other
        // entries are untouched and stay valid.
        print = voiceprintOf(*print.speaker);
        auto it = speakerDatabase_.find(id);
        return it == speakerDatabase_.end() ? nullptr : snapshot(it->second);
    }
    if (speechDuration >= minSpeechDuration()) {
        // The new record is missing from the cache, and its place in table order may lie in the
        // middle, so the whole cache is rebuilt on the next assignment.
        voiceprintsCurrent_ = false;
        const auto id = createNewSpeakerLocked(std::vector<float>(normalized.begin(), normalized.end()), speechDuration,
                                               distance, std::nullopt, false);
        return id ? snapshot(speakerDatabase_.at(*id)) : nullptr;
    }
    if (AppLogger::isEnabled(AppLogger::Level::debug)) {
        logger_.debug("Audio segment too short (" + platform::formatDecimal(speechDuration) +
                      "s) to create new speaker");
    }
    return nullptr;
}

// Two distances decide what a match does. With the defaults 0.84 and 0.56, a match at 0.30 is
// blended into the voiceprint, while one at 0.70 belongs to the speaker but only adds its duration
// and refreshes updatedAt, so that a doubtful segment cannot pull the voiceprint away.
void SpeakerManager::updateExistingSpeakerLocked(const std::string& id, const std::vector<float>& embedding,
                                                 float duration, float distance) {
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) {
        logger_.error("Speaker " + id + " not found in database");
        return;
    }
    Speaker& speaker = *it->second;
    if (distance < embeddingThreshold()) {
        if (VDSPOperations::sumOfSquares(embedding.data(), embedding.size()) > 0.01f) {
            speaker.updateMainEmbedding(duration, embedding, platform::makeUUID(), 0.9f);
        }
    } else {
        speaker.duration += duration;
        speaker.updatedAt = std::chrono::system_clock::now();
    }
}

// Takes the id from the counter and returns it, or nothing when that id is in use. With the
// counter at 3 and no record "3", the record gets id "3", the default name "Speaker 3", and the
// counter moves to 4. The caller holds the exclusive lock and marks the cache stale.
std::optional<std::string> SpeakerManager::createNewSpeakerLocked(const std::vector<float>& embedding, float duration,
                                                                  float distanceToClosest,
                                                                  const std::optional<std::string>& name,
                                                                  bool isPermanent) {
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    const int64_t number = nextSpeakerId_;
    const std::string id = std::to_string(number);
    // A new speaker never replaces a stored one. The id is taken only when the counter was set
    // below a stored id, or stands at the top of the range after its last id was used.
    if (speakerDatabase_.count(id) > 0) {
        logger_.error("Cannot create a new speaker: id " + id + " is already taken");
        return std::nullopt;
    }
    // At the top of the range the counter stays put, so the next creation fails as above.
    if (nextSpeakerId_ < std::numeric_limits<int64_t>::max()) nextSpeakerId_ += 1;
    highestSpeakerId_ = std::max(highestSpeakerId_, number);
    const SpeakerTime now = std::chrono::system_clock::now();
    auto speaker =
        std::make_shared<Speaker>(id, name.value_or("Speaker " + id), normalized, duration, now, now, isPermanent);
    // Puts the first embedding into the history as well, so that later recalculations of the
    // voiceprint from the history include it.
    speaker->addRawEmbedding(RawEmbedding(platform::makeUUID(), normalized, now));
    speakerDatabase_[id] = speaker;
    logger_.info("Created new speaker " + id + " (distance to closest: " + platform::formatDecimal(distanceToClosest) +
                 ")");
    return id;
}

std::pair<std::optional<std::string>, float> SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                                         std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold());
    ReadLock lock(lock_);
    auto [closest, distance] = closestLocked(embedding);
    // Here a distance equal to the limit still counts as a match, whereas assignSpeaker requires
    // it to be strictly below. The id is copied into the result while the lock is held.
    if (closest && distance <= limit) return {closest->id, distance};
    return {std::nullopt, std::numeric_limits<float>::infinity()};
}

std::vector<std::pair<std::string, float>> SpeakerManager::findMatchingSpeakers(const std::vector<float>& embedding,
                                                                                std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold());
    std::vector<std::pair<std::string, float>> matches;
    ReadLock lock(lock_);
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float d = SpeakerUtilities::cosineDistance(embedding, speaker->currentEmbedding);
        if (d <= limit) matches.emplace_back(id, d);
    }
    // Nearest first. The stable sort leaves records at equal distance in table order, so the
    // result is the same on each call for an unchanged table.
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return matches;
}

// The predicate runs under the shared lock and sees the live record, not a snapshot. It must not
// call back into this manager, which would lock the same mutex again on the same thread, and must
// not keep the reference after it returns.
std::vector<std::string> SpeakerManager::findSpeakers(const Predicate& predicate) const {
    std::vector<std::string> ids;
    ReadLock lock(lock_);
    for (const auto& [id, speaker] : speakerDatabase_) {
        if (predicate(*speaker)) ids.push_back(id);
    }
    return ids;
}

bool SpeakerManager::hasSpeaker(const std::string& id) const {
    ReadLock lock(lock_);
    return speakerDatabase_.count(id) > 0;
}

float SpeakerManager::cosineDistance(const std::vector<float>& a, const std::vector<float>& b) const {
    return SpeakerUtilities::cosineDistance(a, b);
}

std::size_t SpeakerManager::speakerCount() const {
    ReadLock lock(lock_);
    return speakerDatabase_.size();
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids;
    ReadLock lock(lock_);
    for (const auto& entry : speakerDatabase_) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    std::vector<std::string> ids;
    ReadLock lock(lock_);
    for (const auto& [id, speaker] : speakerDatabase_) {
        if (speaker->isPermanent) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::map<std::string, SpeakerPtr> SpeakerManager::getAllSpeakers() const {
    ReadLock lock(lock_);
    return snapshotsLocked();
}

std::vector<SpeakerPtr> SpeakerManager::getSpeakerList() const {
    std::vector<SpeakerPtr> list;
    ReadLock lock(lock_);
    for (const auto& entry : speakerDatabase_) list.push_back(snapshot(entry.second));
    return list;
}

SpeakerPtr SpeakerManager::getSpeaker(const std::string& id) const {
    ReadLock lock(lock_);
    auto it = speakerDatabase_.find(id);
    return it == speakerDatabase_.end() ? nullptr : snapshot(it->second);
}

// Copies the whole record, including voiceprint and history, so that changes on one side do not
// show on the other. Null stays null.
SpeakerPtr SpeakerManager::snapshot(const SpeakerPtr& speaker) {
    return speaker ? std::make_shared<Speaker>(*speaker) : nullptr;
}

std::map<std::string, SpeakerPtr> SpeakerManager::snapshotsLocked() const {
    std::map<std::string, SpeakerPtr> copies;
    for (const auto& [id, speaker] : speakerDatabase_) copies.emplace(id, snapshot(speaker));
    return copies;
}

// Keeps the counters ahead of ids that were not handed out here. Loading "7" while the next id is
// 3 raises the highest to 7 and the next to 8; if the next id is already 12 it stays there,
// because neither counter is ever lowered. Ids that do not parse as a number leave both alone.
void SpeakerManager::noteNumericIdLocked(const std::string& id) {
    const auto number = platform::parseDecimalInt64(id);
    if (!number) return;
    highestSpeakerId_ = std::max(highestSpeakerId_, *number);
    // n + 1 would overflow at the top of the range; the counter then stays at its maximum.
    const int64_t following = *number == std::numeric_limits<int64_t>::max() ? *number : *number + 1;
    nextSpeakerId_ = std::max(nextSpeakerId_, following);
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    upsertSpeaker(speaker.id, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings, speaker.updateCount,
                  speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

// Replaces the data of a stored record or inserts a new one. An existing record keeps its name and
// creation time, and createdAt is ignored for it; a new record takes its id as its name. Absent
// dates become the time of the call.
void SpeakerManager::upsertSpeaker(const std::string& id, const std::vector<float>& currentEmbedding, float duration,
                                   std::vector<RawEmbedding> rawEmbeddings, int64_t updateCount,
                                   std::optional<SpeakerTime> createdAt, std::optional<SpeakerTime> updatedAt,
                                   bool isPermanent) {
    WriteLock lock = lockForChange();
    const SpeakerTime now = std::chrono::system_clock::now();
    auto it = speakerDatabase_.find(id);
    if (it != speakerDatabase_.end()) {
        Speaker& existing = *it->second;
        existing.currentEmbedding = currentEmbedding;
        existing.duration = duration;
        existing.rawEmbeddings = std::move(rawEmbeddings);
        existing.updateCount = updateCount;
        existing.updatedAt = updatedAt.value_or(now);
        // Permanence can be granted here but not withdrawn: passing false leaves a permanent
        // record permanent. revokePermanence and resetPermanentFlags are the ways to clear it.
        existing.isPermanent = isPermanent || existing.isPermanent;
        logger_.info("Updated existing speaker: " + id);
        return;
    }
    auto speaker = std::make_shared<Speaker>(id, id, currentEmbedding, duration, createdAt.value_or(now),
                                             updatedAt.value_or(now), isPermanent);
    // The history is assigned directly instead of through addRawEmbedding, which would recompute
    // the voiceprint from it and displace the one passed in.
    speaker->rawEmbeddings = std::move(rawEmbeddings);
    speaker->updateCount = updateCount;
    speakerDatabase_[id] = speaker;
    noteNumericIdLocked(id);
    logger_.info("Inserted new speaker: " + id);
}

// When permanent records are kept, the counters are derived again from the survivors: if "2" and
// "5" remain, the highest becomes 5 and the next 6, so higher ids that were removed are given out
// again. With no numeric survivor the result is 0 and 1, the same as after a full reset.
void SpeakerManager::resetLocked(bool keepIfPermanent) {
    if (keepIfPermanent) {
        int64_t highest = 0;
        for (auto it = speakerDatabase_.begin(); it != speakerDatabase_.end();) {
            if (!it->second->isPermanent) {
                it = speakerDatabase_.erase(it);
                continue;
            }
            if (auto number = platform::parseDecimalInt64(it->first)) highest = std::max(highest, *number);
            ++it;
        }
        highestSpeakerId_ = highest;
        nextSpeakerId_ = highest == std::numeric_limits<int64_t>::max() ? highest : highest + 1;
    } else {
        speakerDatabase_.clear();
        nextSpeakerId_ = 1;
        highestSpeakerId_ = 0;
    }
    logger_.info("Speaker database reset");
}

void SpeakerManager::reset(bool keepIfPermanent) {
    WriteLock lock = lockForChange();
    resetLocked(keepIfPermanent);
}

void SpeakerManager::resetPermanentFlags() {
    WriteLock lock = lockForChange();
    for (auto& entry : speakerDatabase_) entry.second->isPermanent = false;
}

// MARK: Reassignment and statistics

bool SpeakerManager::reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to) {
    WriteLock lock = lockForChange();
    auto source = speakerDatabase_.find(from);
    auto destination = speakerDatabase_.find(to);
    if (source == speakerDatabase_.end() || destination == speakerDatabase_.end()) {
        logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    auto& history = source->second->rawEmbeddings;
    auto entry = std::find_if(history.begin(), history.end(),
                              [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (entry == history.end()) {
        logger_.warning("Segment " + segmentId + " not found in speaker " + from);
        return false;
    }
    // The entry is taken out as a copy before the erase, which invalidates the iterator. This also
    // holds when both ids name the same speaker; the entry then moves to the end of that history.
    RawEmbedding moved = *entry;
    history.erase(entry);
    destination->second->rawEmbeddings.push_back(std::move(moved));
    logger_.info("✅ Reassigned segment " + segmentId + " from " + from + " to " + to);
    return true;
}

// Yields the ids, not the name fields. It takes no lock of its own because speakerIds does so.
std::vector<std::string> SpeakerManager::getCurrentSpeakerNames() const {
    return speakerIds();
}

GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
    ReadLock lock(lock_);
    // Leaves early with all zeros, as the average below divides by the number of speakers.
    if (speakerDatabase_.empty()) return {};
    GlobalSpeakerStats stats;
    stats.totalSpeakers = static_cast<int64_t>(speakerDatabase_.size());
    int64_t updates = 0;
    for (const auto& [id, speaker] : speakerDatabase_) {
        stats.totalDuration += speaker->duration;
        updates += speaker->updateCount;
        if (!speaker->rawEmbeddings.empty()) stats.speakersWithHistory += 1;
    }
    // Average updates per speaker, where ten or more count as full confidence. Three speakers with
    // 12 updates in all give 12 / 3 / 10 = 0.4; with 36 updates the value is 1.2, which is
    // returned as 1.0 but logged uncapped.
    const float raw = static_cast<float>(updates) / static_cast<float>(stats.totalSpeakers) / 10.0f;
    stats.averageConfidence = std::min(raw, 1.0f);
    logger_.info("Global stats - Speakers: " + std::to_string(stats.totalSpeakers) + ", Duration: " +
                 platform::formatFixed(stats.totalDuration, 1) + "s, Avg confidence: " + platform::formatFixed(raw, 2) +
                 ", With history: " + std::to_string(stats.speakersWithHistory));
    return stats;
}

}  // namespace brenvo
