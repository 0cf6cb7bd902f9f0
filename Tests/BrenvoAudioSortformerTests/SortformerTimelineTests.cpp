/*
 * Checks how SortformerTimeline turns per-frame speaker probabilities into segments, both for a
 * whole recording at once and for chunks with a tentative look-ahead. Small helpers build
 * prediction arrays, cut them into chunks and reduce segments to comparable tuples. Chunks are
 * added in stream order, each one's tentative frames being replaced by the next, and finalize
 * turns the last look-ahead into confirmed frames. The central rule is that a stream cut into
 * chunks must end with the same segments as the whole recording.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "BrenvoAudio/Diarizer/Sortformer/SortformerTimeline.h"

namespace {

using brenvo::SortformerChunkResult;
using brenvo::SortformerPostProcessingConfig;
using brenvo::SortformerTimeline;

constexpr int64_t n = 4;

// Predictions of `frames` frames in which speaker `speaker` has probability `high` in the listed
// frames and 0.1 elsewhere; the other speakers stay at 0.
std::vector<float> activity(int64_t frames, int64_t speaker, std::vector<int64_t> on, float high = 0.9f) {
    std::vector<float> p(static_cast<std::size_t>(frames * n), 0.0f);
    for (int64_t f = 0; f < frames; ++f) p[static_cast<std::size_t>(f * n + speaker)] = 0.1f;
    for (int64_t f : on) p[static_cast<std::size_t>(f * n + speaker)] = high;
    return p;
}

// The end is exclusive, like the end frame of a segment: range(3, 8) gives the segment 3 to 8.
std::vector<int64_t> range(int64_t from, int64_t to) {
    std::vector<int64_t> frames;
    for (int64_t f = from; f < to; ++f) frames.push_back(f);
    return frames;
}

using Span = std::tuple<int64_t, int64_t, int64_t>;  // speaker, start, end
// Flattens the lists in speaker order. The finalized flag is dropped, so tests that depend on it
// check it separately.
std::vector<Span> spans(const std::vector<std::vector<brenvo::SortformerSegment>>& lists) {
    std::vector<Span> result;
    for (const auto& list : lists)
        for (const auto& s : list) result.emplace_back(s.speakerIndex, s.startFrame, s.endFrame);
    return result;
}

// Cuts one chunk and its look-ahead out of a whole recording: chunk(6, all, 6, 8, 3) confirms
// frames 6 to 13 and previews 14 to 16. All of these must lie inside `all`.
SortformerChunkResult chunk(int64_t start, const std::vector<float>& all, int64_t from, int64_t frames,
                            int64_t tentativeFrames) {
    auto slice = [&](int64_t a, int64_t count) {
        return std::vector<float>(all.begin() + a * n, all.begin() + (a + count) * n);
    };
    return {start, slice(from, frames), frames, slice(from + frames, tentativeFrames), tentativeFrames};
}

// Fixes both thresholds at 0.5, so tests vary only pads and minimum lengths, all counted in
// frames.
SortformerPostProcessingConfig frames(int64_t onsetPad, int64_t offsetPad, int64_t minOn, int64_t minOff,
                                      std::optional<int64_t> maxStored = std::nullopt) {
    return {0.5f, 0.5f, onsetPad, offsetPad, minOn, minOff, maxStored};
}

TEST(SortformerTimelineTest, OneChunkGivesAFinalizedSegment) {
    SortformerTimeline timeline;
    timeline.addChunk({0, activity(10, 1, range(3, 8)), 10});
    ASSERT_EQ(spans(timeline.segments()), (std::vector<Span>{{1, 3, 8}}));
    const auto& segment = timeline.segments()[1][0];
    // The turn closes at frame 8, inside the 10 confirmed frames. One frame lasts 0.08 s, hence 3
    // * 0.08 = 0.24 and 8 * 0.08 = 0.64.
    EXPECT_TRUE(segment.isFinalized);
    EXPECT_FLOAT_EQ(segment.startTime(), 0.24f);
    EXPECT_FLOAT_EQ(segment.endTime(), 0.64f);
    EXPECT_EQ(timeline.numFrames(), 10);
    EXPECT_FLOAT_EQ(timeline.duration(), 0.8f);
}

TEST(SortformerTimelineTest, HysteresisAtExactlyTheThreshold) {
    // 0.5 does not start a turn…
    SortformerTimeline quiet;
    quiet.addChunk({0, activity(6, 0, {2, 3}, 0.5f), 6});
    EXPECT_TRUE(spans(quiet.segments()).empty());
    // …but keeps one going.
    auto p = activity(8, 0, {1});
    // Frames 2 and 3 sit exactly on the threshold and the turn goes on; frame 4 has 0.1 and ends
    // it, so the segment is 1 to 4.
    p[2 * n] = 0.5f;
    p[3 * n] = 0.5f;
    SortformerTimeline going;
    going.addChunk({0, p, 8});
    EXPECT_EQ(spans(going.segments()), (std::vector<Span>{{0, 1, 4}}));
}

TEST(SortformerTimelineTest, MinimumLengthDropsShortTurnsAndFinalizeTheLastShortOne) {
    SortformerTimeline timeline(frames(0, 0, 2, 0));
    // A 2-frame turn is dropped (length must exceed 2); a 3-frame one is kept.
    timeline.addChunk({0, activity(12, 0, {1, 2, 6, 7, 8}), 12});
    EXPECT_EQ(spans(timeline.segments()), (std::vector<Span>{{0, 6, 9}}));

    // The stream ends with a 1-frame tentative turn: finalize keeps it only if it is long enough.
    SortformerTimeline ending(frames(0, 0, 2, 0));
    ending.addChunk({0, activity(6, 2, {1, 2, 3}), 6, activity(2, 2, {1}), 2});
    // Tentative frame 1 is stream frame 6 + 1 = 7. The tentative view shows the turn although it
    // is too short, and only finalize drops it; its frames still count towards the total of 8.
    EXPECT_EQ(spans(ending.tentativeSegments()), (std::vector<Span>{{2, 7, 8}}));
    ending.finalize();
    EXPECT_EQ(spans(ending.segments()), (std::vector<Span>{{2, 1, 4}}));
    EXPECT_EQ(ending.numFrames(), 8);
}

TEST(SortformerTimelineTest, OnsetPadStopsAtFrameZero) {
    // The turn starts at frame 1, and a pad of 3 would put its start at -2.
    SortformerTimeline timeline(frames(3, 0, 0, 0));
    timeline.addChunk({0, activity(20, 0, {1, 2}), 20});
    ASSERT_EQ(spans(timeline.segments()), (std::vector<Span>{{0, 0, 3}}));
}

TEST(SortformerTimelineTest, GapMergingInACompleteTimeline) {
    // The first turn ends at 8: an onset at 10 (gap 2) merges, one at 11 (gap 3) does not.
    const SortformerTimeline merged(activity(16, 0, {5, 6, 7, 10, 11}), frames(0, 0, 0, 2), true);
    // The flag `true` marks the predictions as a complete recording, so the segments come out
    // finalized without a call to finalize.
    EXPECT_EQ(spans(merged.segments()), (std::vector<Span>{{0, 5, 12}}));
    const SortformerTimeline apart(activity(16, 0, {5, 6, 7, 11, 12}), frames(0, 0, 0, 2), true);
    EXPECT_EQ(spans(apart.segments()), (std::vector<Span>{{0, 5, 8}, {0, 11, 13}}));
    for (const auto& s : apart.segments()[0]) EXPECT_TRUE(s.isFinalized);
}

TEST(SortformerTimelineTest, TentativeTurnIsReplacedByTheNextChunk) {
    const auto all = activity(20, 3, range(4, 12));
    SortformerTimeline timeline(frames(0, 1, 0, 0));
    timeline.addChunk(chunk(0, all, 0, 6, 3));
    EXPECT_TRUE(spans(timeline.segments()).empty());
    EXPECT_EQ(spans(timeline.tentativeSegments()), (std::vector<Span>{{3, 4, 10}}));  // 6 + 3 + pad 1
    EXPECT_EQ(timeline.numTentative(), 3);
    // Covers confirmed and tentative frames together: (6 + 3) * 0.08 = 0.72.
    EXPECT_FLOAT_EQ(timeline.tentativeDuration(), 0.72f);

    timeline.addChunk(chunk(6, all, 6, 8, 3));
    // The start at frame 4 is remembered from the first chunk, while the turn ends in the second,
    // at 12 plus a pad of 1. The earlier tentative segment must not remain beside it.
    EXPECT_EQ(spans(timeline.segments()), (std::vector<Span>{{3, 4, 13}}));
    EXPECT_TRUE(spans(timeline.tentativeSegments()).empty());
}

TEST(SortformerTimelineTest, SegmentsHeldBackNearTheHorizonAreNotLost) {
    // With pads and a minimum gap, turns ending near a chunk's end are held back; chunk by chunk
    // the timeline must end with the segments of the whole recording at once.
    const auto config = frames(1, 1, 1, 2);
    std::vector<float> all(static_cast<std::size_t>(60 * n), 0.05f);
    for (int64_t f : {4, 5, 11, 12, 13, 16, 17, 25, 26, 27, 28, 35, 47, 48, 49, 50})
        all[static_cast<std::size_t>(f * n + 0)] = 0.9f;
    for (int64_t f : {9, 10, 11, 12, 30, 31, 32, 40, 41, 42, 54, 55, 56})
        all[static_cast<std::size_t>(f * n + 1)] = 0.9f;
    const SortformerTimeline whole(all, config, true);

    // None of the sizes above 1 divides 53, so the last chunk is shorter there, and the borders
    // fall at different places in the turns.
    for (int64_t size : {1, 3, 6, 7}) {
        SortformerTimeline streamed(config);
        int64_t start = 0;
        while (start < 53) {
            const int64_t count = std::min<int64_t>(size, 53 - start);
            // A chunk never ends beyond frame 53, so 7 frames of look-ahead are there every time.
            // The last look-ahead, 53 to 59, contains speaker 1's final turn, which finalize has
            // to bring in.
            streamed.addChunk(chunk(start, all, start, count, 60 - start - count < 7 ? 60 - start - count : 7));
            start += count;
        }
        ASSERT_EQ(start, 53);
        streamed.finalize();
        EXPECT_EQ(spans(streamed.segments()), spans(whole.segments())) << "chunks of " << size;
        EXPECT_EQ(streamed.numFrames(), 60);
    }
    // Gaps and lengths are measured after padding. Speaker 0's turns at 11-13 and 16-17 become 10
    // to 15 and 15 to 19 and merge, while 3 to 7 stays apart with a gap of 3. Frame 35 alone
    // becomes 34 to 37, whose length of 3 passes the minimum of 1.
    EXPECT_EQ(spans(whole.segments()), (std::vector<Span>{{0, 3, 7},
                                                          {0, 10, 19},
                                                          {0, 24, 30},
                                                          {0, 34, 37},
                                                          {0, 46, 52},
                                                          {1, 8, 14},
                                                          {1, 29, 34},
                                                          {1, 39, 44},
                                                          {1, 53, 58}}));
}

TEST(SortformerTimelineTest, AFinishedStreamThatResumesATurnInTheLookAheadEqualsTheWholeRecording) {
    // The turn 5-8 closes in the confirmed frames and resumes at 11 within the minimum gap, seen
    // only in the look-ahead when the stream ends.
    const auto all = activity(20, 0, {5, 6, 7, 8, 11, 12, 13});
    for (const auto& config : {frames(0, 0, 0, 2), frames(2, 2, 0, 2), frames(1, 0, 1, 2)}) {
        const SortformerTimeline whole(all, config, true);
        // Makes sure the reference really contains the merge; otherwise the comparison below could
        // agree on two separate turns.
        ASSERT_EQ(whole.segments()[0].size(), 1u);
        // With 10 or 11 confirmed frames the restart at frame 11 lies in the look-ahead, with 12
        // it is already confirmed, so both sides of that border are tried.
        for (int64_t confirmed : {10, 11, 12}) {
            SortformerTimeline streamed(config);
            streamed.addChunk(chunk(0, all, 0, confirmed, 20 - confirmed));
            streamed.finalize();
            EXPECT_EQ(spans(streamed.segments()), spans(whole.segments()))
                << "pads " << config.onsetPadFrames << "/" << config.offsetPadFrames << ", " << confirmed
                << " frames confirmed";
        }
    }
    // Spans are whole frame indices from thresholding exact constants: no arithmetic to round.
    EXPECT_EQ(spans(SortformerTimeline(all, frames(0, 0, 0, 2), true).segments()), (std::vector<Span>{{0, 5, 14}}));
}

TEST(SortformerTimelineTest, QueriesAfterTrimmingUseStreamFrames) {
    SortformerTimeline timeline(frames(0, 0, 0, 0, int64_t{4}));
    std::vector<float> all(static_cast<std::size_t>(10 * n));
    // Speaker 2's probability is the frame number divided by 10, so each answer shows which frame
    // was read.
    for (int64_t f = 0; f < 10; ++f) all[static_cast<std::size_t>(f * n + 2)] = static_cast<float>(f) / 10.0f;
    timeline.addChunk(chunk(0, all, 0, 6, 1));
    timeline.addChunk(chunk(6, all, 6, 3, 1));
    EXPECT_EQ(timeline.numFrames(), 9);
    EXPECT_EQ(timeline.framePredictions().size(), static_cast<std::size_t>(4 * n));
    // Nine frames are confirmed and four are kept, 5 to 8. Queries still use stream numbers, so
    // frame 8 is found although it is the fourth stored row.
    EXPECT_EQ(timeline.firstStoredFrame(), 5);
    EXPECT_FLOAT_EQ(timeline.probability(2, 8), 0.8f);
    EXPECT_FLOAT_EQ(timeline.probability(2, 5), 0.5f);
    EXPECT_EQ(timeline.probability(2, 4), 0.0f);  // trimmed away
    EXPECT_EQ(timeline.probability(0, 9), 0.0f);  // not confirmed yet
    EXPECT_FLOAT_EQ(timeline.tentativeProbability(2, 0), 0.9f);
    // Speaker 4 does not exist and there is just one tentative frame; both queries answer 0
    // instead of failing.
    EXPECT_EQ(timeline.tentativeProbability(4, 0), 0.0f);
    EXPECT_EQ(timeline.tentativeProbability(2, 1), 0.0f);
}

TEST(SortformerTimelineTest, FinalizeConfirmsTentativeFramesAndResetEmpties) {
    SortformerTimeline timeline;
    const auto all = activity(13, 0, range(2, 13));
    timeline.addChunk(chunk(0, all, 0, 6, 7));
    // Frame 6 is active but only tentative, so the confirmed query answers 0 until finalize has
    // run.
    EXPECT_EQ(timeline.probability(0, timeline.numFrames()), 0.0f);
    timeline.finalize();
    EXPECT_EQ(timeline.numFrames(), 13);
    EXPECT_EQ(timeline.numTentative(), 0);
    EXPECT_TRUE(timeline.tentativePredictions().empty());
    ASSERT_EQ(spans(timeline.segments()), (std::vector<Span>{{0, 2, 13}}));
    EXPECT_FALSE(timeline.segments()[0][0].isFinalized);  // came from the tentative picture

    timeline.reset();
    EXPECT_EQ(timeline.numFrames(), 0);
    EXPECT_TRUE(spans(timeline.segments()).empty());
    // A reset timeline starts with every speaker inactive.
    timeline.addChunk({0, activity(4, 0, {}), 4});
    // The turn before the reset ran to the last frame. Had it stayed open, the first frame at 0.1
    // would close it and a segment would appear here.
    EXPECT_TRUE(spans(timeline.segments()).empty());
}

}  // namespace
