/*
 * Feeds hand-picked probabilities straight into VadStreamHysteresis::advance, without a model or
 * audio. Each call takes a state, a probability and a chunk length and returns a new state with at
 * most one event, so a sequence works only if the returned state goes into the next call. Reaching
 * the onset starts speech; falling below the offset makes silence pending, and speech ends once
 * that has lasted long enough.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BrenvoAudio/VAD/VadStreamHysteresis.h"

using namespace brenvo;
using Kind = VadStreamEvent::Kind;

namespace {

// One call and its expected outcome. An empty kind means no event, and index is then ignored.
struct Step {
    float p;
    int64_t length;
    std::optional<Kind> kind;
    int64_t index;
};

// Feeds the probabilities in order with the default settings and checks every event.
void run(const std::vector<Step>& steps, VadStreamState state = VadStreamState::initial(),
         const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig()) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto r = VadStreamHysteresis::advance(state, steps[i].p, steps[i].length, config, 0.85f, false, 1);
        // Stops here on a mismatch, because the lines below read both the event and the expected
        // kind.
        ASSERT_EQ(r.event.has_value(), steps[i].kind.has_value()) << "step " << i;
        if (r.event) {
            EXPECT_EQ(r.event->kind, *steps[i].kind) << "step " << i;
            EXPECT_EQ(r.event->sampleIndex, steps[i].index) << "step " << i;
            // Seconds are not requested in this helper, so events carry only the sample index.
            EXPECT_FALSE(r.event->time);
        }
        state = r.state;
    }
}

}  // namespace

TEST(VadStreamHysteresis, ShortFirstChunkStartsAtZero) {
    // The padding of 1600 samples would put the start at -1600, so it is held at zero. The
    // position still advances by the chunk's real length, 1365.
    const auto r = VadStreamHysteresis::advance(VadStreamState::initial(), 0.9f, 1365,
                                                VadSegmentationConfig::defaultConfig(), 0.85f, false, 1);
    ASSERT_TRUE(r.event);
    EXPECT_TRUE(r.event->isStart());
    EXPECT_EQ(r.event->sampleIndex, 0);
    EXPECT_EQ(r.state.processedSamples, 1365);
    EXPECT_TRUE(r.state.triggered);
}

TEST(VadStreamHysteresis, StartIsPaddedAndEndWaitsForMinimumSilence) {
    // The offset threshold as derived (0.85f − 0.15f rounds to just above the literal 0.70f).
    const float offset = VadSegmentationConfig::defaultConfig().thresholds(0.85f).offset;
    std::vector<Step> steps;
    for (int i = 0; i < 10; ++i) steps.push_back({0.1f, 4096, std::nullopt, 0});  // idle up to 40960
    // Ten chunks put this one's beginning at 40960; less the padding of 1600, speech starts at
    // 39360.
    steps.push_back({0.9f, 4096, Kind::speechStart, 39360});
    steps.push_back({0.5f, 4096, std::nullopt, 0});    // between thresholds: nothing
    steps.push_back({0.85f, 4096, std::nullopt, 0});   // exactly the onset: speech
    steps.push_back({offset, 4096, std::nullopt, 0});  // exactly the offset: not silence
    // Silence pending from 61440 (end of the first quiet chunk); ends once 12000 samples passed.
    steps.push_back({0.1f, 4096, std::nullopt, 0});                       // end 61440, silence 0
    // Silence is measured by position, not by counting quiet chunks, so these 4096 samples still
    // count towards the 12000.
    steps.push_back({0.5f, 4096, std::nullopt, 0});                       // pending kept
    steps.push_back({0.1f, 4096, std::nullopt, 0});                       // 69632: 8192
    steps.push_back({0.1f, 4096, Kind::speechEnd, 61440 + 1600 - 4096});  // 73728: 12288 >= 12000
    // Speech has already ended, so further quiet gives no second end.
    steps.push_back({0.1f, 4096, std::nullopt, 0});                       // idle again
    run(steps);
}

TEST(VadStreamHysteresis, PendingSilenceAt50000EndsAt47504) {
    VadStreamState state;
    state.triggered = true;
    // Chosen so that the first quiet chunk ends at exactly 50000. The end is then 50000 + 1600 -
    // 4096 = 47504.
    state.processedSamples = 50000 - 4096;
    run({{0.1f, 4096, std::nullopt, 0},          // end 50000: pending from 50000
         {0.1f, 4096, std::nullopt, 0},          // 54096
         {0.1f, 4096, std::nullopt, 0},          // 58192
         {0.1f, 4096, Kind::speechEnd, 47504}},  // 62288: silence 12288
        state);
}

TEST(VadStreamHysteresis, SpeechResumingClearsPendingSilence) {
    VadStreamState state;
    state.triggered = true;
    state.tempEndSample = 1000;
    state.processedSamples = 5000;
    const auto r =
        VadStreamHysteresis::advance(state, 0.95f, 4096, VadSegmentationConfig::defaultConfig(), 0.85f, false, 1);
    // Speech was already under way, so resuming is no new start; only the pending position is
    // dropped.
    EXPECT_FALSE(r.event);
    EXPECT_FALSE(r.state.tempEndSample);
    EXPECT_TRUE(r.state.triggered);
}

TEST(VadStreamHysteresis, ZeroMinimumSilenceEndsAtOnceAndNaNChangesNothing) {
    VadSegmentationConfig config;
    config.minSilenceDuration = 0;
    VadStreamState state;
    state.triggered = true;
    state.processedSamples = 8192;
    // Silence becomes pending at the chunk's end, 12288, and zero elapsed samples already satisfy
    // a minimum of zero, so one chunk both marks and ends it.
    auto r = VadStreamHysteresis::advance(state, 0.1f, 4096, config, 0.85f, false, 1);
    ASSERT_TRUE(r.event);
    EXPECT_EQ(r.event->sampleIndex, 12288 + 1600 - 4096);
    EXPECT_FALSE(r.state.triggered);

    // Starts again from the untouched state, which is still in speech. NaN compares false with
    // both thresholds, so only the position moves.
    r = VadStreamHysteresis::advance(state, std::nanf(""), 4096, config, 0.85f, false, 1);
    EXPECT_FALSE(r.event);
    EXPECT_TRUE(r.state.triggered);
    EXPECT_EQ(r.state.processedSamples, 12288);
}

TEST(VadStreamHysteresis, SecondsFollowTheResolution) {
    // 39360 / 16000 is 2.46, and the second argument is the number of decimals kept.
    EXPECT_DOUBLE_EQ(VadStreamHysteresis::secondsAt(39360, 1), 2.5);
    EXPECT_DOUBLE_EQ(VadStreamHysteresis::secondsAt(39360, 2), 2.46);
    EXPECT_DOUBLE_EQ(VadStreamHysteresis::secondsAt(39360, 0), 2.0);
    VadStreamState state;
    // The start is at 40960 - 1600 = 39360, which one decimal rounds to 2.5 s.
    state.processedSamples = 40960;
    const auto r =
        VadStreamHysteresis::advance(state, 0.9f, 4096, VadSegmentationConfig::defaultConfig(), 0.85f, true, 1);
    ASSERT_TRUE(r.event && r.event->time);
    EXPECT_DOUBLE_EQ(*r.event->time, 2.5);
}
