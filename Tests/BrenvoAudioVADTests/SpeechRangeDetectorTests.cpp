#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "BrenvoAudio/VAD/SpeechRangeDetector.h"

using namespace brenvo;
using Ranges = std::vector<SpeechRangeDetector::Range>;

TEST(SpeechRangeDetector, Table) {
    VadSegmentationConfig padded;
    padded.speechPadding = 0.2;
    padded.minSilenceDuration = 0;
    VadSegmentationConfig limited;
    limited.maxSpeechDuration = 1.0;

    struct Case {
        const char* name;
        std::vector<float> p;
        int64_t length;
        VadSegmentationConfig config;
        Ranges expected;
    };
    const auto defaults = VadSegmentationConfig::defaultConfig();
    const Case cases[] = {
        {"silence ends speech", {0.1f, 0.9f, 0.95f, 0.2f, 0.2f, 0.2f, 0.2f, 0.1f}, 32768, defaults, {{2496, 13888}}},
        {"start padding floors at zero", {0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, 20480, defaults, {{0, 5696}}},
        {"speech to the end", {0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, 20000, defaults, {{0, 20000}}},
        {"last-chunk speech just long enough", {0.1f, 0.9f}, 6496, defaults, {{2496, 6496}}},
        {"last-chunk speech too short", {0.1f, 0.9f}, 6495, defaults, {}},
        {"short gap shared", {0.9f, 0.1f, 0.9f}, 12288, padded, {{0, 6144}, {6144, 12288}}},
        {"forced split at the silence",
         {0.9f, 0.9f, 0.1f, 0.9f, 0.9f, 0.9f},
         24576,
         limited,
         {{0, 9792}, {14784, 24576}}},
        {"nothing but silence", {0.1f, 0.2f, 0.3f}, 12288, defaults, {}},
        {"no probabilities", {}, 12288, defaults, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeechRangeDetector::detect(c.p, c.length, 0.85f, c.config), c.expected) << c.name;
    }
}

TEST(SpeechRangeDetector, ForcedSplitResumesAfterAnEarlierSilence) {
    // Speech with a quiet gap, then a long run: the first split lands at the gap and speech goes
    // on from where it resumed; the second finds no candidate and cuts at the chunk.
    VadSegmentationConfig config;
    config.maxSpeechDuration = 1.5;  // 24000 − 4096 = 19904 samples without padding
    config.speechPadding = 0;
    const std::vector<float> p{0.9f, 0.1f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f};
    const auto ranges = SpeechRangeDetector::detect(p, 8 * 4096, 0.85f, config);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], (SpeechRangeDetector::Range{0, 4096}));
    EXPECT_EQ(ranges[1].first, 8192);
    EXPECT_EQ(ranges[1].second, 7 * 4096);
}

TEST(SpeechRangeDetector, UnrepresentableDurationsAreRejected) {
    VadSegmentationConfig config;
    config.minSilenceDuration = std::numeric_limits<double>::infinity();
    EXPECT_THROW(SpeechRangeDetector::detect({0.9f}, 4096, 0.85f, config), std::invalid_argument);
    // Paddings and lengths whose sample counts fit 64 bits but whose sums would not are refused
    // rather than overflowing (2 × 8e18 samples of padding).
    for (double seconds : {5e14, -5e14}) {
        config = VadSegmentationConfig();
        config.speechPadding = seconds;
        EXPECT_THROW(SpeechRangeDetector::detect({0.9f}, 4096, 0.85f, config), std::invalid_argument) << seconds;
        config = VadSegmentationConfig();
        config.maxSpeechDuration = seconds;
        EXPECT_THROW(SpeechRangeDetector::detect({0.9f}, 4096, 0.85f, config), std::invalid_argument) << seconds;
    }
    config = VadSegmentationConfig();
    config.maxSpeechDuration = std::numeric_limits<double>::infinity();
    EXPECT_EQ(SpeechRangeDetector::detect({0.9f}, 4096, 0.85f, config), (Ranges{{0, 4096}}));
}

// When speech runs past the maximum, the split goes to the longest earlier silence that dipped to
// silenceThresholdForSplit or below; failing that, to the longest silence (or, with
// useMaxPossibleSilenceAtMaxSpeech false, the latest one); silences not longer than
// minSilenceAtMaxSpeech are no candidates, and with none the speech is cut where it stands.
TEST(SpeechRangeDetector, ForcedSplitChoosesItsSilence) {
    // Silence A: chunks 1–2 at 0.5 (8,192 samples, minimum 0.5); silence B: chunk 4 at 0.2 (4,096
    // samples, minimum 0.2). The limit (22,000 samples after the chunk) is passed at chunk 6.
    const std::vector<float> p{0.9f, 0.5f, 0.5f, 0.9f, 0.2f, 0.9f, 0.9f, 0.9f};
    const int64_t length = 8 * 4096;
    const Ranges atA{{0, 4096}, {12288, length}};
    const Ranges atB{{0, 16384}, {20480, length}};
    struct Case {
        const char* name;
        float silenceThresholdForSplit;
        bool useMaxPossible;
        double minSilenceAtMaxSpeech;
        Ranges expected;
    };
    const Case cases[] = {
        {"only B dips low enough", 0.3f, true, 0.098, atB},
        {"both dip: the longer", 0.6f, true, 0.098, atA},
        {"both dip, latest not preferred", 0.6f, false, 0.098, atA},
        {"neither dips: the longest", 0.1f, true, 0.098, atA},
        {"neither dips: the latest", 0.1f, false, 0.098, atB},
        {"B too short to count", 0.3f, true, 0.3, atA},
        {"B too short, latest remaining", 0.3f, false, 0.3, atA},
        {"no candidate: cut at the chunk", 0.3f, true, 0.6, {{0, 24576}, {28672, length}}},
    };
    for (const auto& c : cases) {
        VadSegmentationConfig config;
        config.speechPadding = 0;
        config.maxSpeechDuration = 26096.0 / 16000;  // 22,000 samples once the chunk is taken off
        config.silenceThresholdForSplit = c.silenceThresholdForSplit;
        config.useMaxPossibleSilenceAtMaxSpeech = c.useMaxPossible;
        config.minSilenceAtMaxSpeech = c.minSilenceAtMaxSpeech;
        EXPECT_EQ(SpeechRangeDetector::detect(p, length, 0.85f, config), c.expected) << c.name;
    }
}

// The offset threshold decides which chunks inside speech count as silence.
TEST(SpeechRangeDetector, NegativeThresholdDecidesWhatIsSilence) {
    // Speech, then 0.6 to the end: silence only when 0.6 is below the offset.
    const std::vector<float> p{0.9f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f};
    const int64_t length = 6 * 4096;
    struct Case {
        std::optional<float> negativeThreshold;
        float negativeThresholdOffset;
        Ranges expected;
    };
    const Case cases[] = {
        {std::nullopt, 0.15f, {{0, 4096}}},   // offset 0.70
        {std::nullopt, 0.2f, {{0, 4096}}},    // 0.65
        {std::nullopt, 0.3f, {{0, length}}},  // 0.55
        {0.65f, 0.15f, {{0, 4096}}},         {0.5f, 0.15f, {{0, length}}},
        {0.6f, 0.15f, {{0, length}}},  // not below: the offset itself is no silence
    };
    for (const auto& c : cases) {
        VadSegmentationConfig config;
        config.speechPadding = 0;
        config.negativeThreshold = c.negativeThreshold;
        config.negativeThresholdOffset = c.negativeThresholdOffset;
        EXPECT_EQ(SpeechRangeDetector::detect(p, length, 0.85f, config), c.expected)
            << c.negativeThreshold.value_or(-1) << " / " << c.negativeThresholdOffset;
    }
}
