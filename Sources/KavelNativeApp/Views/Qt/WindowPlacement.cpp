/*
 * Builds the page windows and fits windows into the available area of their screen. A placement
 * runs in two passes: place() works out the content rectangle with fit() from the margins known so
 * far, then leaves an event filter on the window that calls fit() again once the real frame is
 * known. Both passes use the same wanted size and origin, so only the margins or the screen can
 * change the result.
 */
#include "KavelNativeApp/Views/Qt/WindowPlacement.h"

#include "KavelNativeApp/Views/Qt/ShortcutKeyFilter.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQmlContext>
#include <QScreen>

#include <algorithm>

namespace kavel::views {
namespace {

// Until the window manager has framed the window its margins read as zero; a title bar and thin
// borders are assumed so that the first placement already keeps the title bar on the screen.
QMargins assumedMargins(const QWindow& window) {
    const QMargins margins = window.frameMargins();
    // Zero margins are replaced on xcb only; other platforms, such as offscreen, keep them as they
    // are.
    if (!margins.isNull() || QGuiApplication::platformName() != QLatin1String("xcb")) return margins;
    return {4, 28, 4, 4};
}

// Re-fits the window once, on its first exposure, when the real frame is known.
class RefitOnExpose final : public QObject {
public:
    RefitOnExpose(QWindow& window, QSize wanted, std::optional<QPoint> origin)
        : QObject(&window), window_(window), wanted_(wanted), origin_(origin) {
        // The window is the parent, so it also deletes this filter if no suitable exposure ever
        // comes.
        window.installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        // An exposure with margins still at zero is passed over, and the filter waits for the next
        // one.
        if (event->type() == QEvent::Expose && window_.isExposed() && !window_.frameMargins().isNull()) {
            // Removed before setGeometry(), so the events that the new geometry causes do not
            // start another fit.
            window_.removeEventFilter(this);
            const QRect target = WindowPlacement::fit(available(), window_.frameMargins(), wanted_, origin_);
            if (target != window_.geometry()) window_.setGeometry(target);
            // Deferred, because this object's own eventFilter() is still running.
            deleteLater();
        }
        return false;
    }
    QRect available() const {
        const QScreen* screen = window_.screen() ? window_.screen() : QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect(QPoint(0, 0), wanted_);
    }

private:
    QWindow& window_;
    QSize wanted_;
    std::optional<QPoint> origin_;
};

}  // namespace

std::unique_ptr<QQuickView> makePageWindow(ViewModel& model, const char* page, const QString& title) {
    auto window = std::make_unique<QQuickView>();
    // Set before setSource(), so the page's bindings find "kavel" when they are first evaluated.
    window->rootContext()->setContextProperty("kavel", &model);
    window->setResizeMode(QQuickView::SizeRootObjectToView);
    window->setColor(QColor(250, 247, 244));
    window->setTitle(title);
    window->setSource(QUrl(QString("qrc:/KavelViews/") + page));
    new ShortcutKeyFilter(*window, model);
    return window;
}

QRect WindowPlacement::fit(const QRect& available, const QMargins& margins, QSize wanted,
                           std::optional<QPoint> origin) {
    const QSize room(std::max(1, available.width() - margins.left() - margins.right()),
                     std::max(1, available.height() - margins.top() - margins.bottom()));
    // Example: 1120 x 790 at origin (180, 140) on a 1280 x 800 area with margins 1, 22, 1, 1 has
    // room for 1278 x 777, so the content becomes 1120 x 777 and the frame 1122 x 800. The corner
    // is clamped to (158, 0), which puts the content at (159, 22).
    const QSize size = wanted.boundedTo(room);
    const QSize framed = size.grownBy(margins);
    QPoint corner = origin ? available.topLeft() + *origin
                           : available.topLeft() + QPoint((available.width() - framed.width()) / 2,
                                                          (available.height() - framed.height()) / 2);
    // Uses left + width because QRect::right() is one pixel less. The area must be larger than the
    // margins, or the upper bound falls below the lower one, which std::clamp does not allow.
    corner.setX(std::clamp(corner.x(), available.left(), available.left() + available.width() - framed.width()));
    corner.setY(std::clamp(corner.y(), available.top(), available.top() + available.height() - framed.height()));
    return QRect(corner + QPoint(margins.left(), margins.top()), size);
}

void WindowPlacement::place(QWindow& window, QSize wanted, QSize minimum, std::optional<QPoint> origin) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), wanted);
    const QMargins margins = assumedMargins(window);
    const QRect target = fit(available, margins, wanted, origin);
    // A minimum larger than the fitted size would push the window back out of the area.
    window.setMinimumSize(minimum.boundedTo(target.size()));
    window.setGeometry(target);
    new RefitOnExpose(window, wanted, origin);
}

void WindowPlacement::placeDashboard(QWindow& window) {
    place(window, dashboardSize, dashboardMinimum, dashboardOrigin);
}

void WindowPlacement::placeOnboarding(QWindow& window) {
    place(window, onboardingSize, onboardingMinimum, std::nullopt);
}

}  // namespace kavel::views
