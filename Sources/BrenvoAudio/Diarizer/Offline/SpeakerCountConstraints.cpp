/*
 * Settles the allowed range of speaker counts from optional requests and the number of embeddings,
 * and logs the outcome.
 */
#include "BrenvoAudio/Diarizer/Offline/SpeakerCountConstraints.h"

#include <algorithm>
#include <string>

#include "BrenvoAudio/Shared/AppLogger.h"

namespace brenvo {

namespace {
const AppLogger& speakerCountConstraintsLogger() {
    static const AppLogger instance("SpeakerCountConstraints");
    return instance;
}
}  // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(int64_t numEmbeddings, std::optional<int64_t> numSpeakers,
                                                         std::optional<int64_t> minSpeakers,
                                                         std::optional<int64_t> maxSpeakers) {
    const int64_t n = numEmbeddings;
    // An exact count overrides both limits. Capping at n and then raising to 1 keeps the range
    // within 1 to n, and with no embeddings both ends become 1.
    int64_t upper = numSpeakers ? *numSpeakers : maxSpeakers ? *maxSpeakers : n;
    upper = std::max<int64_t>(1, std::min(upper, n));
    int64_t lower = numSpeakers ? *numSpeakers : minSpeakers ? *minSpeakers : 1;
    lower = std::max<int64_t>(1, std::min(lower, n));
    // The maximum wins a conflict: with 10 embeddings, a minimum of 5 and a maximum of 3 end as 3
    // and 3.
    if (upper < lower) {
        speakerCountConstraintsLogger().warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" +
                                                std::to_string(upper) + "); clamping minSpeakers to " +
                                                std::to_string(upper));
        lower = upper;
    }
    SpeakerCountConstraints result;
    // A range of one value is reported as an exact count, even if only limits were given.
    if (lower == upper) result.numSpeakers = lower;
    result.minSpeakers = lower;
    result.maxSpeakers = upper;
    speakerCountConstraintsLogger().debug(
        "Resolved constraints: numSpeakers=" +
        (result.numSpeakers ? std::to_string(*result.numSpeakers) : std::string("nil")) +
        ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
    return result;
}

}  // namespace brenvo
