/*
 * Turns frame-major speaker probabilities into a list of turns per speaker. addChunk appends the
 * confirmed values and walks them through updateSegments, which saves the open-turn state, then
 * advances numFrames_ and walks the tentative values from that saved state without saving again.
 * The order matters because updateSegments numbers its frames from numFrames_. finalize moves
 * tentative values and turns to the confirmed side, and trimPredictions shortens only the stored
 * probabilities, so turns and frame numbers survive it.
 */
#include "BrenvoAudio/Diarizer/Sortformer/SortformerTimeline.h"

#include <algorithm>

namespace brenvo {

namespace {
constexpr int64_t speakerCount = SortformerPostProcessingConfig::numSpeakers;
}

SortformerTimeline::SortformerTimeline(const SortformerPostProcessingConfig& config)
    : config_(config), segments_(speakerCount), tentativeSegments_(speakerCount), speakers_(speakerCount) {}

SortformerTimeline::SortformerTimeline(std::vector<float> allPredictions, const SortformerPostProcessingConfig& config,
                                       bool isComplete)
    : SortformerTimeline(config) {
    const auto frames = static_cast<int64_t>(allPredictions.size()) / speakerCount;
    // Must run while numFrames_ is still 0, the number the walk gives to the first frame. A turn
    // still open at the end goes to the tentative list and stays there unless finalize moves it.
    updateSegments(allPredictions, frames, true, true);
    allPredictions.resize(static_cast<std::size_t>(frames * speakerCount));
    framePredictions_ = std::move(allPredictions);
    numFrames_ = frames;
    trimPredictions();
    if (isComplete) finalize();
}

void SortformerTimeline::addChunk(const SortformerChunkResult& chunk) {
    // A frameCount larger than the data is cut to the values present, and a negative one counts as
    // 0.
    const auto confirmedValues =
        std::min<std::size_t>(chunk.speakerPredictions.size(),
                              static_cast<std::size_t>(std::max<int64_t>(chunk.frameCount, 0) * speakerCount));
    framePredictions_.insert(framePredictions_.end(), chunk.speakerPredictions.begin(),
                             chunk.speakerPredictions.begin() + static_cast<std::ptrdiff_t>(confirmedValues));
    tentativePredictions_ = chunk.tentativePredictions;
    for (auto& list : tentativeSegments_) list.clear();
    const auto confirmedFrames = static_cast<int64_t>(confirmedValues) / speakerCount;
    updateSegments(chunk.speakerPredictions, confirmedFrames, true, false);
    // With numFrames_ at 12, 6 confirmed and 7 tentative frames, the confirmed walk covers 12 to
    // 17; the advance to 18 then makes the tentative walk cover 18 to 24.
    numFrames_ += confirmedFrames;
    const auto tentativeFrames =
        std::min<int64_t>(chunk.tentativeFrameCount, static_cast<int64_t>(tentativePredictions_.size()) / speakerCount);
    updateSegments(tentativePredictions_, tentativeFrames, false, true);
    trimPredictions();
}

void SortformerTimeline::updateSegments(std::span<const float> predictions, int64_t numFrames, bool isFinalized,
                                        bool addTrailingTentative) {
    numFrames = std::min<int64_t>(numFrames, static_cast<int64_t>(predictions.size()) / speakerCount);
    if (numFrames <= 0) return;
    const int64_t base = numFrames_;
    // With pads of 2 (onset) and 1 (offset), minFramesOff 3 and 100 frames seen, the horizon is
    // 94. A turn ending at 93 is out of reach: the earliest later onset, frame 100, starts at 98
    // after its pad, a gap of 5.
    const int64_t horizon =
        base + numFrames - (config_.onsetPadFrames + config_.offsetPadFrames + config_.minFramesOff);

    for (int64_t s = 0; s < speakerCount; ++s) {
        // Works on a copy, written back only by a confirmed pass, so tentative frames cannot
        // disturb the state the next chunk resumes from.
        SpeakerState state = speakers_[static_cast<std::size_t>(s)];
        // A confirmed pass keeps every closed turn in the confirmed list, held back (not final) near
        // the horizon, so a later merge finds it there; a tentative pass works on the tentative list.
        auto& target =
            isFinalized ? segments_[static_cast<std::size_t>(s)] : tentativeSegments_[static_cast<std::size_t>(s)];
        for (int64_t j = 0; j < numFrames; ++j) {
            const int64_t a = base + j;
            const float p = predictions[static_cast<std::size_t>(j * speakerCount + s)];
            if (state.active) {
                // Values between the two thresholds keep the current state: with onset 0.6 and
                // offset 0.4, a 0.5 continues an open turn but does not open one.
                if (p >= config_.offsetThreshold) continue;
                // The end is exclusive. A turn from 10 that falls at frame 20 with an offset pad
                // of 1 ends at 21, and is kept if 11 exceeds minFramesOn. A dropped turn leaves
                // recentStart and recentEnd alone, so later onsets are still measured against the
                // last kept turn.
                const int64_t end = a + config_.offsetPadFrames;
                if (end - state.start > config_.minFramesOn) {
                    // Marked final after the walk, so a merge later in this pass can still take it.
                    target.emplace_back(s, state.start, end, false, config_.frameDurationSeconds);
                    state.recentStart = state.start;
                    state.recentEnd = end;
                }
                state.active = false;
            } else if (p > config_.onsetThreshold) {
                const int64_t newStart = std::max<int64_t>(0, a - config_.onsetPadFrames);
                if (newStart - state.recentEnd > config_.minFramesOff) {
                    state.start = newStart;
                } else {
                    // Close enough to the previous turn: continue it. It may only be replaced while
                    // it is not final, which the horizon guarantees for confirmed turns.
                    if (!target.empty() && !target.back().isFinalized) target.pop_back();
                    state.start = state.recentStart;
                }
                state.active = true;
            }
        }
        if (isFinalized) {
            speakers_[static_cast<std::size_t>(s)] = state;
            // Only the newest turns can still be open: walk back to the first final one.
            for (auto it = target.rbegin(); it != target.rend() && !it->isFinalized; ++it)
                if (it->endFrame < horizon) it->isFinalized = true;
        }
        // The open turn is shown as if it ended right after the last frame; the saved state stays
        // active, so the next confirmed pass can carry it on.
        const int64_t trailingEnd = base + numFrames + config_.offsetPadFrames;
        if (addTrailingTentative && state.active && state.start < trailingEnd)
            tentativeSegments_[static_cast<std::size_t>(s)].emplace_back(s, state.start, trailingEnd, false,
                                                                         config_.frameDurationSeconds);
    }
}

void SortformerTimeline::reset() {
    framePredictions_.clear();
    tentativePredictions_.clear();
    numFrames_ = 0;
    droppedFrames_ = 0;
    for (auto& list : segments_) list.clear();
    for (auto& list : tentativeSegments_) list.clear();
    std::fill(speakers_.begin(), speakers_.end(), SpeakerState{});
}

void SortformerTimeline::finalize() {
    framePredictions_.insert(framePredictions_.end(), tentativePredictions_.begin(), tentativePredictions_.end());
    // Has to come before the clear below, because numTentative() is derived from the size of that
    // buffer.
    numFrames_ += numTentative();
    tentativePredictions_.clear();
    for (int64_t s = 0; s < speakerCount; ++s) {
        auto& confirmed = segments_[static_cast<std::size_t>(s)];
        auto& tentative = tentativeSegments_[static_cast<std::size_t>(s)];
        // A tentative turn that resumed the held-back last confirmed turn (same start, as a merge
        // gives) replaces it, as the same merge over the whole recording would have.
        if (!confirmed.empty() && !tentative.empty() && !confirmed.back().isFinalized &&
            tentative.front().startFrame == confirmed.back().startFrame)
            confirmed.pop_back();
        // Turns held back by the last confirmed pass can no longer merge with anything.
        for (auto& segment : confirmed) segment.isFinalized = true;
        confirmed.insert(confirmed.end(), tentative.begin(), tentative.end());
        tentative.clear();
        // A trailing turn enters the tentative list without the minFramesOn test that closed turns
        // pass, so the last turn is tested here.
        if (!confirmed.empty() && confirmed.back().length() < config_.minFramesOn) confirmed.pop_back();
    }
    trimPredictions();
}

float SortformerTimeline::probability(int64_t speaker, int64_t frame) const {
    if (frame < droppedFrames_ || frame >= numFrames_ || speaker < 0 || speaker >= speakerCount) return 0.0f;
    const auto index = static_cast<std::size_t>((frame - droppedFrames_) * speakerCount + speaker);
    return index < framePredictions_.size() ? framePredictions_[index] : 0.0f;
}

float SortformerTimeline::tentativeProbability(int64_t speaker, int64_t frame) const {
    if (frame < 0 || frame >= numTentative() || speaker < 0 || speaker >= speakerCount) return 0.0f;
    return tentativePredictions_[static_cast<std::size_t>(frame * speakerCount + speaker)];
}

void SortformerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames) return;
    const auto keep = static_cast<std::size_t>(std::max<int64_t>(*config_.maxStoredFrames, 0) * speakerCount);
    if (framePredictions_.size() <= keep) return;
    const std::size_t excess = framePredictions_.size() - keep;
    framePredictions_.erase(framePredictions_.begin(), framePredictions_.begin() + static_cast<std::ptrdiff_t>(excess));
    // Keeps stream frame numbers valid: with 130 frames stored and a limit of 100, 30 are erased
    // and frame 30 becomes the first one probability() can read.
    droppedFrames_ += static_cast<int64_t>(excess) / speakerCount;
}

}  // namespace brenvo
