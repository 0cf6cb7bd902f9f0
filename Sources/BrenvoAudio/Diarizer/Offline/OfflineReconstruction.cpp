/*
 * Turns per-window speaker weights and cluster assignments into timed segments in a single pass
 * over shared grids. Each window's frames are first summed into arrays indexed by global frame and
 * cluster; those sums then give a speaker count per frame and the ranking that fills it. A
 * left-to-right sweep opens, extends and closes one run per cluster, and the resulting segments go
 * through merging before the length and overlap filters. The speaker database is computed
 * separately, from finished segments.
 */
#include "BrenvoAudio/Diarizer/Offline/OfflineReconstruction.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace brenvo {

namespace {

// One cluster's run while it is still open. It is created with a frame count of 1, so the average
// score taken when the run closes does not divide by zero.
struct Accumulator {
    double start = 0;
    double end = 0;
    double scoreSum = 0;
    int64_t frameCount = 0;
};

float clampUnit(double value) {
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

// Stable, so segments with equal start times keep the order they were produced in and results
// repeat from run to run.
void sortByStart(std::vector<TimedSpeakerSegment>& segments) {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.startTimeSeconds() < b.startTimeSeconds(); });
}

// A frame index from a double, saturated to [0, last]; NaN gives 0.
int64_t frameIndex(double value, int64_t last) {
    // Written as a negation so that NaN takes this exit too. Both bounds are tested before the
    // cast because converting NaN or an out-of-range double to an integer is undefined.
    if (!(value > 0)) return 0;
    if (value >= static_cast<double>(last)) return last;
    return static_cast<int64_t>(value);
}

// Global frames are allocated per frame of the recording; a grid beyond this (a recording of
// centuries at the smallest frame) is cut rather than exhausting memory.
constexpr double maxGlobalFrames = 1e9;

}  // namespace

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config)
    : config_(std::move(config)), logger_("OfflineReconstruction") {}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids) const {
    const double c = segmentation.frameDuration;
    const int64_t F = segmentation.numFrames;
    // The frame duration is a divisor below; the negated test turns away NaN as well as zero and
    // negative values.
    if (segmentation.numChunks <= 0 || F <= 0 || !(c > 0)) return {};
    const auto K = static_cast<int64_t>(centroids.size());
    // At least one column is kept even without centroids, so the grids and the ranking below have
    // something to index.
    const int64_t Kp = std::max<int64_t>(1, K);
    const size_t windows = std::min(static_cast<size_t>(segmentation.numChunks), segmentation.speakerWeights.size());

    std::vector<double> offsets(static_cast<size_t>(segmentation.numChunks));
    // A window without a recorded offset is placed as if windows followed each other back to back:
    // window 3 starts at three window durations.
    for (size_t i = 0; i < offsets.size(); ++i)
        offsets[i] = i < segmentation.chunkOffsets.size()
                         ? segmentation.chunkOffsets[i]
                         : config_.segmentation.windowDurationSeconds * static_cast<double>(i);
    // The grid reaches the end of the latest window, rounded up. With 0.5 s frames, 10 frames per
    // window and a last offset of 7.2 s, the end is 12.2 s, which needs 25 frames.
    double end = 0;
    for (double offset : offsets) end = std::max(end, offset + c * static_cast<double>(F));
    const double frames = std::ceil(end / c);
    const int64_t T = std::max<int64_t>(1, static_cast<int64_t>(std::clamp(frames, 1.0, maxGlobalFrames)));

    // Both per-cluster grids are flat, one row of Kp values per global frame, so cluster k at
    // frame f sits at f * Kp + k.
    std::vector<double> activationSum(static_cast<size_t>(T * Kp), 0.0);
    std::vector<int64_t> activeCount(static_cast<size_t>(T * Kp), 0);
    std::vector<double> countSum(static_cast<size_t>(T), 0.0);
    std::vector<int64_t> windowCount(static_cast<size_t>(T), 0);
    std::vector<double> a(static_cast<size_t>(Kp));

    for (size_t i = 0; i < windows; ++i) {
        const auto& weights = segmentation.speakerWeights[i];
        if (weights.empty()) continue;
        static const std::vector<int64_t> none;
        const auto& clusters = i < hardClusters.size() ? hardClusters[i] : none;
        for (size_t j = 0; j < weights.size(); ++j) {
            // Windows need not start on a grid line, so each local frame goes to the nearest
            // global one. With 0.5 s frames, frame 3 of a window at 7.2 s lies at 8.7 s, position
            // 17.4, and lands in global frame 17.
            const double position = std::round((offsets[i] + c * static_cast<double>(j)) / c);
            const int64_t g = frameIndex(position, T - 1);
            std::fill(a.begin(), a.end(), 0.0);
            const auto& frame = weights[j];
            double total = 0;
            for (size_t s = 0; s < frame.size(); ++s) {
                // Added before the assignment checks, so local speakers without a cluster still
                // raise the speaker count.
                total += frame[s];
                if (s >= clusters.size()) continue;
                const int64_t k = clusters[s];
                if (k < 0 || k >= Kp) continue;
                // Two local speakers of one window that share a cluster contribute their maximum,
                // not their sum: 0.4 and 0.9 count as 0.9.
                a[static_cast<size_t>(k)] = std::max(a[static_cast<size_t>(k)], static_cast<double>(frame[s]));
            }
            countSum[static_cast<size_t>(g)] += total;
            // Silent frames are counted here too and pull the average speaker count down, whereas
            // activeCount grows only where the cluster has a positive weight.
            windowCount[static_cast<size_t>(g)] += 1;
            for (int64_t k = 0; k < Kp; ++k) {
                if (a[static_cast<size_t>(k)] > 0) {
                    activationSum[static_cast<size_t>(g * Kp + k)] += a[static_cast<size_t>(k)];
                    activeCount[static_cast<size_t>(g * Kp + k)] += 1;
                }
            }
        }
    }

    // Averages over the windows in which the cluster was active. Weights of 0.8, 0.6 and 0 from
    // three windows give 0.7, so a silent window does not lower the score.
    auto mean = [&](int64_t f, int64_t k) {
        const auto index = static_cast<size_t>(f * Kp + k);
        return activeCount[index] > 0 ? activationSum[index] / static_cast<double>(activeCount[index]) : 0.0;
    };

    const int64_t cap = std::max<int64_t>(0, std::min(segmentation.numSpeakers, Kp));
    std::vector<int64_t> speakerCount(static_cast<size_t>(T), 0);
    std::map<int64_t, int64_t> histogram;
    for (int64_t f = 0; f < T; ++f) {
        // Frames that no window reached keep a count of zero, which closes any open run there, and
        // they stay out of the histogram.
        if (windowCount[static_cast<size_t>(f)] <= 0) continue;
        // Weight totals of 2, 1 and 1 from three windows average 1.33, so one speaker is picked
        // for the frame.
        const double average =
            countSum[static_cast<size_t>(f)] / static_cast<double>(windowCount[static_cast<size_t>(f)]);
        const double rounded = std::nearbyint(average);  // ties to even in the default rounding mode
        const auto n =
            static_cast<int64_t>(std::clamp(std::isnan(rounded) ? 0.0 : rounded, 0.0, static_cast<double>(cap)));
        speakerCount[static_cast<size_t>(f)] = n;
        ++histogram[n];
    }
    if (!histogram.empty()) {
        std::string text;
        for (const auto& [n, count] : histogram) {
            if (!text.empty()) text += ", ";
            text += std::to_string(n);
            text += ':';
            text += std::to_string(count);
        }
        logger_.debug("Speaker-count histogram " + text);
    }

    auto makeSegment = [&](int64_t k, const Accumulator& run, double segmentEnd) {
        std::vector<float> embedding;
        // With no centroids the only cluster index is 0, which fails this test; the segment is
        // then labelled S1 and carries an empty embedding.
        if (k >= 0 && k < K) {
            embedding.assign(centroids[static_cast<size_t>(k)].begin(), centroids[static_cast<size_t>(k)].end());
        } else if (!centroids.empty()) {
            embedding.assign(centroids.front().size(), 0.0f);
        }
        std::string speakerId = "S";
        speakerId += std::to_string(k + 1);
        return TimedSpeakerSegment(std::move(speakerId), std::move(embedding), static_cast<float>(run.start),
                                   static_cast<float>(segmentEnd),
                                   clampUnit(run.scoreSum / static_cast<double>(run.frameCount)));
    };

    std::vector<TimedSpeakerSegment> segments;
    std::map<int64_t, Accumulator> open;  // ascending cluster index closes ties in a fixed order
    std::vector<int64_t> order(static_cast<size_t>(Kp));
    std::vector<char> selected(static_cast<size_t>(Kp));
    for (int64_t f = 0; f < T; ++f) {
        const double t = static_cast<double>(f) * c;
        std::fill(selected.begin(), selected.end(), 0);
        const int64_t n = speakerCount[static_cast<size_t>(f)];
        if (n > 0) {
            std::iota(order.begin(), order.end(), 0);
            // Ranks by summed activation rather than the mean, so support from several windows
            // counts for more. The stable sort gives ties to the lower cluster index.
            std::stable_sort(order.begin(), order.end(), [&](int64_t x, int64_t y) {
                return activationSum[static_cast<size_t>(f * Kp + x)] > activationSum[static_cast<size_t>(f * Kp + y)];
            });
            // Only clusters active at this frame may fill its count: a silent cluster must not get a
            // segment because an unassigned local speaker or a shared cluster raised the count.
            int64_t taken = 0;
            for (int64_t r = 0; r < Kp && taken < n; ++r) {
                const int64_t k = order[static_cast<size_t>(r)];
                // The order is descending, so the first cluster without activation means the rest
                // have none either.
                if (!(activationSum[static_cast<size_t>(f * Kp + k)] > 0)) break;
                selected[static_cast<size_t>(k)] = 1;
                ++taken;
            }
        }
        // Runs whose cluster was not picked end at this frame's start. With 0.5 s frames, a run
        // picked in frames 4 to 6 closes at frame 7 and spans 2.0 to 3.5 s.
        for (auto it = open.begin(); it != open.end();) {
            if (selected[static_cast<size_t>(it->first)]) {
                ++it;
                continue;
            }
            if (it->second.start < t) segments.push_back(makeSegment(it->first, it->second, t));
            // Erasing invalidates the iterator, so the loop continues from the one returned.
            it = open.erase(it);
        }
        for (int64_t k = 0; k < Kp; ++k) {
            if (!selected[static_cast<size_t>(k)]) continue;
            const double v = mean(f, k);
            auto found = open.find(k);
            if (found != open.end()) {
                found->second.end = t + c;
                found->second.scoreSum += v;
                found->second.frameCount += 1;
            } else {
                open.emplace(k, Accumulator{t, t + c, v, 1});
            }
        }
    }
    // Runs still open after the last frame have no later frame to close them, so their stored end
    // is used.
    for (const auto& [k, run] : open)
        if (run.start < run.end) segments.push_back(makeSegment(k, run, run.end));

    const double gap = std::max(config_.postProcessing.minGapDurationSeconds, config_.segmentation.minDurationOff);
    // Merging comes first so that short pieces of one speaker can join up before the minimum
    // length is applied.
    return sanitize(mergeSegments(std::move(segments), gap));
}

// Joins only neighbours in start order, so a segment of another speaker starting in between keeps
// two pieces apart. Overlapping pieces have a negative gap.
std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const {
    sortByStart(segments);
    std::vector<TimedSpeakerSegment> merged;
    if (segments.empty()) return merged;
    TimedSpeakerSegment current = segments.front();
    for (size_t i = 1; i < segments.size(); ++i) {
        const auto& next = segments[i];
        const double gap = static_cast<double>(next.startTimeSeconds()) - static_cast<double>(current.endTimeSeconds());
        if (next.speakerId() == current.speakerId() && gap <= gapThreshold) {
            const double d1 = static_cast<double>(current.endTimeSeconds()) - current.startTimeSeconds();
            const double d2 = static_cast<double>(next.endTimeSeconds()) - next.startTimeSeconds();
            const double q1 = current.qualityScore(), q2 = next.qualityScore();
            // Quality is weighted by duration: 3 s at 0.9 and 1 s at 0.5 give 0.8. Two zero-length
            // pieces fall back to the plain average.
            const double quality = d1 + d2 > 0 ? (d1 * q1 + d2 * q2) / (d1 + d2) : (q1 + q2) / 2;
            current =
                TimedSpeakerSegment(current.speakerId(), current.embedding(), current.startTimeSeconds(),
                                    std::max(current.endTimeSeconds(), next.endTimeSeconds()), clampUnit(quality));
        } else {
            merged.push_back(current);
            current = next;
        }
    }
    merged.push_back(current);
    return merged;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    sortByStart(segments);
    // The stricter of the two minimum lengths applies, and a segment exactly that long is kept.
    const auto minimum =
        static_cast<float>(std::max(config_.embedding.minSegmentDurationSeconds, config_.segmentation.minDurationOn));
    std::vector<TimedSpeakerSegment> kept;
    for (auto& segment : segments)
        if (segment.endTimeSeconds() - segment.startTimeSeconds() >= minimum) kept.push_back(std::move(segment));
    return config_.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

// Relies on input sorted by start. The earlier segment keeps contested time and the later one is
// trimmed to begin where the last kept one ends; a remainder that is empty or too short is dropped
// and does not move that boundary.
std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
    std::vector<TimedSpeakerSegment> result;
    for (const auto& segment : segments) {
        const float start = segment.startTimeSeconds(), end = segment.endTimeSeconds();
        const float trimmedStart = result.empty() ? start : std::max(start, result.back().endTimeSeconds());
        if (trimmedStart < end && end - trimmedStart >= config_.embedding.minSegmentDurationSeconds) {
            const double length = static_cast<double>(end) - start;
            // Quality shrinks with the share that survives: a segment from 2 to 6 s at 0.8,
            // trimmed to start at 3 s, keeps 3/4 of its length and scores 0.6.
            const double ratio = length > 0 ? (static_cast<double>(end) - trimmedStart) / length : 1.0;
            result.emplace_back(segment.speakerId(), segment.embedding(), trimmedStart, end,
                                clampUnit(segment.qualityScore() * ratio));
        }
    }
    return result;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) const {
    std::map<std::string, std::vector<float>> sums;
    std::map<std::string, int64_t> counts;
    for (const auto& segment : segments) {
        // The first embedding of a speaker becomes the starting sum and fixes its length, so only
        // later ones are added.
        auto [it, inserted] = sums.try_emplace(segment.speakerId(), segment.embedding());
        if (!inserted) {
            auto& sum = it->second;
            for (size_t k = 0; k < sum.size() && k < segment.embedding().size(); ++k) sum[k] += segment.embedding()[k];
        }
        ++counts[segment.speakerId()];
    }
    for (auto& [speaker, sum] : sums) {
        // Each speaker in the sums was counted at least once in the loop above, so the divisor is
        // not zero.
        const float factor = 1.0f / static_cast<float>(counts[speaker]);
        for (float& x : sum) x *= factor;
    }
    return sums;
}

}  // namespace brenvo
