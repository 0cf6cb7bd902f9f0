#include <gtest/gtest.h>

#include "BrenvoAudio/Diarizer/Offline/OfflineReconstruction.h"

namespace {

using brenvo::OfflineDiarizerConfig;
using brenvo::OfflineReconstruction;
using brenvo::SegmentationOutput;

// One window of `frames` frames; `active[s]` lists [first, last] frames where local speaker s has `level`.
std::vector<std::vector<float>> windowWeights(int frames, const std::vector<std::pair<int, int>>& active,
                                              float level = 1.0f) {
    std::vector<std::vector<float>> weights(static_cast<size_t>(frames), std::vector<float>(3, 0.0f));
    for (size_t s = 0; s < active.size(); ++s)
        for (int f = active[s].first; f <= active[s].second && f < frames; ++f)
            if (f >= 0) weights[static_cast<size_t>(f)][s] = level;
    return weights;
}

SegmentationOutput segmentation(std::vector<std::vector<std::vector<float>>> windows, std::vector<double> offsets,
                                double frameDuration) {
    SegmentationOutput out;
    out.numChunks = static_cast<int64_t>(windows.size());
    out.numFrames = static_cast<int64_t>(windows.front().size());
    out.numSpeakers = 3;
    out.speakerWeights = std::move(windows);
    out.chunkOffsets = std::move(offsets);
    out.frameDuration = frameDuration;
    return out;
}

OfflineDiarizerConfig settings(double minSegment = 1.0, double minGap = 0.125, bool exclusive = true) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.embedding.minSegmentDurationSeconds = minSegment;
    config.postProcessing.minGapDurationSeconds = minGap;
    config.postProcessing.exclusiveSegments = exclusive;
    return config;
}

struct Span {
    std::string speaker;
    float start, end;
    bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const std::vector<brenvo::TimedSpeakerSegment>& segments) {
    std::vector<Span> result;
    for (const auto& s : segments) result.push_back({s.speakerId(), s.startTimeSeconds(), s.endTimeSeconds()});
    return result;
}

void PrintTo(const Span& s, std::ostream* os) {
    *os << s.speaker << "[" << s.start << ", " << s.end << ")";
}

const std::vector<std::vector<double>> twoCentroids{{1.0, 0.0}, {0.0, 1.0}};

TEST(OfflineReconstruction, TurnsBecomeSegmentsNamedByClusterIndex) {
    // Frames of 0.125 s: speaker slot 0 (cluster 1) speaks first, slot 1 (cluster 0) second.
    const auto seg = segmentation({windowWeights(16, {{0, 7}, {8, 15}})}, {0.0}, 0.125);
    const OfflineReconstruction reconstruction(settings());
    const auto segments = reconstruction.buildSegments(seg, {{1, 0, -2}}, twoCentroids);
    EXPECT_EQ(spans(segments), (std::vector<Span>{{"S2", 0.0f, 1.0f}, {"S1", 1.0f, 2.0f}}));  // exactly D long: kept
    EXPECT_EQ(segments[0].embedding(), (std::vector<float>{0.0f, 1.0f}));
    EXPECT_FLOAT_EQ(segments[0].qualityScore(), 1.0f);
    const auto database = reconstruction.buildSpeakerDatabase(segments);
    EXPECT_EQ(database.at("S1"), (std::vector<float>{1.0f, 0.0f}));
    EXPECT_EQ(database.at("S2"), (std::vector<float>{0.0f, 1.0f}));
}

TEST(OfflineReconstruction, SilentClustersNeverFillTheSpeakerCount) {
    // Slot 2 is active but has no cluster, so the frame count reaches 2 where only cluster 0 is
    // active: cluster 1 is silent there and must get no segment.
    const auto seg = segmentation({windowWeights(24, {{0, 23}, {-1, -1}, {8, 23}})}, {0.0}, 0.125);
    const auto segments = OfflineReconstruction(settings()).buildSegments(seg, {{0, -2, -2}}, twoCentroids);
    EXPECT_EQ(spans(segments), (std::vector<Span>{{"S1", 0.0f, 3.0f}}));
}

TEST(OfflineReconstruction, MergesAtTheGapThresholdAndDropsShortSegments) {
    // Cluster 0: frames 0–7, gap of one frame (0.125 = G), 9–16; then a gap of two frames, 19–26.
    auto weights = windowWeights(40, {{0, 7}});
    for (int f = 9; f <= 16; ++f) weights[static_cast<size_t>(f)][0] = 1.0f;
    for (int f = 19; f <= 26; ++f) weights[static_cast<size_t>(f)][0] = 1.0f;
    for (int f = 30; f <= 33; ++f) weights[static_cast<size_t>(f)][0] = 1.0f;  // 0.5 s: shorter than D
    const auto seg = segmentation({weights}, {0.0}, 0.125);
    const auto segments = OfflineReconstruction(settings()).buildSegments(seg, {{0, -2, -2}}, twoCentroids);
    EXPECT_EQ(spans(segments), (std::vector<Span>{{"S1", 0.0f, 2.125f}, {"S1", 2.375f, 3.375f}}));
}

TEST(OfflineReconstruction, OverlapsAreTrimmedAndTheirQualityScaled) {
    const auto seg = segmentation({windowWeights(24, {{0, 15}, {8, 23}})}, {0.0}, 0.125);
    const auto exclusive = OfflineReconstruction(settings()).buildSegments(seg, {{0, 1, -2}}, twoCentroids);
    ASSERT_EQ(spans(exclusive), (std::vector<Span>{{"S1", 0.0f, 2.0f}, {"S2", 2.0f, 3.0f}}));
    EXPECT_FLOAT_EQ(exclusive[1].qualityScore(), 0.5f);

    const auto overlapping =
        OfflineReconstruction(settings(1.0, 0.125, false)).buildSegments(seg, {{0, 1, -2}}, twoCentroids);
    EXPECT_EQ(spans(overlapping), (std::vector<Span>{{"S1", 0.0f, 2.0f}, {"S2", 1.0f, 3.0f}}));

    // A segment wholly inside an earlier one goes.
    const auto inside = segmentation({windowWeights(24, {{0, 23}, {8, 15}})}, {0.0}, 0.125);
    EXPECT_EQ(spans(OfflineReconstruction(settings()).buildSegments(inside, {{0, 1, -2}}, twoCentroids)),
              (std::vector<Span>{{"S1", 0.0f, 3.0f}}));
}

TEST(OfflineReconstruction, OverlappingWindowsAverageOnlyWhereAClusterIsActive) {
    // Window 0 at 0 s has cluster 0 at 0.8 on its first 8 frames; window 1 at 0.5 s has it silent
    // and an unassigned slot speaking over global frames 4–7, which keeps the count at one there.
    const auto seg =
        segmentation({windowWeights(16, {{0, 7}}, 0.8f), windowWeights(16, {{-1, -1}, {0, 3}})}, {0.0, 0.5}, 0.125);
    const auto segments =
        OfflineReconstruction(settings(0.5)).buildSegments(seg, {{0, -2, -2}, {0, -2, -2}}, twoCentroids);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_FLOAT_EQ(segments[0].qualityScore(), 0.8f);  // the one active window's value, not half of it
    EXPECT_FLOAT_EQ(segments[0].endTimeSeconds(), 1.0f);
}

TEST(OfflineReconstruction, DegenerateInputs) {
    const OfflineReconstruction reconstruction(settings());
    auto empty = segmentation({windowWeights(16, {{0, 15}})}, {0.0}, 0.125);
    empty.numChunks = 0;
    EXPECT_TRUE(reconstruction.buildSegments(empty, {{0}}, twoCentroids).empty());
    auto zeroDuration = segmentation({windowWeights(16, {{0, 15}})}, {0.0}, 0.0);
    EXPECT_TRUE(reconstruction.buildSegments(zeroDuration, {{0}}, twoCentroids).empty());

    // No centroids: cluster 0 still names S1, with an empty embedding; a missing cluster list
    // leaves the window unassigned.
    const auto seg = segmentation({windowWeights(16, {{0, 15}}), windowWeights(16, {{0, 15}})}, {0.0, 4.0}, 0.125);
    const auto segments = reconstruction.buildSegments(seg, {{0, -2, -2}}, {});
    EXPECT_EQ(spans(segments), (std::vector<Span>{{"S1", 0.0f, 2.0f}}));
    EXPECT_TRUE(segments[0].embedding().empty());
    EXPECT_TRUE(reconstruction.buildSpeakerDatabase({}).empty());
}

}  // namespace
