// Offline speech segmentation of VadManager.
#include <algorithm>

#include "BrenvoAudio/VAD/SpeechRangeDetector.h"
#include "BrenvoAudio/VAD/VadManager.h"

namespace brenvo {

// Runs the model over the samples first, then lets the other overload decide. The true sample
// count goes along because the last chunk may be padded, and segments must not reach past the real
// audio.
std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
    const std::vector<VadResult> results = processAudioSamples(samples);
    return segmentSpeech(results, static_cast<int64_t>(samples.size()), config);
}

// Works on stored probabilities without touching the model, so one set of results can be segmented
// again with other settings. No results or no samples give no segments.
std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
    std::vector<VadSegment> segments;
    if (results.empty() || totalSamples < 1) return segments;
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto& result : results) probabilities.push_back(result.probability);
    // An explicit negativeThreshold in the config sets this onset, and defaultThreshold then has
    // no effect.
    const float threshold = config.thresholds(config_.defaultThreshold).onset;
    for (auto [start, end] : SpeechRangeDetector::detect(probabilities, totalSamples, threshold, config)) {
        start = std::clamp<int64_t>(start, 0, totalSamples);
        end = std::clamp<int64_t>(end, 0, totalSamples);
        // Sample positions become seconds here: 4096 / 16000 gives 0.256.
        segments.push_back({static_cast<double>(start) / sampleRate, static_cast<double>(end) / sampleRate});
    }
    return segments;
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    const std::vector<VadResult> results = processAudioSamples(samples);
    const auto count = static_cast<int64_t>(samples.size());
    std::vector<std::vector<float>> audio;
    for (const VadSegment& segment : segmentSpeech(results, count, config)) {
        const int64_t first = std::clamp<int64_t>(segment.startSample(sampleRate), 0, count);
        const int64_t last = std::clamp<int64_t>(segment.endSample(sampleRate), 0, count);
        // An empty range still adds an entry, so the i-th audio piece always belongs to the i-th
        // segment.
        if (last <= first) {
            audio.emplace_back();
            continue;
        }
        audio.emplace_back(samples.begin() + first, samples.begin() + last);
    }
    return audio;
}

}  // namespace brenvo
