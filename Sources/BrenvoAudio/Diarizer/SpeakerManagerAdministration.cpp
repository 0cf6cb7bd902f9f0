// Table administration of SpeakerManager: known speakers, permanence, merging and removal.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "BrenvoAudio/Diarizer/SpeakerManager.h"
#include "BrenvoAudio/Diarizer/SpeakerUtilities.h"

namespace brenvo {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

namespace {

// Recognises a record by its bookkeeping and history, so that a snapshot, which is a different
// object, still counts as the same. Name, voiceprint and permanence are not compared: a copy that
// was only renamed is still the same record.
bool isSameRecord(const Speaker& a, const Speaker& b) {
    return &a == &b || (a.id == b.id && a.updatedAt == b.updatedAt && a.updateCount == b.updateCount &&
                        a.duration == b.duration && a.rawEmbeddings == b.rawEmbeddings);
}

}  // namespace

// Loads copies of the given records and settles id clashes by mode. Null entries and voiceprints
// of the wrong length are passed over. A clash can also come from the list itself, since a second
// entry with the same id meets the first one already in the table.
void SpeakerManager::initializeKnownSpeakers(const std::vector<SpeakerPtr>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    // The braces matter: the first lock must be released before the next one is taken, because the
    // mutex is not recursive and the thread would otherwise block on itself. resetLocked is used
    // instead of reset for the same reason.
    if (mode == SpeakerInitializationMode::reset) {
        WriteLock lock = lockForChange();
        resetLocked(preserveIfPermanent);
    }
    WriteLock lock = lockForChange();
    for (const auto& speaker : speakers) {
        if (!speaker) continue;
        const std::string& id = speaker->id;
        if (speaker->currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + id +
                            " - invalid embedding size: " + std::to_string(speaker->currentEmbedding.size()));
            continue;
        }
        auto it = speakerDatabase_.find(id);
        if (it == speakerDatabase_.end()) {
            speakerDatabase_[id] = snapshot(speaker);
        } else {
            const SpeakerPtr& old = it->second;
            // Only the stored record's flag counts, not the incoming one's. With
            // preserveIfPermanent false, permanent records are overwritten or merged like others.
            const bool protectedRecord = old->isPermanent && preserveIfPermanent;
            switch (mode) {
                case SpeakerInitializationMode::overwrite:
                // A reset can still meet a stored id, either a permanent record that survived or a
                // repeated entry in the list, and then follows the overwrite rules.
                case SpeakerInitializationMode::reset:
                    if (protectedRecord) {
                        logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
                        continue;
                    }
                    logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
                    it->second = snapshot(speaker);
                    break;
                case SpeakerInitializationMode::merge:
                    if (protectedRecord) {
                        logger_.warning("Failed to merge Speaker " + id + " into Speaker " + old->id +
                                        " because the existing speaker is permanent. Skipping");
                        continue;
                    }
                    logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
                    // A snapshot of this very record handed back adds nothing new: merging it
                    // would count its history and duration twice.
                    if (!isSameRecord(*old, *speaker)) old->mergeWith(*speaker, speaker->name);
                    break;
                case SpeakerInitializationMode::skip:
                    logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
                    continue;
            }
        }
        // Reached only when the record was inserted, overwritten or merged; each continue in the
        // switch jumps to the next list entry. Loading "4" and "9" into an empty table leaves the
        // next id at 10.
        noteNumericIdLocked(id);
        logger_.info("Initialized known speaker: " + id + " with " + std::to_string(speaker->rawEmbeddings.size()) +
                     " raw embeddings");
    }
    logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    WriteLock lock = lockForChange();
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    // Sets the flag on the stored record. Snapshots handed out earlier keep their old value.
    it->second->isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
    WriteLock lock = lockForChange();
    auto it = speakerDatabase_.find(id);
    if (it == speakerDatabase_.end()) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + id + ".");
    it->second->isPermanent = false;
}

// Folds the source record into the destination and removes the source. Unknown ids end the call
// without a change or a log message.
void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  std::optional<std::string> mergedName, bool stopIfPermanent) {
    // Without this check a record would be merged with itself and then erased.
    if (source == destination) return;
    WriteLock lock = lockForChange();
    auto from = speakerDatabase_.find(source);
    auto into = speakerDatabase_.find(destination);
    if (from == speakerDatabase_.end() || into == speakerDatabase_.end()) return;
    // Only the source is checked, because it is the one that disappears; a permanent destination
    // may still take in others.
    if (stopIfPermanent && from->second->isPermanent) return;
    into->second->mergeWith(*from->second, mergedName);
    // Erased last, since the merge reads from this record. Erasing from a std::map leaves the
    // destination's iterator valid.
    speakerDatabase_.erase(from);
}

// Compares each pair of speakers once and proposes merges without carrying them out. Pairs may
// overlap: three similar, non-permanent speakers "1", "2" and "3" give 2 into 1, 3 into 1 and 3
// into 2. Once the first is applied, the last names an id that is gone, which mergeSpeaker
// ignores.
std::vector<MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                              bool excludeIfBothPermanent) const {
    const float limit = threshold.value_or(speakerThreshold());
    std::vector<MergeablePair> pairs;
    ReadLock lock(lock_);
    std::vector<std::string> ids;
    for (const auto& entry : speakerDatabase_) ids.push_back(entry.first);
    const std::size_t n = ids.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto first = speakerDatabase_.find(ids[i]);
        if (first == speakerDatabase_.end()) {
            logger_.error("ID " + ids[i] + " not found in speakerDatabase");
            continue;
        }
        for (std::size_t j = i + 1; j < n; ++j) {
            auto second = speakerDatabase_.find(ids[j]);
            if (second == speakerDatabase_.end()) {
                logger_.error("ID " + ids[j] + " not found in speakerDatabase");
                continue;
            }
            if (excludeIfBothPermanent && first->second->isPermanent && second->second->isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + ids[i] + " and " + ids[j] + " as both are permanent");
                continue;
            }
            const float d =
                SpeakerUtilities::cosineDistance(first->second->currentEmbedding, second->second->currentEmbedding);
            if (d < limit) {
                // Chooses the direction so that a permanent record is the destination. For "1" and
                // "2", a permanent "2" gives 1 into 2; otherwise 2 goes into 1. When both are
                // permanent and not excluded, the source is permanent too, and mergeSpeaker acts
                // on it only with stopIfPermanent false.
                if (second->second->isPermanent) {
                    pairs.push_back({ids[i], ids[j]});
                } else {
                    pairs.push_back({ids[j], ids[i]});
                }
            }
        }
    }
    return pairs;
}

// The id counters stay as they are, so removing a speaker does not by itself free its id for a new
// one.
void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    WriteLock lock = lockForChange();
    auto it = speakerDatabase_.find(id);
    if (keepIfPermanent && it != speakerDatabase_.end() && it->second->isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (it == speakerDatabase_.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    speakerDatabase_.erase(it);
    logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactiveSince(SpeakerTime date, bool keepIfPermanent) {
    WriteLock lock = lockForChange();
    for (auto it = speakerDatabase_.begin(); it != speakerDatabase_.end();) {
        const Speaker& speaker = *it->second;
        // The comparison is strict: a record last updated exactly at the given date stays.
        if (speaker.updatedAt < date && !(keepIfPermanent && speaker.isPermanent)) {
            logger_.info("Removing speaker " + it->first + " due to inactivity");
            // erase returns the next position, so the loop must not advance again. The message
            // comes first because it reads the key that is about to be destroyed.
            it = speakerDatabase_.erase(it);
        } else {
            ++it;
        }
    }
}

// Turns an age into a cut-off date: 3600 removes records last updated more than an hour ago. No
// lock is held here, as removeSpeakersInactiveSince takes it.
void SpeakerManager::removeSpeakersInactiveFor(double seconds, bool keepIfPermanent) {
    // std::clamp would let NaN through, and converting NaN to the clock's integer ticks is
    // undefined.
    if (std::isnan(seconds)) {
        logger_.error("Cannot remove inactive speakers: the inactivity age is not a number");
        return;
    }
    // The cut-off is worked out in seconds and clamped to what a time point can hold: an age
    // beyond that (or infinite) reaches before every record, a negative one past every record.
    using Seconds = std::chrono::duration<double>;
    // The largest tick count may round up when turned into a double, and converting it back could
    // then overflow. The factor keeps the limit a little inside the range on both sides.
    const double limit = std::chrono::duration_cast<Seconds>(SpeakerTime::duration::max()).count() * 0.999;
    const double now = std::chrono::duration_cast<Seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double cutoff = std::clamp(now - seconds, -limit, limit);
    const SpeakerTime since(std::chrono::duration_cast<SpeakerTime::duration>(Seconds(cutoff)));
    removeSpeakersInactiveSince(since, keepIfPermanent);
}

// The predicate runs under the exclusive lock, so it must not call any locking method of this
// manager. It is asked about permanent records too, even when they are going to be kept.
void SpeakerManager::removeSpeakers(const Predicate& predicate, bool keepIfPermanent) {
    WriteLock lock = lockForChange();
    for (auto it = speakerDatabase_.begin(); it != speakerDatabase_.end();) {
        const Speaker& speaker = *it->second;
        if (predicate(speaker) && !(keepIfPermanent && speaker.isPermanent)) {
            logger_.info("Removing speaker " + it->first + " based on predicate");
            it = speakerDatabase_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace brenvo
