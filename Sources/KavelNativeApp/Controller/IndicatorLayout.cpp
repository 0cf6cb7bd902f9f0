/*
 * Computes the floating indicator's geometry, look, meter values and click meaning from the
 * situation passed in, keeping no state between calls. A frame starts from the size for the
 * situation, is placed around a centre and is then clamped into the visible area. The meter's
 * smoothing needs its last result handed back on the next tick.
 */
#include "KavelNativeApp/Controller/IndicatorLayout.h"

#include <algorithm>
#include <cmath>

namespace kavel::app {
namespace {

constexpr ThemeColor rgba(uint8_t r, uint8_t g, uint8_t b, double a) {
    return ThemeColor{r, g, b, a};
}
constexpr ThemeColor white(double a) {
    return rgba(255, 255, 255, a);
}

// The upper limit is applied last, so it wins when the panel does not fit: 260 wide in an area of
// 200 starts 60 left of the area, with the right edges level.
IndicatorRect clampInto(double x, double y, double width, double height, const IndicatorRect& visible) {
    x = std::min(std::max(x, visible.x), visible.x + visible.width - width);
    y = std::min(std::max(y, visible.y), visible.y + visible.height - height);
    return {x, y, width, height};
}

}  // namespace

std::pair<double, double> IndicatorLayout::size(const IndicatorSituation& s) {
    switch (s.state) {
        case DictationState::idle:
            return s.hovered ? std::pair{232.0, 32.0} : std::pair{48.0, 24.0};
        case DictationState::preparing:
            return {48, 24};
        case DictationState::recording:
            // A meeting is tested before hands-free, here and in click(), so the pill's size and
            // its click agree when both are set.
            if (s.meetingRecording) return {76, 28};
            if (s.handsFree) return {82, 20};
            return {88, 28};
        case DictationState::transcribing:
            return {128, 28};
    }
    return {48, 24};
}

IndicatorRect IndicatorLayout::frameForState(const IndicatorSituation& situation,
                                             const std::optional<IndicatorRect>& visible,
                                             const std::optional<CGPointCodable>& currentCentre,
                                             const std::optional<CGPointCodable>& savedCentre) {
    if (!visible) return {0, 0, 64, 28};
    const auto [width, height] = size(situation);
    const CGPointCodable centre = currentCentre ? *currentCentre
                                  : savedCentre ? *savedCentre
                                                : CGPointCodable{visible->x + visible->width / 2, visible->y + 26};
    // In a 1000 by 800 area at the origin with no centre known, the idle pill is centred on (500,
    // 26) and its corner lands at (476, 14).
    return clampInto(centre.x - width / 2, centre.y - height / 2, width, height, *visible);
}

IndicatorLook IndicatorLayout::styleForState(const IndicatorSituation& s, const std::string& hotkeyLabel) {
    switch (s.state) {
        case DictationState::idle:
            return {rgba(0, 0, 0, s.hovered ? 0.96 : 0.66), white(0.18),
                    s.hovered ? "Hold " + hotkeyLabel + " to transcribe" : "", white(0.92), s.hovered ? 1.0 : 0.82};
        case DictationState::preparing:
            return {rgba(59, 71, 87, 0.94), white(0.24), "", white(0.92), 1.0};
        case DictationState::recording:
            return {rgba(211, 47, 47, 0.72), white(0.24), "", white(0.92), 1.0};
        case DictationState::transcribing:
            return {rgba(217, 154, 17, 0.72), white(0.24), "Transcribing", rgba(0, 0, 0, 1), 1.0};
    }
    return {};
}

IndicatorRect IndicatorLayout::warningFrame(const CGPointCodable& centre, const IndicatorRect& visible,
                                            double fittingWidth) {
    // The floor of 260 is applied last and holds even in a narrower area; a text of 300.4 gives
    // 301 where there is room.
    const double width = std::max(260.0, std::min(std::ceil(fittingWidth), visible.width));
    return clampInto(centre.x - width / 2, centre.y - 18, width, 36, visible);
}

std::vector<double> IndicatorLayout::barBaseHeights(int barCount) {
    if (barCount == 4) return {0.7, 1.0, 1.0, 0.7};
    return {0.6, 0.85, 1.0, 0.85, 0.6};
}

double IndicatorLayout::firstBarX(double panelWidth, double xOffset, double rightPadding, int barCount) {
    // Must follow the fallback in barBaseHeights(), where a count other than 4 also means five
    // bars. Bars are 3 wide with gaps of 4, so five take 31, and in a panel of 88 without offset
    // or padding the first starts at 28.5.
    const int n = barCount == 4 ? 4 : 5;
    return (panelWidth - xOffset - rightPadding - (3.0 * n + 4.0 * (n - 1))) / 2 + xOffset;
}

double IndicatorLayout::smoothedAmplitude(double previous, std::optional<double> levelDecibels) {
    // Maps -40 dB to 0 and -5 dB to 1, so -22.5 dB gives 0.5. Without a level the target is 0 and
    // the bars sink by half each tick, 0.8 to 0.4.
    const double level = levelDecibels ? *levelDecibels + 40 : -120;
    const double normalised = std::clamp(level / 35, 0.0, 1.0);
    return 0.5 * previous + 0.5 * normalised;
}

IndicatorClick IndicatorLayout::click(const IndicatorSituation& s, double x, bool optionOrRightClick) {
    if (optionOrRightClick) {
        if (s.meetingRecording) return IndicatorClick::confirmDiscardMeeting;
        if (s.state == DictationState::recording && s.handsFree) return IndicatorClick::cancelToggleDictation;
        return IndicatorClick::none;
    }
    if (s.meetingRecording) return IndicatorClick::stopMeeting;
    if (s.state != DictationState::recording) return IndicatorClick::none;
    // The left 30 points of the hands-free pill cancel; the rest of it stops and keeps the
    // dictation.
    if (s.handsFree) return x < 30 ? IndicatorClick::cancelToggleDictation : IndicatorClick::stopToggleDictation;
    return IndicatorClick::stopToggleDictation;
}

}  // namespace kavel::app
