/*
 * Shows a meeting notice as a small frameless Qt Quick window built from the QML text below, and
 * routes its clicks to two callbacks. open() replaces the card on screen and shows the new one
 * fully transparent, so it stays invisible until animateAlpha() fades it in. close() removes the
 * window and then the object its buttons call. The countdown bar is only drawn: when it reaches
 * zero nothing is called, so closing on time is up to the owner. As with other Qt windows, the
 * calls belong on the GUI thread.
 */
#include "KavelNativeApp/Meetings/Qt/QtMeetingNotificationSurface.h"

#include "KavelNativeApp/Controller/Qt/ScreenGeometry.h"

#include <QQmlComponent>

#include <utility>

namespace kavel::app {
namespace {

// Positions are the card's layout with y measured from the top (the card is 70 high).
constexpr const char* noticeQml = R"QML(
import QtQuick
Window {
    id: root
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: "transparent"
    width: 360; height: 70
    opacity: 0
    property string title
    property string subtitle
    property string actionLabel
    property real countdownSeconds: 15
    property QtObject buttons

    function fadeTo(alpha, seconds) {
        fade.stop(); fade.to = alpha; fade.duration = seconds * 1000; fade.start()
    }
    NumberAnimation { id: fade; target: root; property: "opacity"; easing.type: Easing.InOutQuad }

    Rectangle {
        width: 360; height: 70
        radius: 12
        clip: true
        color: Qt.rgba(0.1, 0.1, 0.12, 0.97)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.1)

        Text {
            objectName: "title"
            x: 14; y: 12; width: 180; height: 18
            text: root.title; color: "white"; elide: Text.ElideRight
            font.pixelSize: 13; font.weight: Font.DemiBold
        }
        Text {
            objectName: "subtitle"
            x: 14; y: 34; width: 180; height: 16
            text: root.subtitle; color: Qt.rgba(1, 1, 1, 0.55); elide: Text.ElideRight
            font.pixelSize: 11
        }
        Rectangle {
            objectName: "action"
            x: 220; y: 20; width: 120; height: 30
            radius: 6
            color: Qt.rgba(0.2, 0.5, 1.0, 1)
            Text {
                anchors.centerIn: parent
                text: root.actionLabel; color: "white"
                font.pixelSize: 12; font.weight: Font.Medium
            }
            MouseArea { anchors.fill: parent; onClicked: root.buttons.action() }
        }
        Text {
            objectName: "close"
            x: 338; y: 6; width: 14; height: 14
            text: "\u00D7"; color: Qt.rgba(1, 1, 1, 0.35)
            horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
            font.pixelSize: 14; font.weight: Font.Medium
            MouseArea { anchors.fill: parent; onClicked: root.buttons.dismiss() }
        }
        Rectangle {
            objectName: "countdown"
            x: 0; y: 67; height: 3; width: 360
            color: Qt.rgba(0.3, 0.6, 1.0, 0.8)
            NumberAnimation on width { from: 360; to: 0; duration: root.countdownSeconds * 1000 }
        }
    }
}
)QML";

}  // namespace

// The two buttons' way back into C++.
class NoticeButtons final : public QObject {
    Q_OBJECT
public:
    // Either callback may be empty; the matching click then does nothing, where calling an empty
    // std::function would throw.
    NoticeButtons(std::function<void()> onAction, std::function<void()> onClose)
        : onAction_(std::move(onAction)), onClose_(std::move(onClose)) {}
    // Q_INVOKABLE lets the QML call this by name as root.buttons.action(), so a rename must be
    // made in the QML text as well; the C++ compiler won't notice a mismatch.
    Q_INVOKABLE void action() {
        if (onAction_) onAction_();
    }
    Q_INVOKABLE void dismiss() {
        if (onClose_) onClose_();
    }

private:
    std::function<void()> onAction_, onClose_;
};

// The engine is borrowed, so it must outlive this object.
QtMeetingNotificationSurface::QtMeetingNotificationSurface(QQmlEngine& engine) : engine_(engine) {}

QtMeetingNotificationSurface::~QtMeetingNotificationSurface() {
    close();
}

void QtMeetingNotificationSurface::open(const MeetingNotificationContent& content, const IndicatorRect& frame,
                                        double countdownSeconds, std::function<void()> onAction,
                                        std::function<void()> onClose) {
    // Takes down the earlier card before its buttons object is replaced below, since that card's
    // QML still refers to it.
    close();
    // Must exist before the component is created, because its address is passed in as a property.
    // It stays owned here.
    buttons_ = std::make_unique<NoticeButtons>(std::move(onAction), std::move(onClose));
    QQmlComponent component(&engine_);
    component.setData(noticeQml, QUrl(QStringLiteral("qrc:/kavel/MeetingNotice.qml")));
    // These values are set during creation, so the countdown animation starts with the right
    // duration: 10 seconds gives 10,000 ms for the 360-pixel bar, or 36 pixels a second. The keys
    // must match the property names in the QML.
    QObject* created = component.createWithInitialProperties({
        {"title", QString::fromStdString(content.title)},
        {"subtitle", QString::fromStdString(content.subtitle)},
        {"actionLabel", QString::fromStdString(content.actionLabel)},
        {"countdownSeconds", countdownSeconds},
        {"buttons", QVariant::fromValue(buttons_.get())},
    });
    window_.reset(qobject_cast<QQuickWindow*>(created));
    if (!window_) {
        // The cast gives null both when creation failed and when the root is not a window;
        // deleting covers the second case and is harmless for the first. The caller isn't told,
        // and later animateAlpha() calls do nothing.
        delete created;
        qWarning("meeting notice: %s", qPrintable(component.errorString()));
        return;
    }
    // Placed before show(), so the card doesn't first appear elsewhere and then jump.
    window_->setGeometry(ScreenGeometry::toWindowRect(frame));
    // Named after its text, so window lists and screen readers can tell what it is.
    window_->setTitle(QString::fromStdString(content.title));
    window_->show();
    window_->raise();
}

void QtMeetingNotificationSurface::animateAlpha(double alpha, double seconds) {
    // fadeTo is a QML function with untyped parameters, which Qt exposes as QVariant, hence the
    // argument types. It stops a running fade and continues from the current opacity, so a
    // fade-out may interrupt a fade-in; 0.25 seconds becomes 250 ms.
    if (window_) QMetaObject::invokeMethod(window_.get(), "fadeTo", Q_ARG(QVariant, alpha), Q_ARG(QVariant, seconds));
}

void QtMeetingNotificationSurface::close() {
    // The window goes before the buttons, so its QML never outlives the object it calls. With
    // nothing open this does nothing, which lets open() and the destructor call it freely.
    if (window_) window_->close();
    window_.reset();
    buttons_.reset();
}

}  // namespace kavel::app

#include "QtMeetingNotificationSurface.moc"
