#include "KavelNativeApp/Controller/Qt/ScreenGeometry.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace kavel::app {
namespace {
// The flip is measured against the primary screen's height, so points on other screens keep their
// place relative to it.
double primaryHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}
}  // namespace

std::optional<IndicatorRect> ScreenGeometry::mainVisibleFrame() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return fromWindowRect(screen->availableGeometry());
}

QRect ScreenGeometry::toWindowRect(const IndicatorRect& frame) {
    const double top = primaryHeight() - (frame.y + frame.height);
    return QRect(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(top)),
                 static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
}

IndicatorRect ScreenGeometry::fromWindowRect(const QRect& rect) {
    return {double(rect.x()), primaryHeight() - (rect.y() + rect.height()), double(rect.width()),
            double(rect.height())};
}

}  // namespace kavel::app
