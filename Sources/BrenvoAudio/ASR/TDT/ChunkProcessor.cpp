/*
 * Transcribes long audio by reading overlapping windows from the sample source, running each
 * through the manager and merging the token lists. The constructor fixes the window geometry in
 * whole frames; `process` then walks the recording, and each window adds one list, even an empty
 * one. After the merge, ids, frames and confidences are split into parallel arrays from which the
 * text, timings and overall confidence are made.
 */
#include "BrenvoAudio/ASR/TDT/ChunkProcessor.h"

#include "BrenvoAudio/ASR/ASRError.h"
#include "BrenvoAudio/ASR/AsrManager.h"
#include "BrenvoAudio/ASR/TDT/ChunkMerger.h"
#include "BrenvoAudio/ASR/TDT/TokenAssembly.h"
#include "BrenvoAudio/Shared/ASRConstants.h"
#include "Platform/Core/CancellationError.h"

#include <algorithm>
#include <cmath>

namespace brenvo {
namespace {

constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
constexpr std::int64_t modelSamples = ASRConstants::maxModelSamples;

// Whole-frame window sizes and strides keep window starts on frame boundaries, so dividing a start
// by the frame size loses nothing.
std::int64_t floorToFrame(std::int64_t samples) {
    return samples / frameSamples * frameSamples;
}

}  // namespace

ChunkProcessor::ChunkProcessor(const StreamingAudioSampleSource& sampleSource, std::int64_t totalSamples,
                               int sampleRate, double overlapSeconds, std::int64_t melContextSamples)
    : sampleSource_(sampleSource),
      totalSamples_(totalSamples),
      logger_("ChunkProcessor"),
      sampleRate_(sampleRate),
      overlapSeconds_(overlapSeconds),
      melContextSamples_(melContextSamples) {
    // Each size depends on the one before, so the order matters. For a window of 238,080 samples
    // and frames of 1280, a 2 s overlap at 16 kHz is 32,000 samples (25 frames) and the stride
    // 206,080 (161 frames). The one-frame minimum on the stride keeps the loop in `process` moving
    // forward.
    windowSamples_ = floorToFrame(std::max<std::int64_t>(modelSamples - 160 - melContextSamples_, frameSamples));
    overlapSamples_ = floorToFrame(
        std::min<std::int64_t>(windowSamples_ / 2, static_cast<std::int64_t>(overlapSeconds_ * sampleRate_)));
    strideSamples_ = floorToFrame(std::max<std::int64_t>(windowSamples_ - overlapSamples_, frameSamples));
}

ASRResult ChunkProcessor::process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                  const std::function<void(double)>& progressHandler, std::stop_token stop) const {
    // Optional, so that an allocation failure can be rethrown as an ASRError while the state still
    // outlives the try block.
    std::optional<TdtDecoderState> state;
    try {
        state.emplace();
    } catch (const std::exception& error) {
        throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + error.what());
    }

    std::vector<std::vector<TokenRecord>> windows;
    std::vector<float> window(static_cast<std::size_t>(modelSamples), 0.0f);
    std::int64_t start = 0;
    // With no samples the loop is skipped, and an empty token list still goes through to a result.
    while (totalSamples_ >= 1) {
        platform::throwIfCancelled(stop);
        const std::int64_t end = start + windowSamples_;
        const std::int64_t clampedEnd = std::min(end, totalSamples_);
        if (start >= clampedEnd) break;
        // The next window hears the overlap again, so the last token and time jump of the previous
        // one must not carry over.
        state->reset();

        const std::int64_t leftContext = windows.empty() ? 0 : melContextSamples_;
        // Later windows start reading early to give the encoder context. With the sizes above and
        // 1280 context samples, the second window starts at 206,080 but reads from 204,800, which
        // is frame 160.
        const std::int64_t readStart = start - leftContext;
        const std::int64_t count = clampedEnd - readStart;
        // Refilling with zeros pads a short last window and removes the previous window's samples.
        window.assign(static_cast<std::size_t>(std::max(count, modelSamples)), 0.0f);
        sampleSource_.copySamples(window.data(), readStart, count);

        // Counts only the window's own audio, without the context, and a partial frame counts
        // whole: 3,000 samples in frames of 1280 give 3.
        const int actualFrames =
            static_cast<int>(std::ceil(static_cast<double>(count - leftContext) / static_cast<double>(frameSamples)));
        const bool isLastChunk = end >= totalSamples_;
        // Frame 0 of the window is the frame at readStart, so offsetting by it keeps every token's
        // frame global; offsetting by `start` would put later windows' tokens one frame late, and a
        // lone token in the overlap would then survive the seam twice.
        auto inference = manager.executeMLInferenceWithTimings(
            window, static_cast<int>(count), actualFrames, *state, static_cast<int>(leftContext / frameSamples),
            isLastChunk, static_cast<int>(readStart / frameSamples), stop);

        std::vector<TokenRecord> tokens;
        const TdtHypothesis& hypothesis = inference.hypothesis;
        if (!hypothesis.ySequence.empty() && inference.encoderSequenceLength != 0) {
            // The three arrays are read with one index below, so unequal lengths would read out of
            // bounds.
            if (hypothesis.ySequence.size() != hypothesis.timestamps.size() ||
                hypothesis.ySequence.size() != hypothesis.tokenConfidences.size()) {
                throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
            }
            tokens.reserve(hypothesis.ySequence.size());
            for (std::size_t i = 0; i < hypothesis.ySequence.size(); ++i) {
                tokens.push_back({hypothesis.ySequence[i], hypothesis.timestamps[i], hypothesis.tokenConfidences[i]});
            }
        }
        // Pushed even when empty, because `windows.empty()` marks the first window, the only one
        // read without left context.
        windows.push_back(std::move(tokens));

        if (end >= totalSamples_) break;
        if (progressHandler) {
            progressHandler(std::clamp(static_cast<double>(clampedEnd) / static_cast<double>(totalSamples_), 0.0, 1.0));
        }
        start += strideSamples_;
        if (start >= totalSamples_) break;
    }

    const std::vector<TokenRecord> merged =
        ChunkMerger(overlapSeconds_, sampleRate_, static_cast<int>(frameSamples)).mergeAll(windows);
    std::vector<int> ids, frames;
    std::vector<float> confidences;
    ids.reserve(merged.size());
    frames.reserve(merged.size());
    confidences.reserve(merged.size());
    for (const auto& token : merged) {
        ids.push_back(token.token);
        frames.push_back(token.timestamp);
        confidences.push_back(token.confidence);
    }

    // Measured from the caller's start time, so work done between that moment and this call counts
    // too.
    const double processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    std::string text = manager.convertTokensWithExistingTimings(ids, {}).first;
    std::vector<TokenTiming> timings = manager.createTokenTimings(ids, frames, confidences, {});
    const float confidence = tokens::windowConfidence(text, confidences, ids.size(), manager.logger());
    const double duration = static_cast<double>(totalSamples_) / static_cast<double>(manager.config().sampleRate);
    return ASRResult(std::move(text), confidence, duration, processingTime, std::move(timings));
}

}  // namespace brenvo
