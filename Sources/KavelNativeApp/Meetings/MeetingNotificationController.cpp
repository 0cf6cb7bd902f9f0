/*
 * Shows a notice in the corner of the screen and takes it down when a button is pressed, its time
 * runs out or a new one replaces it. show() opens a surface and schedules the timeout; buttons and
 * timeout lead to fadeOutThenClose(), which starts the fade and posts the close for its end.
 * generation_ ties that delayed close to its own notice, and self_ tells delayed blocks whether
 * the controller still exists.
 */
#include "KavelNativeApp/Meetings/MeetingNotificationController.h"

#include <utility>

namespace kavel::app {

MeetingNotificationController::MeetingNotificationController(platform::MainExecutor& main, SurfaceFactory makeSurface,
                                                             ScreenFrame mainScreen)
    : main_(main),
      makeSurface_(std::move(makeSurface)),
      mainScreen_(std::move(mainScreen)),
      self_(std::make_shared<MeetingNotificationController*>(this)) {}

MeetingNotificationController::~MeetingNotificationController() {
    close();
}

IndicatorRect MeetingNotificationController::panelFrame(const IndicatorRect& visibleFrame) {
    // The origin is at the bottom left, so the top edge is y plus height. A visible frame of 1440
    // by 900 at 0, 0 gives x = 1440 - 16 - 360 = 1064 and y = 900 - 16 - 70 = 814.
    return {visibleFrame.x + visibleFrame.width - edgeInset - panelWidth,
            visibleFrame.y + visibleFrame.height - edgeInset - panelHeight, panelWidth, panelHeight};
}

void MeetingNotificationController::show(const std::string& title, const std::string& subtitle,
                                         const std::string& actionLabel, std::function<void()> onStartRecording,
                                         std::function<void()> onDismiss) {
    // Must come before the assignments: close() also clears the callbacks and would drop the new
    // ones.
    close();
    onStartRecording_ = std::move(onStartRecording);
    onDismiss_ = std::move(onDismiss);
    const auto screen = mainScreen_ ? mainScreen_() : std::nullopt;
    if (!screen) return;
    auto surface = makeSurface_ ? makeSurface_() : nullptr;
    if (!surface) return;

    surface_ = std::move(surface);
    ++generation_;
    surface_->open(
        {title, subtitle, actionLabel}, panelFrame(*screen), displaySeconds, [this] { handleStartRecording(); },
        [this] { handleDismiss(); });
    surface_->animateAlpha(1.0, fadeInSeconds);

    std::weak_ptr<MeetingNotificationController*> weak = self_;
    dismissTimer_ = main_.postAfter(displaySeconds, [weak] {
        auto self = weak.lock();
        if (!self) return;
        MeetingNotificationController& controller = **self;
        // Running out of time is not a dismissal: neither callback is called.
        if (!controller.surface_) {
            controller.close();
            return;
        }
        controller.fadeOutThenClose({});
    });
}

void MeetingNotificationController::close() {
    if (dismissTimer_) dismissTimer_->cancel();
    dismissTimer_.reset();
    if (surface_) {
        // surface_ is already empty when the surface closes, so a call back into this controller
        // sees no notice.
        auto surface = std::move(surface_);
        surface->close();
    }
    onStartRecording_ = nullptr;
    onDismiss_ = nullptr;
}

void MeetingNotificationController::handleStartRecording() {
    // Passed as a copy, because close() clears the member before the callback is called.
    fadeOutThenClose(onStartRecording_);
}

void MeetingNotificationController::handleDismiss() {
    fadeOutThenClose(onDismiss_);
}

void MeetingNotificationController::fadeOutThenClose(std::function<void()> after) {
    if (!surface_) {
        close();
        if (after) after();
        return;
    }
    surface_->animateAlpha(0.0, fadeOutSeconds);
    std::weak_ptr<MeetingNotificationController*> weak = self_;
    const auto shown = generation_;
    main_.postAfter(fadeOutSeconds, [weak, shown, after = std::move(after)] {
        if (auto self = weak.lock()) {
            MeetingNotificationController& controller = **self;
            // A newer notice may have replaced this one during the fade; it stays.
            if (controller.generation_ == shown) controller.close();
        }
        // Runs even if the controller was destroyed or a newer notice took over during the fade.
        if (after) after();
    });
}

}  // namespace kavel::app
