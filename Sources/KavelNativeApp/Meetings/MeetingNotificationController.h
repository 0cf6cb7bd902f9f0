#pragma once
// The small notice at the top right of the screen ("Transcription complete" / "View Notes"): it fades
// in, a countdown bar shrinks over 15 s, and then it fades away by itself. Only one notice exists at
// a time; showing a new one closes the old one at once, dropping its callbacks.
//
//   kavel::app::MeetingNotificationController notices(mainExecutor, makeQtNotice, mainScreenFrame);
//   notices.show("Transcription complete", title, "View Notes", [] { openDashboard(); });
//   ...
//   notices.close();   // at shutdown
//
// The drawing lives behind `MeetingNotificationSurface` (Qt Quick in the shell); timings, texts, the
// panel's place and what the buttons do are decided here and driven by the main-loop executor.
// Thread-safety: main thread only (the executor's loop thread).
#include "KavelNativeApp/Controller/IndicatorLayout.h"
#include "Platform/Core/MainExecutor.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kavel::app {

struct MeetingNotificationContent {
    std::string title;
    std::string subtitle;
    std::string actionLabel;
};

/// One notice on screen. Created hidden (alpha 0) by `open`; the controller fades it and closes it.
class MeetingNotificationSurface {
public:
    virtual ~MeetingNotificationSurface() = default;
    /// Builds the notice at `frame` (screen points, origin bottom left) with alpha 0, starts the
    /// countdown bar (full width to nothing over `countdownSeconds`, linear) and orders it front.
    /// `onAction` and `onClose` are the action button and the "×" button.
    virtual void open(const MeetingNotificationContent& content, const IndicatorRect& frame, double countdownSeconds,
                      std::function<void()> onAction, std::function<void()> onClose) = 0;
    /// Animates the notice's opacity to `alpha` over `seconds`.
    virtual void animateAlpha(double alpha, double seconds) = 0;
    /// Removes the notice from the screen. The surface is not used afterwards.
    virtual void close() = 0;
};

class MeetingNotificationController {
public:
    static constexpr double panelWidth = 360;
    static constexpr double panelHeight = 70;
    static constexpr double edgeInset = 16;
    static constexpr double displaySeconds = 15;
    static constexpr double fadeInSeconds = 0.25;
    static constexpr double fadeOutSeconds = 0.2;

    using SurfaceFactory = std::function<std::unique_ptr<MeetingNotificationSurface>()>;
    /// The main screen's visible frame; none when there is no screen.
    using ScreenFrame = std::function<std::optional<IndicatorRect>()>;

    MeetingNotificationController(platform::MainExecutor& main, SurfaceFactory makeSurface, ScreenFrame mainScreen);
    ~MeetingNotificationController();
    MeetingNotificationController(const MeetingNotificationController&) = delete;
    MeetingNotificationController& operator=(const MeetingNotificationController&) = delete;

    /// Closes the current notice, then shows a new one. Without a screen nothing is shown (the
    /// callbacks are still kept, as the buttons would use them).
    void show(const std::string& title, const std::string& subtitle, const std::string& actionLabel,
              std::function<void()> onStartRecording, std::function<void()> onDismiss = {});
    /// Stops the timer, removes the notice and forgets both callbacks. Safe when nothing is shown.
    void close();
    /// The action button: fades out, closes, then calls `onStartRecording`.
    void handleStartRecording();
    /// The "×" button: fades out, closes, then calls `onDismiss` when one was given.
    void handleDismiss();

    bool isShown() const { return surface_ != nullptr; }

    /// The notice's frame: 360 by 70, 16 points from the right and top edges of the visible frame.
    static IndicatorRect panelFrame(const IndicatorRect& visibleFrame);

private:
    void fadeOutThenClose(std::function<void()> after);

    platform::MainExecutor& main_;
    SurfaceFactory makeSurface_;
    ScreenFrame mainScreen_;
    std::unique_ptr<MeetingNotificationSurface> surface_;
    std::shared_ptr<platform::ScheduledTask> dismissTimer_;
    std::function<void()> onStartRecording_;
    std::function<void()> onDismiss_;
    // Which notice is current: a fade-out finishing after a newer notice appeared must not close it.
    unsigned long generation_ = 0;
    // Delayed blocks hold this weakly, so that none of them touches a destroyed controller.
    std::shared_ptr<MeetingNotificationController*> self_;
};

}  // namespace kavel::app
