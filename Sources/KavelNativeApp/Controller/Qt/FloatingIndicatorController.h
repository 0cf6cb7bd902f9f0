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

    void setState(DictationState state, const AppConfig& config);
    /// Shows `message` with a one-character icon in place of the idle pill for `duration` seconds.
    void showWarning(const std::string& message, const std::string& icon, double duration);
    /// Stops the meter, cancels a pending hover collapse and removes the panel.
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
    IndicatorSituation situation() const;
    std::optional<CGPointCodable> currentCentre() const;
    void createPanel(const AppConfig& config);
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
    // Where the pill sat before the warning it shows: a warning wider than the room at a screen
    // edge is pushed inside, and the look after it returns here, not to the warning's centre.
    std::optional<CGPointCodable> placeBeforeWarning_;
    bool isHovered_ = false;
    bool isDragging_ = false;
    bool didDrag_ = false;
    std::optional<QPointF> dragOrigin_;
    std::shared_ptr<platform::ScheduledTask> hoverExit_;
    std::shared_ptr<platform::ScheduledTask> meterTick_;
    int barCount_ = 0;
    double smoothedAmplitude_ = 0;
    std::shared_ptr<FloatingIndicatorController*> self_;  // held weakly by delayed blocks
    std::unique_ptr<platform::X11CompositingProbe> compositing_;
};

}  // namespace kavel::app
