#pragma once
// The floating indicator's geometry and looks as pure functions, so the panel (Qt) only draws:
// the pill's size per state, where it sits (its centre kept, clamped into the visible screen
// area), the colours and title per state, the level-meter bars and their smoothing, the warning
// frame, and which callback a click means.
//
//   auto frame = kavel::app::IndicatorLayout::frameForState({state, hovered, meeting, handsFree},
//                                                           screen, currentCentre, config.indicatorOrigin);
//
// Coordinates: screen points with the origin at the bottom left (y grows upwards), as the settings
// store them. Thread-safety: pure functions.
#include "KavelNativeApp/Controller/AppStateTypes.h"
#include "KavelNativeApp/Controller/KavelTheme.h"
#include "KavelNativeApp/Controller/Models.h"

#include <optional>
#include <string>
#include <vector>

namespace kavel::app {

struct IndicatorRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const IndicatorRect&) const = default;
    CGPointCodable centre() const { return {x + width / 2, y + height / 2}; }
};

struct IndicatorLook {
    ThemeColor background;
    ThemeColor border;
    std::string title;  // "" for none
    ThemeColor titleColor;
    double panelAlpha = 1.0;
    bool operator==(const IndicatorLook&) const = default;
};

struct IndicatorSituation {
    DictationState state = DictationState::idle;
    bool hovered = false;
    bool meetingRecording = false;
    bool handsFree = false;
};

enum class IndicatorClick { none, stopMeeting, confirmDiscardMeeting, cancelToggleDictation, stopToggleDictation };

struct IndicatorLayout {
    /// Width and height of the pill for a situation.
    static std::pair<double, double> size(const IndicatorSituation& situation);
    /// The panel frame: centred on the current panel's centre, else the saved centre, else the middle
    /// of the visible frame 26 points above its bottom; then clamped into the visible frame. Without
    /// a screen: 64 by 28 at the origin.
    static IndicatorRect frameForState(const IndicatorSituation& situation,
                                       const std::optional<IndicatorRect>& visibleFrame,
                                       const std::optional<CGPointCodable>& currentCentre,
                                       const std::optional<CGPointCodable>& savedCentre);
    static IndicatorLook styleForState(const IndicatorSituation& situation, const std::string& hotkeyLabel);
    /// 260 by 36 around the centre, wider when the text needs more (`fittingWidth`, at most the
    /// visible frame's width), clamped into the visible frame.
    static IndicatorRect warningFrame(const CGPointCodable& centre, const IndicatorRect& visibleFrame,
                                      double fittingWidth = 0);

    /// Base heights of the meter bars: 4 bars 0.7 1 1 0.7, otherwise five 0.6 0.85 1 0.85 0.6.
    static std::vector<double> barBaseHeights(int barCount);
    /// The first bar's x in the panel.
    static double firstBarX(double panelWidth, double xOffset, double rightPadding, int barCount);
    /// One meter tick: the new smoothed amplitude from the previous one and the level in dB (none:
    /// no provider).
    static double smoothedAmplitude(double previous, std::optional<double> levelDecibels);
    /// Height of bar i for a smoothed amplitude.
    static double barHeight(double amplitude, double baseHeight) { return 5 + 21 * amplitude * baseHeight; }

    /// What a click without a drag means.
    static IndicatorClick click(const IndicatorSituation& situation, double x, bool optionOrRightClick);
};

}  // namespace kavel::app
