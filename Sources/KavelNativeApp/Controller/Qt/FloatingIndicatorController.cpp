/*
 * Shows a small pill on top of other windows and turns clicks and drags on it into callbacks or a
 * saved position. setState is the centre: it decides whether the pill is closed, left to a warning
 * or drawn, and hover, the end of a warning and the release of a drag come back to it with the
 * state unchanged to redraw. Warnings wait in a queue and show only while no dictation runs. A
 * repeating step moves the level bars during a recording. The window is made when first needed,
 * and close() takes it down with its pending steps.
 */
#include "KavelNativeApp/Controller/Qt/FloatingIndicatorController.h"

#include "KavelNativeApp/Controller/Qt/ScreenGeometry.h"

#include <QColor>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QQmlComponent>
#include <QRegion>
#include <QUrl>
#include <QVariantList>

#include <algorithm>
#include <cmath>

namespace kavel::app {
namespace {

// The pill. C++ sets its looks; the layout of icon and text follows the rules of the shell: with a
// title the icon box, a 4-point gap and the text are centred as a group starting no further left
// than 12; without one the image or icon character is centred; the meeting sign sits at x 8 and
// the hands-free cross at x 7, left of the meter ("iconPlacement": "group", "meeting", "cross").
// Without an icon file a small waveform is drawn in place of the image.
constexpr const char* indicatorQml = R"QML(
import QtQuick
Window {
    id: root
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: "transparent"
    property QtObject events
    property color pillColor: "black"
    property color borderColor: "white"
    property real panelAlpha: 1
    property string titleText: ""
    property color titleColor: "white"
    property string iconText: ""
    property color iconColor: "white"
    property int iconPixelSize: 14
    property bool iconBold: true
    property string iconPlacement: "group"
    property bool showImage: true
    property url iconSource
    property var barXs: []
    property var barHeights: []
    property bool pulse: false
    property bool stopSquare: false
    // The width that shows the title whole: the group with 12 points on either side.
    readonly property real fittingWidth: title.visible ? Math.ceil(24 + title.iconBox + 4 + title.boxWidth) : 0

    Rectangle {
        id: pill
        objectName: "pill"
        width: root.width; height: root.height
        radius: height / 2
        color: root.pillColor
        border.width: 1
        border.color: root.borderColor
        opacity: root.panelAlpha

        Text {
            id: title
            objectName: "title"
            visible: root.titleText !== ""
            text: root.titleText
            color: root.titleColor
            font.pixelSize: 11; font.weight: Font.DemiBold
            readonly property real boxWidth: Math.ceil(implicitWidth) + 2
            readonly property real iconBox: root.iconText === "" ? 14 : Math.max(Math.ceil(icon.implicitWidth) + 2, 24)
            readonly property real groupX: Math.max(12, (pill.width - (iconBox + 4 + boxWidth)) / 2)
            x: groupX + iconBox + 4
            width: boxWidth
            height: Math.max(Math.ceil(implicitHeight), 16)
            y: (pill.height - height) / 2
            verticalAlignment: Text.AlignVCenter
        }
        Text {
            id: icon
            objectName: "icon"
            // No face on a typical Linux desktop has U+23F9; the shape below stands in for it.
            visible: root.iconText !== "" && !stopGlyph.visible
            text: root.iconText
            color: root.iconColor
            font.pixelSize: root.iconPixelSize
            font.bold: root.iconBold
            horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
            width: root.iconPlacement === "cross" ? 10
                 : title.visible || root.iconPlacement === "meeting" ? Math.max(Math.ceil(implicitWidth) + 2, 24)
                 : Math.max(Math.ceil(implicitWidth) + 4, 26)
            height: root.iconPlacement === "cross" ? 10 : Math.max(Math.ceil(implicitHeight), 18)
            x: root.iconPlacement === "meeting" ? 8 : root.iconPlacement === "cross" ? 7
             : title.visible ? title.groupX : (pill.width - width) / 2
            y: root.iconPlacement === "cross" ? Math.floor((pill.height - 10) / 2) - 1 : (pill.height - height) / 2
        }
        Item {
            id: image
            objectName: "image"
            visible: root.showImage
            width: title.visible ? 14 : 16; height: width
            x: title.visible ? 14 : (pill.width - width) / 2
            y: (pill.height - height) / 2
            Image {
                anchors.fill: parent
                visible: root.iconSource.toString() !== ""
                source: root.iconSource
                fillMode: Image.PreserveAspectFit
            }
            Row {
                visible: root.iconSource.toString() === ""
                anchors.centerIn: parent
                spacing: 1.5
                Repeater {
                    model: [0.35, 0.7, 1.0, 0.7, 0.35]
                    Rectangle {
                        width: 1.6; radius: 0.8
                        height: image.height * modelData
                        anchors.verticalCenter: parent.verticalCenter
                        color: title.visible ? root.titleColor : "white"
                    }
                }
            }
        }
        Repeater {
            model: root.barXs.length
            Rectangle {
                objectName: "bar"
                width: 3; radius: 1.5
                x: root.barXs[index]
                height: root.barHeights[index] || 5
                y: (pill.height - height) / 2
                color: Qt.rgba(1, 1, 1, 0.85)
                transform: Scale {
                    id: pulseScale
                    origin.y: height / 2
                    yScale: 1
                }
                SequentialAnimation {
                    running: root.pulse
                    loops: Animation.Infinite
                    PauseAnimation { duration: 70 * index }
                    SequentialAnimation {
                        loops: Animation.Infinite
                        NumberAnimation { target: pulseScale; property: "yScale"; from: 0.3; to: 1; duration: 600; easing.type: Easing.InOutQuad }
                        NumberAnimation { target: pulseScale; property: "yScale"; from: 1; to: 0.3; duration: 600; easing.type: Easing.InOutQuad }
                    }
                }
            }
        }
        Rectangle {
            id: stopGlyph
            objectName: "stopGlyph"
            visible: root.iconText === "\u23F9"
            width: Math.round(root.iconPixelSize * 0.75); height: width; radius: 2
            x: icon.x + (icon.width - width) / 2; y: Math.round((pill.height - height) / 2)
            color: root.iconColor
        }
        Rectangle {
            objectName: "stopSquare"
            visible: root.stopSquare
            width: 6; height: 6; radius: 1
            x: pill.width - 14; y: Math.floor((pill.height - 6) / 2)
            color: Qt.rgba(1, 1, 1, 0.85)
        }
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onEntered: root.events.entered()
            onExited: root.events.exited()
            onPressed: (mouse) => root.events.pressed()
            onPositionChanged: (mouse) => { if (pressed) root.events.dragged(mouse.x, mouse.y) }
            onReleased: (mouse) => root.events.released(mouse.x,
                (mouse.modifiers & Qt.AltModifier) !== 0 || mouse.button === Qt.RightButton)
        }
    }
}
)QML";

// The three colours run from 0 to 255 and the opacity from 0 to 1 already, so only the colours are
// divided: a red of 51 becomes 0.2, an opacity of 0.5 stays.
QColor toQColor(const ThemeColor& c) {
    return QColor::fromRgbF(c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.opacity);
}

bool askWithDialog() {
    QMessageBox alert(QMessageBox::Warning, QString::fromUtf8(DiscardMeetingAlert::message),
                      QString::fromUtf8(DiscardMeetingAlert::informativeText));
    QPushButton* discard =
        alert.addButton(QString::fromUtf8(DiscardMeetingAlert::discardButton), QMessageBox::DestructiveRole);
    alert.addButton(QString::fromUtf8(DiscardMeetingAlert::cancelButton), QMessageBox::RejectRole);
    // Runs an event loop of its own until the user answers: delayed steps and state changes go on
    // meanwhile, so the caller must not count on the state it saw before.
    alert.exec();
    // True for the discard button alone; Escape counts as the cancel button, which has the reject
    // role.
    return alert.clickedButton() == discard;
}

}  // namespace

// The pill's pointer events, back into C++.
class IndicatorEvents final : public QObject {
    Q_OBJECT
public:
    // Made with the window and dropped after it in close(). The controller owns this object, so
    // the reference holds as long as the object does.
    explicit IndicatorEvents(FloatingIndicatorController& owner) : owner_(owner) {}
    Q_INVOKABLE void entered() { owner_.pointerEntered(); }
    Q_INVOKABLE void exited() { owner_.pointerExited(); }
    Q_INVOKABLE void pressed() { owner_.pressed(); }
    // Both coordinates are relative to the window, not to the screen, and so change when the
    // window itself moves.
    Q_INVOKABLE void dragged(double x, double y) { owner_.dragged({x, y}); }
    Q_INVOKABLE void released(double x, bool optionOrRightClick) { owner_.released(x, optionOrRightClick); }

private:
    FloatingIndicatorController& owner_;
};

// Shows nothing yet: the window comes with the first setState or showWarning that needs it. The
// store, the engine and the executor are kept by reference and must outlive the controller. The
// shared pointer made last is held here alone; delayed steps keep weak copies of it and so can
// tell when the controller is gone.
FloatingIndicatorController::FloatingIndicatorController(ConfigStore& configStore, QQmlEngine& engine,
                                                         platform::MainExecutor& main,
                                                         std::optional<std::string> iconURL)
    : confirmDiscard(&askWithDialog),
      drawsTranslucency([this] {
          // Platforms other than X11 count as translucent. On X11 the probe is made at the first
          // question and kept, but the question is put again at each shape update, since a
          // compositing manager can start or stop at any time.
          if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
          if (!compositing_) compositing_ = std::make_unique<platform::X11CompositingProbe>();
          return compositing_->managerRunning();
      }),
      configStore_(configStore),
      engine_(engine),
      main_(main),
      iconURL_(std::move(iconURL)),
      self_(std::make_shared<FloatingIndicatorController*>(this)) {}

FloatingIndicatorController::~FloatingIndicatorController() {
    // Cancels the pending steps and deletes the window while the members they use still exist.
    close();
}

// A meeting counts as recording only while no dictation has a state of its own: idle with a
// meeting gives recording, any other state is returned as it is. Code that chooses the look asks
// this; code that asks whether a dictation runs tests the plain state, which stays idle during a
// meeting.
DictationState FloatingIndicatorController::shownState() const {
    return state_ == DictationState::idle && isMeetingRecording ? DictationState::recording : state_;
}

IndicatorSituation FloatingIndicatorController::situation() const {
    return {shownState(), isHovered_, isMeetingRecording, isToggleDictation};
}

// Leaves the window null when the QML cannot be made, so callers test it afterwards. A new window
// stays hidden until show().
void FloatingIndicatorController::createPanel(const AppConfig& config) {
    events_ = std::make_unique<IndicatorEvents>(*this);
    QQmlComponent component(&engine_);
    component.setData(indicatorQml, QUrl(QStringLiteral("qrc:/kavel/FloatingIndicator.qml")));
    QVariantMap initial{{"events", QVariant::fromValue(events_.get())}};
    if (iconURL_) initial.insert("iconSource", QUrl::fromLocalFile(QString::fromStdString(*iconURL_)));
    // The events object is set while the window is being built, so no pointer handler can find it
    // missing.
    QObject* created = component.createWithInitialProperties(initial);
    window_.reset(qobject_cast<QQuickWindow*>(created));
    if (!window_) {
        // Reached also when an object was made that is not a window: the cast gave null, and the
        // object would leak. Deleting null does nothing.
        delete created;
        qWarning("floating indicator: %s", qPrintable(component.errorString()));
        return;
    }
    // Kept for as long as this window exists: savePosition moves it on, and close() forgets it, so
    // that the next window starts from the saved settings.
    place_ = config.indicatorOrigin;
    const IndicatorSituation idle{DictationState::idle, false, isMeetingRecording, isToggleDictation};
    window_->setGeometry(ScreenGeometry::toWindowRect(
        IndicatorLayout::frameForState(idle, ScreenGeometry::mainVisibleFrame(), place_, config.indicatorOrigin)));
    updateShape();
    // The events object is the context of both connections, so they end when close() drops it.
    QObject::connect(window_.get(), &QWindow::widthChanged, events_.get(), [this] { updateShape(); });
    QObject::connect(window_.get(), &QWindow::heightChanged, events_.get(), [this] { updateShape(); });
}

// With translucency the corners around the pill are simply transparent. Without it they would show
// as a solid rectangle, so the window itself is cut to the outline. Runs at creation and on each
// change of size.
void FloatingIndicatorController::updateShape() {
    if (!window_) return;
    if (drawsTranslucency && drawsTranslucency()) {
        // A mask left from a time without translucency would keep cutting the window at its old
        // size.
        if (!window_->mask().isEmpty()) window_->setMask(QRegion());
        return;
    }
    // The pill: a rectangle between two round ends, as wide as the window is high.
    const int width = window_->width(), height = window_->height();
    // For 120 by 32 the ends are 32 wide, at x 0 and 88, and the rectangle covers 16 to 104, from
    // the middle of one end to the middle of the other. At 32 by 32 both ends coincide and the
    // rectangle is left out.
    const int ends = std::min(width, height);
    QRegion outline(QRect(0, 0, ends, height), QRegion::Ellipse);
    outline += QRegion(QRect(width - ends, 0, ends, height), QRegion::Ellipse);
    if (width > ends) outline += QRegion(QRect(ends / 2, 0, width - ends, height));
    window_->setMask(outline);
}

// Sets only what all states have in common and needs a window. Icon, image and their placement
// keep their last values until drawShown sets them.
void FloatingIndicatorController::applyLook(const IndicatorLook& look, const IndicatorRect& frame) {
    window_->setGeometry(ScreenGeometry::toWindowRect(frame));
    window_->setProperty("pillColor", toQColor(look.background));
    window_->setProperty("borderColor", toQColor(look.border));
    window_->setProperty("panelAlpha", look.panelAlpha);
    window_->setProperty("titleText", QString::fromStdString(look.title));
    window_->setProperty("titleColor", toQColor(look.titleColor));
}

// Also called with the state it already has, to redraw. The state is stored before the early
// returns, so it stays right while the pill is hidden, and the next call can still recognise the
// step from idle to a dictation.
void FloatingIndicatorController::setState(DictationState state, const AppConfig& config) {
    const DictationState previous = state_;
    state_ = state;
    // Hover belongs to the idle look; left on, it would come back after the dictation without a
    // pointer there.
    if (state != DictationState::idle) isHovered_ = false;
    // The meeting's level, for its look to come back with after a dictation of its time.
    if (!isMeetingRecording)
        meetingPower_ = nullptr;
    else if (state == DictationState::recording && powerProvider)
        meetingPower_ = powerProvider;
    if (!config.showFloatingIndicator) {
        close();
        return;
    }
    // A new dictation ends what the last one had to say.
    if (previous == DictationState::idle && state != DictationState::idle) dropWarnings();
    // The count is above zero only while a meter runs. Without that test, a level provider set
    // ahead of the recording would be cleared here, as stopMeter forgets it.
    if (shownState() != DictationState::recording && barCount_ > 0) stopMeter();
    // The warnings keep the pill; the idle look follows the last of them.
    if (state == DictationState::idle && !shownWarning_) showNextWarning();
    if (state == DictationState::idle && shownWarning_) return;
    // During a meeting the shown state is recording, so the pill stays in spite of this setting.
    if (config.hideFloatingIndicatorWhenIdle && shownState() == DictationState::idle) {
        close();
        return;
    }
    if (!window_) createPanel(config);
    if (!window_) return;
    drawShown(config);
}

// Needs a window. Writes the look for the situation first and then replaces parts of it: a
// recording has bars and perhaps a sign where other states have image and title. A meeting goes
// before a hands-free dictation when both flags are set.
void FloatingIndicatorController::drawShown(const AppConfig& config) {
    const IndicatorSituation now = situation();
    applyLook(IndicatorLayout::styleForState(now, HotkeyConfig::shownLabel(hotkeyLabel)),
              IndicatorLayout::frameForState(now, ScreenGeometry::mainVisibleFrame(), place_, config.indicatorOrigin));
    const QColor white = Qt::white;
    if (now.state == DictationState::recording) {
        window_->setProperty("showImage", false);
        window_->setProperty("titleText", QString());
        if (isMeetingRecording) {
            window_->setProperty("iconText", QStringLiteral("⏹"));
            window_->setProperty("iconColor", white);
            window_->setProperty("iconPixelSize", 14);
            window_->setProperty("iconBold", true);
            window_->setProperty("iconPlacement", QStringLiteral("meeting"));
            // stopMeter forgets the provider, for example when a warning covers the meeting. The
            // one kept by setState brings the meeting's level back.
            if (!powerProvider) powerProvider = meetingPower_;
            startMeter(4, 26, 0, false);
        } else if (isToggleDictation) {
            window_->setProperty("iconText", QStringLiteral("✕"));
            window_->setProperty("iconColor", QColor::fromRgbF(1, 1, 1, 0.45));
            window_->setProperty("iconPixelSize", 7);
            window_->setProperty("iconBold", true);
            window_->setProperty("iconPlacement", QStringLiteral("cross"));
            startMeter(5, 24, 24, true);
        } else {
            window_->setProperty("iconText", QString());
            startMeter(5, 0, 0, false);
        }
    } else {
        // The window's properties keep their values, so the sign of a recording or the icon of a
        // warning would otherwise stay beside the image.
        window_->setProperty("iconText", QString());
        window_->setProperty("iconPlacement", QStringLiteral("group"));
        window_->setProperty("showImage", true);
    }
    window_->show();
    window_->raise();
}

// Queues a warning and shows it at once when no dictation runs and no other warning is up; a
// meeting does not hold it back. One that arrives during a dictation waits for the return to idle,
// while those of an earlier dictation are dropped when a new one starts.
void FloatingIndicatorController::showWarning(const std::string& message, const std::string& icon, double duration) {
    if (!configStore_.load().showFloatingIndicator) return;
    // The same words once are enough: a hold that is refused at its prepare and at its start.
    const auto same = [&](const Warning& warning) { return warning.message == message; };
    if ((shownWarning_ && same(*shownWarning_)) || std::any_of(waitingWarnings_.begin(), waitingWarnings_.end(), same))
        return;
    waitingWarnings_.push_back({message, icon, duration});
    if (state_ == DictationState::idle && !shownWarning_) showNextWarning();
}

// Takes the oldest warning and paints it over the present look. Callers make sure that no
// dictation runs and no warning is up.
void FloatingIndicatorController::showNextWarning() {
    if (waitingWarnings_.empty()) return;
    // A copy, because the next line destroys the element.
    const Warning warning = waitingWarnings_.front();
    waitingWarnings_.pop_front();
    const AppConfig config = configStore_.load();
    const auto screen = ScreenGeometry::mainVisibleFrame();
    // Makes the pill even when it is hidden while idle; the setState at the end of the warning
    // closes it again.
    if (!window_ && screen) createPanel(config);
    if (!window_ || !screen) {
        // With no screen or no window none of them can be shown, so the queue is emptied instead
        // of being kept for later.
        waitingWarnings_.clear();
        return;
    }
    if (hoverExit_) hoverExit_->cancel();
    isHovered_ = false;
    if (barCount_ > 0) stopMeter();  // the meeting's, under the warning
    const IndicatorSituation idle{DictationState::idle, false, isMeetingRecording, isToggleDictation};
    // Taken from the idle frame and not from the window's present one, so the warning's place does
    // not depend on what the pill was showing.
    const CGPointCodable centre = IndicatorLayout::frameForState(idle, screen, place_, config.indicatorOrigin).centre();
    const QColor ink = QColor::fromRgbF(26 / 255.0, 20 / 255.0, 13 / 255.0, 0.95);
    window_->setProperty("pillColor", QColor::fromRgbF(217 / 255.0, 154 / 255.0, 17 / 255.0, 0.92));
    window_->setProperty("borderColor", QColor::fromRgbF(1, 1, 1, 0.24));
    window_->setProperty("panelAlpha", 1.0);
    window_->setProperty("showImage", false);
    window_->setProperty("iconText", QString::fromStdString(warning.icon));
    window_->setProperty("iconColor", ink);
    window_->setProperty("iconPixelSize", 14);
    window_->setProperty("iconBold", true);
    window_->setProperty("iconPlacement", QStringLiteral("group"));
    window_->setProperty("titleText", QString::fromStdString(warning.message));
    window_->setProperty("titleColor", ink);
    // Sized once the text is set, so a long warning widens the pill instead of being cut.
    const double fitting = window_->property("fittingWidth").toDouble();
    // The fitting width has followed the text and icon set above. With an icon box of 24 and a
    // text box of 102 it is 24 + 24 + 4 + 102 = 154.
    window_->setGeometry(ScreenGeometry::toWindowRect(IndicatorLayout::warningFrame(centre, *screen, fitting)));
    window_->show();
    window_->raise();
    // From here on setState leaves an idle pill alone and hover is ignored, until the warning ends
    // or is put away.
    shownWarning_ = warning;
    std::weak_ptr<FloatingIndicatorController*> weak = self_;
    // The step uses the controller only after the weak pointer has shown that it still exists. The
    // handle is kept so that a press or a new dictation can cancel the step.
    warningEnd_ = main_.postAfter(warning.duration, [weak, this] {
        if (weak.lock()) endWarning();
    });
}

void FloatingIndicatorController::endWarning() {
    // Cleared before setState, which would otherwise return early. setState then shows the next
    // warning, draws the idle or meeting look, or closes the pill.
    shownWarning_.reset();
    warningEnd_.reset();
    if (state_ == DictationState::idle) setState(DictationState::idle, configStore_.load());
}

// Forgets the shown and the waiting warnings but leaves the window as it looks: the caller draws
// or closes it next.
void FloatingIndicatorController::dropWarnings() {
    if (warningEnd_) warningEnd_->cancel();
    warningEnd_.reset();
    shownWarning_.reset();
    waitingWarnings_.clear();
}

// Does no harm when nothing is open. The meter stops while the window is there to be cleared, and
// the window goes before the events object that its handlers call. Deletes the window at once, so
// it must not run inside one of the pill's own pointer handlers. The dictation state and the
// meeting's level provider stay.
void FloatingIndicatorController::close() {
    stopMeter();
    if (hoverExit_) hoverExit_->cancel();
    hoverExit_.reset();
    dropWarnings();
    if (window_) window_->close();
    window_.reset();
    place_.reset();
    events_.reset();
}

void FloatingIndicatorController::startMeter(int barCount, double xOffset, double rightPadding, bool stopSquare) {
    // stopMeter clears the provider, so it is put aside and set again. Stopping first also cancels
    // the pending tick; without that, each redraw would add another chain of ticks.
    auto provider = powerProvider;
    stopMeter();
    powerProvider = provider;
    if (!window_) return;
    // A count other than 4 becomes 5.
    barCount_ = barCount == 4 ? 4 : 5;
    const double firstX = IndicatorLayout::firstBarX(window_->width(), xOffset, rightPadding, barCount_);
    QVariantList xs, heights;
    for (double base : IndicatorLayout::barBaseHeights(barCount_)) {
        // Bars are 3 wide with gaps of 4. The size is read before the append, so they stand at the
        // first x plus 0, 7, 14 and so on.
        xs.append(firstX + 7 * xs.size());
        heights.append(5 * base);
    }
    window_->setProperty("barXs", xs);
    window_->setProperty("barHeights", heights);
    window_->setProperty("pulse", true);
    window_->setProperty("stopSquare", stopSquare);
    smoothedAmplitude_ = 0;
    std::weak_ptr<FloatingIndicatorController*> weak = self_;
    meterTick_ = main_.postAfter(1.0 / 30, [weak, this] {
        if (weak.lock()) tickMeter();
    });
}

// Each tick books the next one, about 30 a second, until stopMeter cancels it. Without a provider
// the smoothing gets no level, which is not the same as a level of 0.
void FloatingIndicatorController::tickMeter() {
    smoothedAmplitude_ = IndicatorLayout::smoothedAmplitude(
        smoothedAmplitude_, powerProvider ? std::optional<double>(powerProvider()) : std::nullopt);
    if (window_) {
        QVariantList heights;
        for (double base : IndicatorLayout::barBaseHeights(barCount_))
            heights.append(IndicatorLayout::barHeight(smoothedAmplitude_, base));
        // The whole list is replaced, since the bars follow a change of the property and not of an
        // element in it.
        window_->setProperty("barHeights", heights);
    }
    std::weak_ptr<FloatingIndicatorController*> weak = self_;
    meterTick_ = main_.postAfter(1.0 / 30, [weak, this] {
        if (weak.lock()) tickMeter();
    });
}

// Needs no running meter and no window. A caller that still wants the provider has to save it
// first, as startMeter does.
void FloatingIndicatorController::stopMeter() {
    if (meterTick_) meterTick_->cancel();
    meterTick_.reset();
    barCount_ = 0;
    smoothedAmplitude_ = 0;
    powerProvider = nullptr;
    if (window_) {
        // The number of bars is the length of this list, so emptying it removes them.
        window_->setProperty("barXs", QVariantList());
        window_->setProperty("barHeights", QVariantList());
        window_->setProperty("pulse", false);
        window_->setProperty("stopSquare", false);
    }
}

void FloatingIndicatorController::setHovered(bool hovered) {
    // A warning is read whole: the hint waits until it has gone.
    if (shownState() != DictationState::idle || isDragging_ || isHovered_ == hovered || shownWarning_) return;
    // Not reached when the pointer comes back before the exit step has run, as hover is then still
    // on. The step stays pending and finds the pointer inside.
    if (hoverExit_) hoverExit_->cancel();
    isHovered_ = hovered;
    // The guard lets only a true idle state through, so this redraws and does not end a dictation.
    setState(DictationState::idle, configStore_.load());
}

void FloatingIndicatorController::pointerEntered() {
    setHovered(true);
}

void FloatingIndicatorController::pointerExited() {
    scheduleHoverExit();
}

void FloatingIndicatorController::scheduleHoverExit() {
    if (shownState() != DictationState::idle || !isHovered_) return;
    if (hoverExit_) hoverExit_->cancel();
    std::weak_ptr<FloatingIndicatorController*> weak = self_;
    // The exit is not believed at once: after 0.14 s the real cursor position decides, so a
    // pointer that is back over the pill keeps the hover look.
    hoverExit_ = main_.postAfter(0.14, [weak, this] {
        if (!weak.lock()) return;
        if (!window_ || !window_->geometry().contains(QCursor::pos())) setHovered(false);
    });
}

void FloatingIndicatorController::pressed() {
    didDrag_ = false;
    // Set at the press and not at the first move: hover changes are ignored for as long as the
    // button is down.
    isDragging_ = true;
    if (hoverExit_) hoverExit_->cancel();
    if (state_ == DictationState::idle && window_) {
        // Taking hold of the pill puts the warning it shows away; the click that does so does
        // nothing else (over a meeting's look it would stop the meeting). Those waiting behind it
        // (a dictation's outcome after the hold limit's warning) show when the pill is let go.
        warningPutAway_ = shownWarning_.has_value() || !waitingWarnings_.empty();
        if (warningEnd_) warningEnd_->cancel();
        warningEnd_.reset();
        shownWarning_.reset();
        isHovered_ = false;
        // Drawn directly and not through setState, which would bring up the next waiting warning
        // or close the pill under the pointer.
        drawShown(configStore_.load());
    }
    // The middle of the window, not the point pressed, and taken after the redraw, which may have
    // changed the size.
    if (window_) dragOrigin_ = QPointF(window_->width() / 2.0, window_->height() / 2.0);
}

void FloatingIndicatorController::dragged(QPointF pointerInWindow) {
    // Even the smallest move turns the press into a drag, and its release is then no click.
    didDrag_ = true;
    if (!window_ || !dragOrigin_) return;
    const QPointF delta = pointerInWindow - *dragOrigin_;
    // Brings the middle under the pointer. In a window of 100 by 30 the origin is (50, 15); a
    // pointer at (20, 15) moves the window 30 to the left, after which the pointer is at (50, 15)
    // and the difference is zero.
    window_->setPosition(window_->position() + delta.toPoint());
}

void FloatingIndicatorController::released(double x, bool optionOrRightClick) {
    isDragging_ = false;
    // The marks are copied and cleared before any action, because a callback or the dialog can let
    // other events in before this method returns.
    const bool wasDrag = didDrag_;
    const bool putAway = warningPutAway_;
    dragOrigin_.reset();
    didDrag_ = false;
    warningPutAway_ = false;
    if (wasDrag || putAway) {
        if (wasDrag) savePosition();
        if (state_ == DictationState::idle && !shownWarning_) showNextWarning();
        // The press kept an idle pill open; now it may go, unless a warning has just come up.
        hideIdlePillIfHidden();
        return;
    }
    // The situation is taken at the release, so a recording that began or ended while the button
    // was down is judged as it is now.
    switch (IndicatorLayout::click(situation(), x, optionOrRightClick)) {
        case IndicatorClick::none:
            break;
        case IndicatorClick::stopMeeting:
            if (onStopMeeting) onStopMeeting();
            break;
        case IndicatorClick::confirmDiscardMeeting:
            // Without a confirmation callback nothing is discarded.
            if (confirmDiscard && confirmDiscard() && onDiscardMeeting) onDiscardMeeting();
            break;
        case IndicatorClick::cancelToggleDictation:
            if (onCancelToggleDictation) onCancelToggleDictation();
            break;
        case IndicatorClick::stopToggleDictation:
            if (onStopToggleDictation) onStopToggleDictation();
            break;
    }
}

// Applies the setting that hides the idle pill after a press has gone round setState. Does nothing
// during a meeting or under a warning.
void FloatingIndicatorController::hideIdlePillIfHidden() {
    if (shownState() != DictationState::idle || shownWarning_ || !window_) return;
    if (!configStore_.load().hideFloatingIndicatorWhenIdle) return;
    // Not from inside the pill's own pointer handler, which closing the window would delete.
    std::weak_ptr<FloatingIndicatorController*> weak = self_;
    main_.post([weak, this] {
        // Tested again, as a dictation or a warning may have begun before the posted step runs.
        // setState reads the settings afresh and does the closing.
        if (weak.lock() && state_ == DictationState::idle && !shownWarning_) setState(state_, configStore_.load());
    });
}

void FloatingIndicatorController::savePosition() {
    if (!window_) return;
    const AppConfig base = configStore_.load();
    AppConfig changed = base;
    // The centre is saved and not a corner, because the width changes with the state and a corner
    // would move with it.
    changed.indicatorOrigin = ScreenGeometry::fromWindowRect(window_->geometry()).centre();
    // Kept in step with the settings, so the next redraw does not send the pill back to its old
    // place.
    place_ = changed.indicatorOrigin;
    // The store gets the settings as loaded and as changed; the two differ in the pill's place
    // alone.
    configStore_.save(changed, base);
}

}  // namespace kavel::app

#include "FloatingIndicatorController.moc"
