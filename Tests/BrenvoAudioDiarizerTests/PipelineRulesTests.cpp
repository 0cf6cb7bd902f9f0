/*
 * Exercises the pipeline's rules on small hand-made score and activity tables instead of real
 * model output. Class scores are first decoded into per-frame activity for three local speakers;
 * from such activity come the masks, the sums per speaker and finally the timed segments. Activity
 * tables are indexed by frame and then speaker, while masks are indexed by speaker and then frame.
 * Timing expectations rest on the default window step of 0.016875 seconds per frame.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "BrenvoAudio/Diarizer/DiarizerManager.h"
#include "BrenvoAudio/Diarizer/SegmentationProcessor.h"

using namespace brenvo;
using Segments = SegmentationProcessor::Segments;

namespace {

// Builds one frame of seven class scores in which only `best` is raised. `best` must lie in 0..6,
// since the index is not checked.
std::vector<float> scores(int best, float value = 1.0f) {
    std::vector<float> s(7, 0.0f);
    s[static_cast<size_t>(best)] = value;
    return s;
}

// One frame per row of values, for three local speakers.
DiarizerManager::Activity frames(std::initializer_list<std::vector<float>> rows) {
    return rows;
}

// Marks one speaker active in the first `count` of `total` frames and leaves the rest silent.
// `count` must not exceed `total`, and `speaker` must be below 3.
DiarizerManager::Activity speaking(int count, int speaker, int total) {
    DiarizerManager::Activity a(static_cast<size_t>(total), std::vector<float>(3, 0.0f));
    for (int f = 0; f < count; ++f) a[static_cast<size_t>(f)][static_cast<size_t>(speaker)] = 1.0f;
    return a;
}

}  // namespace

// In a tie the lowest class index wins: classes 0 and 2 decode as silence, classes 2 and 4 as the
// second speaker alone. Classes 4, 5 and 6 stand for pairs of speakers, so two columns are set.
TEST(PowersetDecoding, ClassesTiesAndWidth) {
    std::vector<float> tie02(7, 0.0f);
    tie02[0] = tie02[2] = 5.0f;
    std::vector<float> tie24(7, -1.0f);
    tie24[2] = tie24[4] = 3.0f;
    const Segments input{{scores(0), scores(5), tie02, tie24, scores(4), scores(6), scores(3)}};
    const Segments decoded = SegmentationProcessor::powersetConversion(input);
    ASSERT_EQ(decoded.size(), 1u);
    const std::vector<std::vector<float>> expected{{0, 0, 0}, {1, 0, 1}, {0, 0, 0}, {0, 1, 0},
                                                   {1, 1, 0}, {0, 1, 1}, {0, 0, 1}};
    EXPECT_EQ(decoded[0], expected);
    // A chunk without frames comes back as it went in.
    EXPECT_EQ(SegmentationProcessor::powersetConversion(Segments{{}}), Segments{{}});
    // A class beyond the table decodes as silence rather than reading past it.
    EXPECT_EQ(SegmentationProcessor::powersetConversion(Segments{{{0, 0, 0, 0, 0, 0, 0, 9}}})[0][0],
              (std::vector<float>{0, 0, 0}));
}

TEST(PipelineRules, MasksLeaveOutOverlapAndActivitiesSum) {
    const auto a = frames({{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {std::nanf(""), 0, 0}});
    const auto masks = DiarizerManager::speakerMasks(a);
    ASSERT_EQ(masks.size(), 3u);
    EXPECT_EQ(masks[0][0], 1.0f);
    EXPECT_EQ(masks[0][1], 0.0f);  // overlapped frame
    EXPECT_EQ(masks[1][1], 0.0f);
    EXPECT_EQ(masks[1][2], 1.0f);
    EXPECT_EQ(masks[1][3], 0.0f);  // a NaN sum is not clean
    // Unlike the masks, the sums keep overlapped frames: speaker 0 gets 1 + 1 + 0 = 2, and so does
    // speaker 1.
    const auto activities = DiarizerManager::calculateSpeakerActivities(frames({{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
    EXPECT_EQ(activities, (std::vector<float>{2, 2, 0}));
    EXPECT_TRUE(DiarizerManager::calculateSpeakerActivities({}).empty());
}

TEST(PipelineRules, SegmentsFollowThresholdsDurationAndActivity) {
    DiarizerManager diarizer;
    const std::vector<std::vector<float>> embeddings(3, std::vector<float>(256, 1.0f));
    SlidingWindow window;

    struct Case {
        const char* name;
        DiarizerManager::Activity activity;
        std::vector<float> activities;
        std::vector<std::string> ids;
        size_t expected;
    };
    // At 0.016875 seconds per frame, 59 frames last 0.995625 seconds and 60 last 1.0125, on either
    // side of the default minimum of 1 second. The last case has enough frames but an activity sum
    // of 9, under the default minimum of 10.
    const Case cases[] = {
        {"59 frames is too short", speaking(59, 0, 100), {59, 0, 0}, {"1", "", ""}, 0},
        {"60 frames is kept", speaking(60, 0, 100), {60, 0, 0}, {"1", "", ""}, 1},
        {"unassigned speaker emits nothing", speaking(60, 0, 100), {60, 0, 0}, {"", "", ""}, 0},
        {"below the activity minimum", speaking(60, 0, 100), {9, 0, 0}, {"1", "", ""}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diarizer.createTimedSegments(c.activity, window, embeddings, c.ids, c.activities).size(), c.expected)
            << c.name;
    }

    // Speaker 1 above 0.3 lowers speaker 0's threshold to 0.15.
    DiarizerManager::Activity soft(80, {0.2f, 0.35f, 0.0f});
    auto both = diarizer.createTimedSegments(soft, window, embeddings, {"1", "2", ""}, {80, 80, 0});
    EXPECT_EQ(both.size(), 2u);
    // Exactly 0.3 is not above 0.3, so the threshold is not lowered for speaker 0, and 0.3 is not
    // enough for speaker 1 either.
    DiarizerManager::Activity quiet(80, {0.2f, 0.3f, 0.0f});
    EXPECT_TRUE(diarizer.createTimedSegments(quiet, window, embeddings, {"1", "2", ""}, {80, 80, 0}).empty());
}

TEST(PipelineRules, OpenSegmentEndsAtChunkEndAndQualityScore) {
    DiarizerManager diarizer;
    std::vector<float> embedding(256, 0.0f);
    embedding[0] = 5.0f;  // norm 5 → factor 0.5
    DiarizerManager::Activity a(100, std::vector<float>(3, 0.0f));
    for (int f = 0; f < 70; ++f) a[static_cast<size_t>(f)][1] = 1.0f;    // 0..70
    for (int f = 20; f < 100; ++f) a[static_cast<size_t>(f)][0] = 1.0f;  // 20..end, still open
    SlidingWindow window;
    // The window start shifts every time by 10 seconds: frame 70 lies at 1.18125 and so becomes
    // 11.18125.
    window.start = 10.0;
    const auto segments =
        diarizer.createTimedSegments(a, window, {embedding, embedding, embedding}, {"7", "8", ""}, {80, 70, 0});
    // Local speaker 0 begins at frame 20 and local speaker 1 at frame 0, so the output order
    // differs from the speaker order. Their overlap in frames 20 to 69 does not split either
    // segment.
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].speakerId(), "8");  // sorted by start
    EXPECT_FLOAT_EQ(segments[0].startTimeSeconds(), 10.0f);
    EXPECT_FLOAT_EQ(segments[0].endTimeSeconds(), static_cast<float>(70 * 0.016875 + 10.0));
    EXPECT_EQ(segments[1].speakerId(), "7");
    // No silent frame closes this segment, so it ends at the frame count, 100, one past the last
    // index.
    EXPECT_FLOAT_EQ(segments[1].endTimeSeconds(), static_cast<float>(100 * 0.016875 + 10.0));
    EXPECT_FLOAT_EQ(segments[1].qualityScore(), (80.0f / 80.0f) * 0.5f);
    EXPECT_EQ(segments[1].embedding(), embedding);
}
