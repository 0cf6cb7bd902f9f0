#pragma once
// The dashboard and first-run windows, sized and placed inside the available area of their screen:
// the sizes the windows ask for do not fit every screen (1120 x 790 plus a title bar is taller than
// a 1280 x 800 one), so a window shrinks to the area and is moved into it, frame included.
//
//   auto window = kavel::views::makePageWindow(model, "Dashboard.qml", "Kavel");
//   kavel::views::WindowPlacement::placeDashboard(*window);   // before show(); re-fits once framed
//
// Thread-safety: GUI thread only.
#include "KavelNativeApp/Views/Qt/ViewModel.h"

#include <QMargins>
#include <QQuickView>
#include <QRect>

#include <memory>
#include <optional>

namespace kavel::views {

/// A window showing one page of qrc:/KavelViews with `model` as its "kavel" context property.
std::unique_ptr<QQuickView> makePageWindow(ViewModel& model, const char* page, const QString& title);

struct WindowPlacement {
    static constexpr QSize dashboardSize{1120, 790};
    static constexpr QSize dashboardMinimum{900, 600};
    static constexpr QPoint dashboardOrigin{180, 140};
    static constexpr QSize onboardingSize{720, 620};
    static constexpr QSize onboardingMinimum{680, 580};

    /// The content rectangle of a window that wants `wanted` with its frame's top-left at `origin`
    /// from the area's top-left (none: centred), within `available` with the frame's `margins`.
    static QRect fit(const QRect& available, const QMargins& margins, QSize wanted, std::optional<QPoint> origin);

    static void placeDashboard(QWindow& window);
    static void placeOnboarding(QWindow& window);
    /// Sizes and places the window on its screen now (the minimum size included), and once more
    /// when it is first exposed, with the frame the window manager gave it.
    static void place(QWindow& window, QSize wanted, QSize minimum, std::optional<QPoint> origin);
};

}  // namespace kavel::views
