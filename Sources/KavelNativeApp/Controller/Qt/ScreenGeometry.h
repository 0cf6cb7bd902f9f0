#pragma once
// Converts between the settings' screen points (origin at the bottom left of the main screen, y
// growing upwards) and Qt's window coordinates (origin at the top left, y growing downwards), and
// gives the main screen's visible frame in the former.
//
//   auto visible = kavel::app::ScreenGeometry::mainVisibleFrame();   // none without a screen
//   window->setGeometry(kavel::app::ScreenGeometry::toWindowRect(frame));
//
// Thread-safety: GUI thread only (reads QGuiApplication's screens).
#include "KavelNativeApp/Controller/IndicatorLayout.h"

#include <QRect>

#include <optional>

namespace kavel::app {

struct ScreenGeometry {
    /// The primary screen's available area (without panels and docks); none without a screen.
    static std::optional<IndicatorRect> mainVisibleFrame();
    static QRect toWindowRect(const IndicatorRect& frame);
    static IndicatorRect fromWindowRect(const QRect& rect);
};

}  // namespace kavel::app
