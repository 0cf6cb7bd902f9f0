/*
 * Turns raw samples into per-frame speaker activities inside one loop in process. Each pass picks
 * a batch of window starts, fills the batch from a single rolling sample buffer, runs the model
 * once, then normalises the class scores of each decoded frame and multiplies them with a
 * speaker-by-class membership matrix. A decoded window goes first to the handler as a copy, then
 * into the result, so result order is window order. The rolling buffer and its last start position
 * carry over from batch to batch, while the counters gathered on the way serve the closing log
 * lines alone.
 */
#include "BrenvoAudio/Diarizer/Offline/OfflineSegmentationProcessor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizationError.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineModelOutputs.h"
#include "BrenvoAudio/Diarizer/VDSPOperations.h"
#include "BrenvoAudio/Shared/ZeroCopyDiarizerFeatureProvider.h"
#include "Platform/Core/CancellationError.h"

namespace brenvo {

using platform::ml::ArrayDataType;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using Clock = std::chrono::steady_clock;

namespace {

// Full batches hold this many windows and the last takes what is left: 70 windows run as 32, 32
// and 6.
constexpr int64_t maxBatch = 32;
// Each winning probability is counted at every threshold it reaches, so the counts are cumulative:
// 0.96 adds one to the first five entries.
constexpr std::array<double, 9> winningThresholds{0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999};

std::string formatSegmentationValue(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

std::string shapeText(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// What the end-of-run diagnostics count; it changes nothing else.
struct Diagnostics {
    std::array<int64_t, 8> histogram{};
    std::array<double, 8> classProbabilitySum{};
    int64_t speechFrames = 0;
    // The minimum starts at the top of the probability range and the maximum at the bottom, so the
    // first speech frame sets both. They mean nothing until speechFrames is above zero.
    double winningSum = 0, winningMin = 1.0, winningMax = 0.0, emptyOnSpeechSum = 0;
    std::array<int64_t, winningThresholds.size()> atOrAbove{};
    int64_t speechMaskFrames = 0;
    int64_t windowsPrepared = 0;
    double prepareSeconds = 0, predictionSeconds = 0;
};

}  // namespace

void emitOfflineProfileLine(const std::string& line, const AppLogger& logger) {
    const std::string text = "[Profiling] " + line + "\n";
    if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size() || std::fflush(stderr) != 0)
        logger.warning(std::string("Failed to write profiling log: ") + std::strerror(errno));
}

// The table's order is the model's class order, and its length sets classCount.
// Diagnostics::histogram has eight fixed slots indexed by class, so a longer table needs a longer
// histogram too.
OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"),
      signposter_("com.brenvoaudio.diarization", "PointsOfInterest"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      powerset_{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}} {}

SegmentationOutput OfflineSegmentationProcessor::process(const StreamingAudioSampleSource& audioSource,
                                                         const platform::ml::Model& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler, std::stop_token stop) const {
    const int64_t totalSamples = audioSource.sampleCount();
    if (totalSamples <= 0) throw OfflineDiarizationError::noSpeechDetected();
    const int64_t chunkSize = config.samplesPerWindow();
    const int64_t step = config.samplesPerStep();
    if (chunkSize <= 0) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
    const auto classCount = static_cast<int64_t>(powerset_.size());
    // One row per local speaker, one column per class, with 1 where the class includes that
    // speaker. Speaker 0 belongs to classes 1, 4, 5 and 7, so row 0 reads 0 1 0 0 1 1 0 1.
    std::vector<std::vector<float>> membership(3, std::vector<float>(static_cast<size_t>(classCount), 0.0f));
    for (int64_t c = 0; c < classCount; ++c)
        for (int s : powerset_[static_cast<size_t>(c)])
            membership[static_cast<size_t>(s)][static_cast<size_t>(c)] = 1.0f;
    logger_.debug("Offline segmentation: chunkSize=" + std::to_string(chunkSize) +
                  ", stepSize=" + std::to_string(step) + ", totalSamples=" + std::to_string(totalSamples));

    // A trial prediction on silence whose output is discarded. It runs before the counters exist,
    // so it stays out of the timings, and a failure is logged without ending the run.
    try {
        MultiArray warmup = memoryOptimizer_->getPooledBuffer(
            "offline_segmentation_warmup_" + std::to_string(chunkSize), {1, 1, chunkSize}, ArrayDataType::float32);
        warmup.fill(0.0);
        (void)segmentationModel.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", FeatureValue(warmup)}}));
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
    }

    const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
    // Affects the logged counts only; the weights are returned without any cut applied.
    const float onset = config.segmentation.speechOnsetThreshold;
    SegmentationOutput result;
    result.numSpeakers = 3;
    // False when no handler was given, as calling an empty std::function throws, and turned off
    // for good once the handler answers stop.
    bool handlerEnabled = static_cast<bool>(chunkHandler);
    int64_t windowIndex = 0;
    int64_t lastFrames = 0;
    Diagnostics stats;
    // Lives outside the batch loop so that the first window of a batch can still reuse the overlap
    // with the last window of the batch before.
    std::vector<float> window(static_cast<size_t>(chunkSize), 0.0f);
    int64_t previousStart = -1;
    int64_t nextStart = 0;

    platform::throwIfCancelled(stop);
    for (bool first = true;; first = false) {
        std::vector<int64_t> starts;
        // A window is started at every step position inside the recording, even if few samples
        // remain. With 250 samples, a window of 200 and a step of 100, the starts are 0, 100 and
        // 200.
        while (static_cast<int64_t>(starts.size()) < maxBatch && nextStart < totalSamples) {
            starts.push_back(nextStart);
            // Compares before adding, since nextStart + step could overflow a signed integer,
            // which is undefined; jumping to totalSamples ends the loop instead.
            nextStart = nextStart > std::numeric_limits<int64_t>::max() - step ? totalSamples : nextStart + step;
        }
        if (starts.empty()) {
            if (first) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
            break;
        }
        const auto n = static_cast<int64_t>(starts.size());

        const auto prepareStart = Clock::now();
        MultiArray batch = memoryOptimizer_->getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(chunkSize), {n, 1, chunkSize},
            ArrayDataType::float32);
        auto* base = static_cast<float*>(batch.dataPointer());
        for (int64_t k = 0; k < n; ++k) {
            const int64_t start = starts[static_cast<size_t>(k)];
            // Reuse needs windows that overlap and a buffer holding the window exactly one step
            // earlier. The very first window fails the test through previousStart = -1, and with a
            // step as long as the window there is nothing to keep.
            const bool reuse = previousStart >= 0 && step < chunkSize && start == previousStart + step;
            if (!reuse) {
                const int64_t available = std::min(totalSamples - start, chunkSize);
                std::fill(window.begin(), window.end(), 0.0f);
                audioSource.copySamples(window.data(), start, available);
            } else {
                // Only the step's new samples are read; the overlap moves left.
                std::memmove(window.data(), window.data() + step,
                             static_cast<size_t>(chunkSize - step) * sizeof(float));
                float* tail = window.data() + (chunkSize - step);
                std::fill(tail, tail + step, 0.0f);
                // The tail can begin past the end of the recording, and then stays zero. For 250
                // samples, window 200 and step 100, the window at 200 has its tail at 300, so
                // nothing is read and samples 200 to 249 come from the shifted overlap.
                const int64_t tailStart = start + (chunkSize - step);
                if (tailStart < totalSamples)
                    audioSource.copySamples(tail, tailStart, std::min(step, totalSamples - tailStart));
            }
            previousStart = start;
            // The row's position comes from the array itself, so the copy does not assume that
            // rows lie exactly chunkSize floats apart.
            std::copy(window.begin(), window.end(), base + batch.storageOffset({k, 0, 0}));
            ++stats.windowsPrepared;
        }
        stats.prepareSeconds += std::chrono::duration<double>(Clock::now() - prepareStart).count();

        platform::ml::DictionaryFeatureProvider output;
        {
            ZeroCopyDiarizerFeatureProvider input({{"audio", FeatureValue(batch)}});
            auto interval = signposter_.beginInterval("Segmentation Model Prediction");
            platform::throwIfCancelled(stop);
            const auto predictionStart = Clock::now();
            output = segmentationModel.prediction(input);
            stats.predictionSeconds += std::chrono::duration<double>(Clock::now() - predictionStart).count();
        }

        const MultiArray* array = output.multiArray("segments");
        if (array == nullptr) array = output.multiArray("log_probs");
        if (array == nullptr) {
            for (const auto& [name, value] : output.dictionary())
                if ((array = value.multiArrayValue()) != nullptr) break;
        }
        if (array == nullptr) {
            std::string names;
            for (const auto& name : output.featureNames()) names += (names.empty() ? "\"" : ", \"") + name + "\"";
            throw OfflineDiarizationError::processingFailed(
                "Segmentation model missing expected multiarray output. Available: [" + names + "]");
        }
        const auto& shape = array->shape();
        if ((shape.size() != 2 && shape.size() != 3) || shape.back() < 1)
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " + shapeText(shape));
        const int64_t frames = shape[shape.size() - 2];
        const int64_t classes = shape.back();
        const int64_t outputWindows = shape.size() == 3 ? shape[0] : 1;
        const float* values = denseFloat32Values(*array, array->count(), "Segmentation", "segments");
        // Extra classes are tolerated: they still take part in the winner search and the
        // normalisation, but have no probability slot and so reach neither the activities nor the
        // histogram.
        if (classes > classCount)
            logger_.error("Segmentation model returned " + std::to_string(classes) + " classes but only " +
                          std::to_string(classCount) + " powerset entries available");
        lastFrames = frames;
        const double frameDuration = config.segmentation.windowDurationSeconds / static_cast<double>(frames);

        // Takes the smaller count so that neither starts nor the model's values are read past
        // their end.
        for (int64_t k = 0; k < std::min(n, outputWindows); ++k) {
            std::vector<std::vector<float>> logProbs(static_cast<size_t>(frames));
            std::vector<std::vector<float>> weights(static_cast<size_t>(frames));
            for (int64_t f = 0; f < frames; ++f) {
                // Rows are packed window after window, then frame after frame. With 500 frames of
                // 7 classes, frame 10 of window 2 starts at value (2 × 500 + 10) × 7 = 7070.
                const float* x = values + (k * frames + f) * classes;
                std::vector<float> row(x, x + classes);
                int64_t winner = 0;
                // The strict comparison below lets the lower class win a tie, and a row of nothing
                // but negative infinity or NaN falls to class 0, the empty one.
                float best = std::numeric_limits<float>::lowest();
                for (int64_t c = 0; c < classes; ++c) {
                    if (row[static_cast<size_t>(c)] > best) {
                        best = row[static_cast<size_t>(c)];
                        winner = c;
                    }
                }
                // Subtracting the log of the summed exponentials makes the row's probabilities add
                // up to 1. Scores 0 and ln 3 give ln 4, hence 0.25 and 0.75; a row already
                // normalised yields about 0 and barely changes.
                const float lse = VDSPOperations::logSumExp(row);
                for (float& v : row) v -= lse;
                std::vector<float> probabilities(static_cast<size_t>(classCount), 0.0f);
                for (int64_t c = 0; c < std::min(classes, classCount); ++c)
                    probabilities[static_cast<size_t>(c)] = std::exp(row[static_cast<size_t>(c)]);
                // Adds up the classes that contain each speaker. With 0.1 on class 0, 0.6 on class
                // 1 and 0.3 on class 4, speaker 0 gets 0.9, speaker 1 gets 0.3 and speaker 2 gets
                // 0.
                std::vector<float> activity = VDSPOperations::matrixVectorMultiply(membership, probabilities);
                // Rounding can push a sum slightly above 1, while SegmentationOutput promises
                // values in [0, 1].
                for (float& a : activity) a = a <= 0 ? 0.0f : a > 1 ? 1.0f : a;

                if (winner < classCount) ++stats.histogram[static_cast<size_t>(winner)];
                for (int64_t c = 0; c < std::min<int64_t>(classCount, 8); ++c)
                    stats.classProbabilitySum[static_cast<size_t>(c)] += probabilities[static_cast<size_t>(c)];
                if (winner > 0 && winner < classCount) {
                    const double p = std::exp(static_cast<double>(row[static_cast<size_t>(winner)]));
                    ++stats.speechFrames;
                    stats.winningSum += p;
                    stats.winningMin = std::min(stats.winningMin, p);
                    stats.winningMax = std::max(stats.winningMax, p);
                    stats.emptyOnSpeechSum += probabilities[0];
                    for (size_t t = 0; t < winningThresholds.size(); ++t)
                        if (p >= winningThresholds[t]) ++stats.atOrAbove[t];
                }
                if (std::clamp(1.0f - probabilities[0], 0.0f, 1.0f) >= onset) ++stats.speechMaskFrames;
                // Moved only now, because the counters above still read row.
                logProbs[static_cast<size_t>(f)] = std::move(row);
                weights[static_cast<size_t>(f)] = std::move(activity);
            }

            const double offsetSeconds = static_cast<double>(starts[static_cast<size_t>(k)]) / sampleRate;
            result.chunkOffsets.push_back(offsetSeconds);
            if (handlerEnabled) {
                // The chunk takes copies, since the originals move into the result a few lines
                // below.
                SegmentationChunk chunk{windowIndex, offsetSeconds, frameDuration, logProbs, weights};
                if (chunkHandler(chunk) == SegmentationChunkContinuation::stop) handlerEnabled = false;
            }
            if (windowIndex == 0) {
                std::array<int64_t, 3> counts{};
                for (const auto& frame : weights)
                    for (size_t s = 0; s < 3 && s < frame.size(); ++s)
                        if (frame[s] >= onset) ++counts[s];
                logger_.debug("Chunk 0 speaker frame counts: [" + std::to_string(counts[0]) + ", " +
                              std::to_string(counts[1]) + ", " + std::to_string(counts[2]) + "]");
            }
            // Grows in step with chunkOffsets and speakerWeights, so index i, like windowIndex,
            // names the same window in each.
            result.logProbs.push_back(std::move(logProbs));
            result.speakerWeights.push_back(std::move(weights));
            ++windowIndex;
        }
        platform::throwIfCancelled(stop);
    }

    result.numChunks = static_cast<int64_t>(result.chunkOffsets.size());
    result.numFrames = lastFrames;
    result.frameDuration = config.segmentation.windowDurationSeconds / static_cast<double>(lastFrames);

    int64_t histogramTotal = 0;
    for (int64_t count : stats.histogram) histogramTotal += count;
    if (histogramTotal > 0) {
        const auto total = static_cast<double>(histogramTotal);
        logger_.debug(
            "Segmentation histogram: speechFrames=" + std::to_string(histogramTotal - stats.histogram[0]) +
            " totalFrames=" + std::to_string(histogramTotal) + " speechRatio=" +
            formatSegmentationValue("%.3f", static_cast<double>(histogramTotal - stats.histogram[0]) / total) +
            " avgNonSpeechProb=" + formatSegmentationValue("%.3f", stats.classProbabilitySum[0] / total));
    }
    const int64_t gridFrames = result.numChunks * result.numFrames;
    if (gridFrames >= 1) {
        logger_.debug(
            "Segmentation mask speech frames = " + std::to_string(stats.speechMaskFrames) + " / " +
            std::to_string(gridFrames) + " (ratio=" +
            formatSegmentationValue("%.3f",
                                    static_cast<double>(stats.speechMaskFrames) / static_cast<double>(gridFrames)) +
            ", speechSeconds\u2248" +
            formatSegmentationValue("%.1f", static_cast<double>(stats.speechMaskFrames) * result.frameDuration) + "s)");
    }
    // Without a speech frame the averages would divide by zero, and the minimum and maximum would
    // show their starting values.
    if (stats.speechFrames > 0) {
        const auto count = static_cast<double>(stats.speechFrames);
        logger_.debug("Winning speaker probability stats: count=" + std::to_string(stats.speechFrames) +
                      ", avg=" + formatSegmentationValue("%.3f", stats.winningSum / count) +
                      ", min=" + formatSegmentationValue("%.3f", stats.winningMin) +
                      ", max=" + formatSegmentationValue("%.3f", stats.winningMax));
        std::string distribution;
        for (size_t t = 0; t < winningThresholds.size(); ++t)
            distribution += (t ? ", " : "") + std::string("\u2265") +
                            formatSegmentationValue("%.3f", winningThresholds[t]) + ":" +
                            std::to_string(stats.atOrAbove[t]);
        logger_.debug("Winning probability distribution " + distribution);
        logger_.debug("Empty-class probability on speech frames: avg=" +
                      formatSegmentationValue("%.3f", stats.emptyOnSpeechSum / count));
    }
    if (stats.windowsPrepared > 0) {
        const auto windows = static_cast<double>(stats.windowsPrepared);
        const double prepareMs = stats.prepareSeconds * 1000.0, predictionMs = stats.predictionSeconds * 1000.0;
        const std::string line = "Segmentation timings: windows=" + std::to_string(stats.windowsPrepared) +
                                 " prepareTotal=" + formatSegmentationValue("%.2f", prepareMs) +
                                 "ms (perWindow=" + formatSegmentationValue("%.4f", prepareMs / windows) +
                                 "ms) predictionTotal=" + formatSegmentationValue("%.2f", predictionMs) +
                                 "ms (perWindow=" + formatSegmentationValue("%.4f", predictionMs / windows) + "ms)";
        logger_.debug(line);
        emitOfflineProfileLine(line, logger_);
    }
    return result;
}

}  // namespace brenvo
