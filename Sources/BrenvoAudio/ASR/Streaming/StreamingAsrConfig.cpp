/*
 * Sets the default window durations, converts them to sample counts at 16 kHz and rejects unusable
 * ones. The count methods do not throw but return −1 for a duration that cannot be converted, so
 * validate should pass before the counts are used.
 */
#include "BrenvoAudio/ASR/Streaming/StreamingAsrConfig.h"

#include "BrenvoAudio/ASR/Streaming/StreamingAsrError.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace brenvo {
namespace {

constexpr double asrSampleRate = 16000;

// Drops a fraction of a sample. The range test comes before the cast because converting NaN,
// infinity or an oversized double to an integer is undefined.
std::int64_t samplesOf(double seconds) {
    const double samples = std::trunc(seconds * asrSampleRate);
    if (!std::isfinite(samples) || samples >= 9.2e18 || samples <= -9.2e18) return -1;
    return static_cast<std::int64_t>(samples);
}

void checkDuration(const char* field, double seconds, std::int64_t minimumSamples) {
    const double samples = std::trunc(seconds * asrSampleRate);
    if (!std::isfinite(samples) || samples >= 9.2e18 || samples <= -9.2e18)
        throw StreamingAsrError::invalidConfiguration(std::string(field) + " must be a finite number of seconds");
    // Compares whole samples, not seconds: 0.00005 s is 0.8 of a sample, truncates to 0 and fails
    // a minimum of 1.
    if (static_cast<std::int64_t>(samples) < minimumSamples) {
        throw StreamingAsrError::invalidConfiguration(
            std::string(field) + (minimumSamples > 0 ? " must be at least one sample long" : " must not be negative"));
    }
}

}  // namespace

// The hypothesis step is half a chunk, at most one second: a 1.5 s chunk gives 0.75, a 10 s chunk
// gives 1.
StreamingAsrConfig::StreamingAsrConfig(double confirmationThreshold, double chunkDuration)
    : chunkSeconds(chunkDuration),
      hypothesisChunkSeconds(std::min(chunkDuration * 0.5, 1.0)),
      leftContextSeconds(10),
      rightContextSeconds(2),
      minContextForConfirmation(10),
      confirmationThreshold(confirmationThreshold) {}

std::int64_t StreamingAsrConfig::chunkSamples() const {
    return samplesOf(chunkSeconds);
}
std::int64_t StreamingAsrConfig::leftContextSamples() const {
    return samplesOf(leftContextSeconds);
}
std::int64_t StreamingAsrConfig::rightContextSamples() const {
    return samplesOf(rightContextSeconds);
}

void StreamingAsrConfig::validate() const {
    // These checks come first so the counts compared below are real ones, not −1. With each at
    // most 2^52, all three add up to about 1.4e16, far below 9.2e18.
    checkDuration("chunkSeconds", chunkSeconds, 1);
    checkDuration("leftContextSeconds", leftContextSeconds, 0);
    checkDuration("rightContextSeconds", rightContextSeconds, 0);
    // Window ends are sums of these: keep them far from the 64-bit limit.
    if (chunkSamples() > (std::int64_t{1} << 52) || leftContextSamples() > (std::int64_t{1} << 52) ||
        rightContextSamples() > (std::int64_t{1} << 52))
        throw StreamingAsrError::invalidConfiguration("window durations are too long");
}

}  // namespace brenvo
