/*
 * Turns one chunk's probability into the next stream state and possibly a speech boundary. Speech
 * starts at the onset threshold and ends only after probabilities below the offset have spanned
 * the minimum silence. Values between the two thresholds change neither the trigger nor a pending
 * silence.
 */
#include "BrenvoAudio/VAD/VadStreamHysteresis.h"

#include <algorithm>
#include <cmath>

namespace brenvo {

// With a resolution of 1, sample 12288 is 0.768 s and becomes 0.8.
double VadStreamHysteresis::secondsAt(int64_t sampleIndex, int timeResolution) {
    const double scale = std::pow(10.0, timeResolution);
    return std::round(static_cast<double>(sampleIndex) / static_cast<double>(sampleRate) * scale) / scale;
}

VadStreamResult VadStreamHysteresis::advance(const VadStreamState& state, float p, int64_t chunkLength,
                                             const VadSegmentationConfig& config, float defaultThreshold,
                                             bool returnSeconds, int timeResolution) {
    VadStreamResult result{state, std::nullopt, p};
    VadStreamState& next = result.state;
    const int64_t end = state.processedSamples + chunkLength;
    next.processedSamples = end;

    const VadThresholdPair pair = config.thresholds(defaultThreshold);
    const auto pad = static_cast<int64_t>(config.speechPadding * static_cast<double>(sampleRate));
    const auto minSilence = static_cast<int64_t>(config.minSilenceDuration * static_cast<double>(sampleRate));

    auto emit = [&](VadStreamEvent::Kind kind, int64_t position) {
        // Padding can reach before the stream: a first chunk of 4096 with 1600 of padding gives
        // −1600, reported as 0.
        VadStreamEvent event{kind, std::max<int64_t>(0, position), std::nullopt};
        if (returnSeconds) event.time = secondsAt(event.sampleIndex, timeResolution);
        result.event = event;
    };

    if (p >= pair.onset) {
        if (!next.triggered) emit(VadStreamEvent::Kind::speechStart, end - pad - chunkLength);
        // Renewed speech cancels a pending silence, so short pauses emit nothing.
        next.tempEndSample.reset();
        next.triggered = true;
    } else if (p < pair.onset && p < pair.offset && next.triggered) {
        // The mark is the end of the first quiet chunk, so that chunk adds no silence. With
        // 4096-sample chunks and a minimum of 12000, the third chunk after it reaches 12288 and
        // may end speech.
        if (!next.tempEndSample) next.tempEndSample = end;
        if (end - *next.tempEndSample >= minSilence) {
            emit(VadStreamEvent::Kind::speechEnd, *next.tempEndSample + pad - chunkLength);
            next.tempEndSample.reset();
            next.triggered = false;
        }
    }
    return result;
}

}  // namespace brenvo
