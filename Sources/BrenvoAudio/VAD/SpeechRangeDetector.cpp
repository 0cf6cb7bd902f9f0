/*
 * Walks the chunk probabilities with a small state machine, where chunk i stands for the samples
 * from i * 4096 on, then widens and clips the ranges it found. The state, shared with the lambdas
 * by reference, is the running speech, the silence that may end it and the earlier silences that
 * may host a split. Padding waits until the loop is over because it needs both neighbours of a
 * gap.
 */
#include "BrenvoAudio/VAD/SpeechRangeDetector.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

namespace brenvo {
namespace {

// Drops any fraction of a sample: 0.25 s gives 4000. The range check must precede the cast, since
// casting NaN or too large a double to int64_t is undefined.
int64_t samplesOf(double seconds, const char* field) {
    const double samples = seconds * static_cast<double>(SpeechRangeDetector::sampleRate);
    // Kept far inside the 64-bit range (2^60 samples is millions of years), so that the sums and
    // differences of positions and paddings below can never overflow.
    constexpr double limit = 1152921504606846976.0;  // 2^60
    if (!std::isfinite(samples) || samples >= limit || samples <= -limit) {
        throw std::invalid_argument(std::string("VadSegmentationConfig.") + field +
                                    " gives a sample count outside the supported range");
    }
    return static_cast<int64_t>(samples);
}

}  // namespace

std::vector<SpeechRangeDetector::Range> SpeechRangeDetector::detect(const std::vector<float>& probabilities,
                                                                    int64_t audioLength, float threshold,
                                                                    const VadSegmentationConfig& config) {
    std::vector<Range> speeches;
    if (probabilities.empty()) return speeches;

    const int64_t minSpeech = samplesOf(config.minSpeechDuration, "minSpeechDuration");
    const int64_t minSilence = samplesOf(config.minSilenceDuration, "minSilenceDuration");
    const int64_t pad = samplesOf(config.speechPadding, "speechPadding");
    const int64_t minSilenceAtMax = samplesOf(config.minSilenceAtMaxSpeech, "minSilenceAtMaxSpeech");
    std::optional<int64_t> maxSpeech;
    // The limit leaves room for one chunk and the padding on both sides: 14 s with 0.1 s of
    // padding gives 224000 - 4096 - 3200 = 216704.
    if (!std::isinf(config.maxSpeechDuration)) {
        maxSpeech =
            std::max<int64_t>(0, samplesOf(config.maxSpeechDuration, "maxSpeechDuration") - chunkSize - 2 * pad);
    }
    const float onset = threshold;
    const float offset = config.effectiveNegativeThreshold(onset);

    bool triggered = false;
    int64_t speechStart = 0;
    bool hasPending = false;
    int64_t pendingStart = 0;
    float silenceMinimum = 0;
    std::vector<CandidateSilence> candidates;

    auto endSpeechAt = [&](int64_t end) {
        if (speechStart < end && end - speechStart >= minSpeech)
            speeches.emplace_back(speechStart, std::min(end, audioLength));
    };
    // Step 5: a chunk below the offset threshold inside speech.
    auto silence = [&](int64_t cur, float p) {
        if (!hasPending) {
            hasPending = true;
            pendingStart = cur;
            silenceMinimum = p;
        } else {
            silenceMinimum = std::min(silenceMinimum, p);
        }
        // Measured between chunk starts. With minSilence 12000 and a silence from 40960, the chunk
        // at 53248 is the first to reach it (12288), and the speech ends back at 40960.
        if (cur - pendingStart >= minSilence) {
            endSpeechAt(pendingStart);
            candidates.clear();
            triggered = false;
            hasPending = false;
        }
    };

    for (size_t i = 0; i < probabilities.size(); ++i) {
        const int64_t cur = static_cast<int64_t>(i) * chunkSize;
        const float p = probabilities[i];
        if (p >= onset) {
            // Runs before the length check below, so a silence that ends at this very chunk can
            // already be chosen as the split point.
            if (hasPending) {
                const int64_t length = cur - pendingStart;
                if (length > minSilenceAtMax) candidates.push_back({pendingStart, length, silenceMinimum});
            }
            if (!triggered) {
                triggered = true;
                speechStart = cur;
                hasPending = false;
                continue;
            }
            hasPending = false;
            silenceMinimum = 0;
        } else if (!triggered) {
            continue;
        }

        // With a limit of 216704, speech from 0 is split at cur 217088. If the silence of 8192
        // samples at 102400 is chosen, the range ends there and speech goes on from 110592.
        if (maxSpeech && cur - speechStart > *maxSpeech) {
            const CandidateSilence* chosen = nullptr;
            for (const auto& c : candidates) {
                if (c.minProbability <= config.silenceThresholdForSplit && (!chosen || c.duration > chosen->duration)) {
                    chosen = &c;
                }
            }
            if (!chosen && !candidates.empty()) {
                if (config.useMaxPossibleSilenceAtMaxSpeech) {
                    for (const auto& c : candidates) {
                        if (!chosen || c.duration > chosen->duration) chosen = &c;
                    }
                } else {
                    chosen = &candidates.back();
                }
            }
            // A copy, because chosen points into candidates, which is cleared before the values
            // are read again.
            const std::optional<CandidateSilence> candidate =
                chosen ? std::optional<CandidateSilence>(*chosen) : std::nullopt;
            endSpeechAt(candidate ? candidate->start : cur);
            candidates.clear();
            if (candidate && candidate->start + candidate->duration < cur) {
                speechStart = candidate->start + candidate->duration;
                triggered = true;
                hasPending = false;
                if (p < offset) silence(cur, p);
            } else {
                triggered = false;
                hasPending = false;
            }
            continue;
        }

        // Between the two thresholds a pending silence keeps running but its minimum is left
        // alone; a NaN probability lands here too.
        if (!(p < offset)) continue;
        silence(cur, p);
    }

    // Closes speech still running at the end; a pending silence too short to end it stays inside
    // the range.
    if (triggered && speechStart < audioLength && audioLength - speechStart >= minSpeech) {
        speeches.emplace_back(speechStart, audioLength);
    }

    const size_t n = speeches.size();
    for (size_t i = 0; i < n; ++i) {
        auto& range = speeches[i];
        if (i == 0) range.first = std::max<int64_t>(0, range.first - pad);
        if (i + 1 < n) {
            auto& nextRange = speeches[i + 1];
            const int64_t gap = nextRange.first - range.second;
            // Neighbours too close for full padding split the gap: with pad 1600 and a gap of 3000
            // each side takes 1500, so they meet without overlapping.
            if (gap < 2 * pad) {
                range.second = std::min(range.second + gap / 2, audioLength);
                nextRange.first = std::max<int64_t>(0, nextRange.first - gap / 2);
            } else {
                range.second = std::min(range.second + pad, audioLength);
                nextRange.first = std::max<int64_t>(0, nextRange.first - pad);
            }
        } else {
            range.second = std::min(range.second + pad, audioLength);
        }
    }

    std::vector<Range> result;
    result.reserve(n);
    for (auto [start, end] : speeches) {
        // A range that starts at or past the end of the audio collapses to nothing here and is
        // dropped.
        start = std::max<int64_t>(0, std::min(start, audioLength));
        end = std::max(start, std::min(end, audioLength));
        if (end > start) result.emplace_back(start, end);
    }
    return result;
}

}  // namespace brenvo
