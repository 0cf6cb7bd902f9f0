#pragma once
// The meeting notice as a frameless, always-on-top Qt Quick window: dark rounded card, title,
// subtitle, an action button, a "×" and the shrinking blue countdown bar along its bottom edge.
//
//   QQmlEngine engine;
//   MeetingNotificationController notices(main, [&] { return std::make_unique<QtMeetingNotificationSurface>(engine); },
//                                         &ScreenGeometry::mainVisibleFrame);
//
// Thread-safety: GUI thread only.
#include "KavelNativeApp/Meetings/MeetingNotificationController.h"

#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

namespace kavel::app {

class QtMeetingNotificationSurface final : public MeetingNotificationSurface {
public:
    explicit QtMeetingNotificationSurface(QQmlEngine& engine);
    ~QtMeetingNotificationSurface() override;

    void open(const MeetingNotificationContent& content, const IndicatorRect& frame, double countdownSeconds,
              std::function<void()> onAction, std::function<void()> onClose) override;
    void animateAlpha(double alpha, double seconds) override;
    void close() override;

    /// The window while the notice is open (for the shell's tests and screenshots).
    QQuickWindow* window() const { return window_.get(); }

private:
    QQmlEngine& engine_;
    std::unique_ptr<QObject> buttons_;
    std::unique_ptr<QQuickWindow> window_;
};

}  // namespace kavel::app
