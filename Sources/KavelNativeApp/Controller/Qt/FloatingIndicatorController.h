#pragma once
// The floating recording indicator: a frameless, always-on-top Qt Quick pill that shows the
// dictation state (idle, getting ready, a live level meter, "Transcribing"), short warnings, the
// hotkey hint on hover, and that can be clicked (stop, cancel, discard a meeting) and dragged; the
// dragged-to centre is saved in config.json. Sizes, places, colours, the meter and what a click means
// come from `IndicatorLayout`; this class only runs the window and the timers. Without a
// compositing manager the window is masked to the pill's outline, so its corners show the desktop.
//
//   kavel::app::FloatingIndicatorController indicator(configStore, qmlEngine, mainExecutor, iconURL);
//   indicator.onStopMeeting = [weak] { … };
//   indicator.powerProvider = [recorder] { return recorder->averagePower(); };
//   indicator.setState(DictationState::recording, config);
//   indicator.showWarning("No speech detected", "!", 2.5);
//
// Thread-safety: GUI thread only; timers run through the main-loop executor.
#include "KavelNativeApp/Controller/ConfigStore.h"
#include "KavelNativeApp/Controller/IndicatorLayout.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Desktop/X11CompositingProbe.h"

#include <QPointF>
#include <QQmlEngine>
#include <QQuickWindow>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kavel::app {

/// The texts of the question asked before a running meeting is thrown away.
struct DiscardMeetingAlert {
    static constexpr const char* message = "Discard recording?";
    static constexpr const char* informativeText =
        "This will stop the meeting recording and delete all captured audio. This cannot be undone.";
    static constexpr const char* discardButton = "Discard";
    static constexpr const char* cancelButton = "Cancel";
};

class FloatingIndicatorController {
public:
    FloatingIndicatorController(ConfigStore& configStore, QQmlEngine& engine, platform::MainExecutor& main,
                                std::optional<std::string> iconURL = std::nullopt);
    ~FloatingIndicatorController();
    FloatingIndicatorController(const FloatingIndicatorController&) = delete;
    FloatingIndicatorController& operator=(const FloatingIndicatorController&) = delete;

    /// Idle while `isMeetingRecording` shows the meeting's look: a dictation that ends during a
    /// meeting gives the pill back to it.
    void setState(DictationState state, const AppConfig& config);
    /// Shows `message` with a one-character icon in place of the idle pill for `duration` seconds,
    /// whole for that time whatever idle look or hover is asked for meanwhile. A warning given while
    /// a dictation is under way, or while another warning shows, waits its turn; a new dictation
    /// (any state but idle, after idle) ends the warnings. A click on the pill puts the warning it
    /// shows away, and the next one waiting shows. When the idle pill is hidden, the panel opens for
    /// the warnings and closes after them, or when a click puts the last of them away.
    void showWarning(const std::string& message, const std::string& icon, double duration);
    /// Stops the meter, cancels a pending hover collapse, drops the warnings and removes the panel.
    void close();

    DictationState state() const { return state_; }
    bool isHovered() const { return isHovered_; }
    double smoothedAmplitude() const { return smoothedAmplitude_; }
    /// The panel while it exists.
    QQuickWindow* window() const { return window_.get(); }

    // Set by the controller before it calls setState.
    bool isMeetingRecording = false;
    bool isToggleDictation = false;
    std::function<float()> powerProvider;  // decibels, 0 at full scale
    std::string hotkeyLabel = "Fn";
    std::function<void()> onStopMeeting;
    std::function<void()> onDiscardMeeting;
    std::function<void()> onCancelToggleDictation;
    std::function<void()> onStopToggleDictation;
    /// Asks the discard question; true for "Discard". Defaults to a modal warning dialog.
    std::function<bool()> confirmDiscard;
    /// Whether the screen draws translucent windows; without that the panel is shaped to the
    /// pill's outline. Defaults to asking the X server for a compositing manager (other
    /// platforms: yes).
    std::function<bool()> drawsTranslucency;

    // Pointer events from the pill (window coordinates, y down).
    void pointerEntered();
    void pointerExited();
    void pressed();
    void dragged(QPointF pointerInWindow);
    void released(double x, bool optionOrRightClick);

private:
    struct Warning {
        std::string message, icon;
        double duration = 0;
    };

    /// The state the pill shows: a meeting that records shows in place of the idle pill.
    DictationState shownState() const;
    IndicatorSituation situation() const;
    void createPanel(const AppConfig& config);
    void drawShown(const AppConfig& config);
    /// After a drag or a warning put away: the idle pill goes when the settings hide it.
    void hideIdlePillIfHidden();
    void showNextWarning();
    void endWarning();
    void dropWarnings();
    void applyLook(const IndicatorLook& look, const IndicatorRect& frame);
    void startMeter(int barCount, double xOffset, double rightPadding, bool stopSquare);
    void stopMeter();
    void tickMeter();
    void setHovered(bool hovered);
    void scheduleHoverExit();
    void savePosition();
    void updateShape();

    ConfigStore& configStore_;
    QQmlEngine& engine_;
    platform::MainExecutor& main_;
    std::optional<std::string> iconURL_;
    std::unique_ptr<QObject> events_;
    std::unique_ptr<QQuickWindow> window_;
    DictationState state_ = DictationState::idle;
    // The user's place for the pill: the saved centre, then where it was dragged. Every look is
    // centred here and clamped into the screen, so a wide look pushed inside at an edge does not
    // move the pill for good. None: the default place.
    std::optional<CGPointCodable> place_;
    std::optional<Warning> shownWarning_;
    std::deque<Warning> waitingWarnings_;
    std::shared_ptr<platform::ScheduledTask> warningEnd_;
    bool isHovered_ = false;
    bool isDragging_ = false;
    bool didDrag_ = false;
    std::optional<QPointF> dragOrigin_;
    bool warningPutAway_ = false;  // by the press that is under way
    std::function<float()> meetingPower_;
    std::shared_ptr<platform::ScheduledTask> hoverExit_;
    std::shared_ptr<platform::ScheduledTask> meterTick_;
    int barCount_ = 0;
    double smoothedAmplitude_ = 0;
    std::shared_ptr<FloatingIndicatorController*> self_;  // held weakly by delayed blocks
    std::unique_ptr<platform::X11CompositingProbe> compositing_;
};

}  // namespace kavel::app
