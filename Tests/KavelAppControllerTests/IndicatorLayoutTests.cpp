/*
 * Checks the indicator's geometry, appearance, click results and level meter as plain functions of
 * their arguments. Nothing is shared between the tests, and the one value carried from call to
 * call is the amplitude that the meter test feeds back in. Expected values are compared exactly,
 * doubles included, so a change in rounding or in the order of clamping shows up here.
 */
#include "KavelNativeApp/Controller/IndicatorLayout.h"

#include <gtest/gtest.h>

using namespace kavel::app;
using S = DictationState;

TEST(IndicatorLayout, FramesPerStateKeepTheCentreInsideTheVisibleFrame) {
    // The frame spans x 0 to 1440 and y 40 to 900, with y growing upwards.
    const IndicatorRect screen{0, 40, 1440, 860};  // a dock below: the visible frame starts at y 40
    struct Case {
        const char* name;
        // After the state come three flags, in the order the rows use them: hovered, meeting,
        // hands-free.
        IndicatorSituation situation;
        std::optional<CGPointCodable> current, saved;
        IndicatorRect expected;
    };
    // Sizes differ per state but the default centre stays at (720, 66): idle is 696 + 48/2 and 54
    // + 24/2, hovered is 604 + 232/2 and 50 + 32/2. A given centre is turned into an origin and
    // then clamped: (5000, -300) ends at x 1440 - 48 = 1392 and y 40, and (10, 2000) for the 128
    // by 28 pill ends at x 0 and y 900 - 28 = 872.
    const Case cases[] = {
        {"idle default place", {S::idle}, {}, {}, {696, 54, 48, 24}},
        {"hovered idle", {S::idle, true}, {}, {}, {604, 50, 232, 32}},
        {"preparing", {S::preparing}, {}, {}, {696, 54, 48, 24}},
        {"meeting", {S::recording, false, true}, {}, {}, {682, 52, 76, 28}},
        {"hands-free", {S::recording, false, false, true}, {}, {}, {679, 56, 82, 20}},
        {"hold-to-talk", {S::recording}, {}, {}, {676, 52, 88, 28}},
        {"transcribing", {S::transcribing}, {}, {}, {656, 52, 128, 28}},
        {"saved centre", {S::idle}, {}, CGPointCodable{300, 500}, {276, 488, 48, 24}},
        {"current centre wins", {S::idle}, CGPointCodable{100, 100}, CGPointCodable{300, 500}, {76, 88, 48, 24}},
        {"saved centre off screen pulled back", {S::idle}, {}, CGPointCodable{5000, -300}, {1392, 40, 48, 24}},
        {"clamped at the top left", {S::transcribing}, CGPointCodable{10, 2000}, {}, {0, 872, 128, 28}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IndicatorLayout::frameForState(c.situation, screen, c.current, c.saved), c.expected);
    }
    // Without a screen there is nothing to centre on or clamp to: the result is a fixed 64 by 28
    // at the origin, not the usual idle size.
    EXPECT_EQ(IndicatorLayout::frameForState({S::idle}, std::nullopt, {}, {}), (IndicatorRect{0, 0, 64, 28}));
    // Centre x 20 minus half of 260 is -110, which is pulled back to 0; y is 60 - 36/2 = 42.
    EXPECT_EQ(IndicatorLayout::warningFrame({20, 60}, screen), (IndicatorRect{0, 42, 260, 36}));
    // A longer text widens the pill around its centre, never past the screen.
    EXPECT_EQ(IndicatorLayout::warningFrame({700, 60}, screen, 200), (IndicatorRect{570, 42, 260, 36}));
    // The width is rounded up to 390, so x is 700 - 195 = 505. The 200 of the line before stays at
    // the minimum of 260.
    EXPECT_EQ(IndicatorLayout::warningFrame({700, 60}, screen, 389.4), (IndicatorRect{505, 42, 390, 36}));
    EXPECT_EQ(IndicatorLayout::warningFrame({700, 60}, {0, 0, 300, 200}, 389), (IndicatorRect{0, 42, 300, 36}));
}

TEST(IndicatorLayout, LooksTitlesAndClicks) {
    EXPECT_EQ(IndicatorLayout::styleForState({S::idle, true}, "Fn").title, "Hold Fn to transcribe");
    EXPECT_EQ(IndicatorLayout::styleForState({S::idle}, "Fn").panelAlpha, 0.82);
    EXPECT_EQ(IndicatorLayout::styleForState({S::transcribing}, "Fn").title, "Transcribing");
    EXPECT_EQ(IndicatorLayout::styleForState({S::recording}, "Fn").background, (ThemeColor{211, 47, 47, 0.72}));

    const IndicatorSituation handsFree{S::recording, false, false, true};
    // The cancel area at the left exists only in hands-free mode: x 12 cancels here, while the
    // same x in a plain recording stops.
    EXPECT_EQ(IndicatorLayout::click(handsFree, 12, false), IndicatorClick::cancelToggleDictation);
    EXPECT_EQ(IndicatorLayout::click(handsFree, 40, false), IndicatorClick::stopToggleDictation);
    EXPECT_EQ(IndicatorLayout::click(handsFree, 40, true), IndicatorClick::cancelToggleDictation);
    EXPECT_EQ(IndicatorLayout::click({S::recording}, 12, false), IndicatorClick::stopToggleDictation);
    // The meeting flag decides before the dictation state does, so idle and recording both lead to
    // a meeting action.
    EXPECT_EQ(IndicatorLayout::click({S::idle, false, true}, 5, false), IndicatorClick::stopMeeting);
    EXPECT_EQ(IndicatorLayout::click({S::recording, false, true}, 5, true), IndicatorClick::confirmDiscardMeeting);
    EXPECT_EQ(IndicatorLayout::click({S::transcribing}, 5, false), IndicatorClick::none);
}

TEST(IndicatorLayout, MeterBarsAndSmoothing) {
    EXPECT_EQ(IndicatorLayout::firstBarX(76, 26, 0, 4), 26 + (76 - 26 - 24) / 2.0);  // 4 bars of 3, gaps of 4
    // Five bars of 3 and four gaps of 4 take 31; 82 - 24 - 24 - 31 leaves 3, half of it on each
    // side, so the first bar starts at 25.5.
    EXPECT_EQ(IndicatorLayout::firstBarX(82, 24, 24, 5), 24 + (82 - 48 - 31) / 2.0);
    EXPECT_EQ(IndicatorLayout::barBaseHeights(4).size(), 4u);
    EXPECT_EQ(IndicatorLayout::barBaseHeights(5)[2], 1.0);
    double a = 0;
    for (int i = 0; i < 10; ++i) a = IndicatorLayout::smoothedAmplitude(a, std::nullopt);
    EXPECT_EQ(IndicatorLayout::barHeight(a, 1.0), 5.0) << "no level provider: bars stay at 5 points";
    EXPECT_EQ(IndicatorLayout::smoothedAmplitude(0, -5.0), 0.5);  // -5 dB + 40 = 35 → full scale
    // One step moves halfway to the target. A level of -160 dB is below the scale and counts as 0,
    // so 0.5 becomes 0.25.
    EXPECT_EQ(IndicatorLayout::smoothedAmplitude(0.5, -160.0), 0.25);
}
