import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "Theme.js" as T

ScrollView {
    id: page
    property var m: (kavel.revision, kavel.settings())
    property int controlWidth: 220
    contentWidth: availableWidth
    // The column sits 32 in from every side: the bottom margin belongs to what scrolls.
    contentHeight: body.implicitHeight + 64
    focus: true
    Component.onCompleted: Qt.callLater(kavel.refreshPermissions)
    Component.onDestruction: Qt.callLater(kavel.stopShortcutRecording)
    Connections { target: Qt.application; function onStateChanged() { if (Qt.application.state === Qt.ApplicationActive) kavel.refreshPermissions() } }

    component Label: Text { font.family: T.body; font.pixelSize: 12; font.weight: Font.Medium; font.capitalization: Font.AllUppercase; color: kavel.color("textTertiary"); topPadding: 4; bottomPadding: 8 }
    // A setting: its title whole on the left, its control on the right. A control never takes more
    // than `room`, the width beside the title, so a long text in it (a failure, a reason) wraps
    // inside the card instead of widening the column. The line is placed by anchors, not by a
    // layout, so the row's width (which the card sets) never depends on its control's width.
    component Row: ColumnLayout {
        property string title
        readonly property real room: Math.max(0, width - titleText.implicitWidth - 16)
        property string note  // a line under the row that says what the control cannot
        default property alias control: holder.data
        Layout.fillWidth: true; spacing: 0
        Item {
            Layout.fillWidth: true
            implicitHeight: Math.max(32, titleText.implicitHeight, holder.height)
            Text { id: titleText; anchors.verticalCenter: parent.verticalCenter; text: title; font.family: T.body; font.pixelSize: 14; color: kavel.color("textPrimary") }
            Item {
                id: holder
                readonly property Item shown: children.length > 0 ? children[0] : null
                anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
                width: shown ? shown.width : 0; height: shown ? shown.height : 0
            }
        }
        Text { visible: note !== ""; text: note; wrapMode: Text.Wrap; Layout.fillWidth: true; bottomPadding: 8; font.family: T.body; font.pixelSize: 12; color: kavel.color("textSecondary") }
        Rectangle { Layout.fillWidth: true; height: 1; color: kavel.color("surfaceBorder") }
    }
    // A dot, a text that wraps and the button that acts on it. The area is controlWidth wide, wider
    // when its content needs it and the row has room, so a long button title never runs past the card.
    component Status: RowLayout {
        property real room: page.controlWidth
        property alias dot: dotShape.color
        property alias text: statusText.text
        width: Math.min(Math.max(page.controlWidth, implicitWidth), room)
        Rectangle { id: dotShape; width: 8; height: 8; radius: 4 }
        FitText { id: statusText; font.family: T.body; font.pixelSize: 12; color: kavel.color("textSecondary") }
        Item { Layout.fillWidth: true }
    }
    component Permission: Status {
        id: permissionControl
        property string permission
        property var p: m.permissions[permission]
        spacing: 10; dot: p.dot; text: p.text
        KButton { visible: p.button !== ""; kind: "link"; text: p.button; objectName: "permission-" + permissionControl.permission; onClicked: kavel.requestPermission(permissionControl.permission) }
    }

    ColumnLayout {
        id: body; width: page.availableWidth - 64; x: 32; y: 32; spacing: 24
        Text { text: "Settings"; font.family: T.title; font.pixelSize: 30; font.bold: true; color: kavel.color("textPrimary") }
        Card {
            Layout.fillWidth: true; implicitHeight: content.implicitHeight + 32
            ColumnLayout {
                id: content; x: 16; y: 16; width: parent.width - 32; spacing: 0
                Label { text: "General" }
                Row { title: "Open dashboard on launch"; KSwitch { objectName: "openDashboardOnLaunch"; checked: m.openDashboardOnLaunch; onToggled: kavel.setSwitch("openDashboardOnLaunch", checked) } }
                Label { text: "Permissions" }
                Row { id: microphoneRow; title: "Microphone"; note: m.permissions.microphone.note; Permission { permission: "microphone"; room: microphoneRow.room } }
                Row { id: inputMonitoringRow; title: "Input Monitoring"; Permission { permission: "inputMonitoring"; room: inputMonitoringRow.room } }
                Row { id: accessibilityRow; title: "Accessibility"; Permission { permission: "accessibility"; room: accessibilityRow.room } }
                Label { text: "Engine" }
                Row {
                    id: healthRow
                    title: "Health"
                    Status {
                        room: healthRow.room; spacing: 8; dot: m.healthDot; text: m.healthTitle
                        KButton { objectName: "retry"; visible: m.healthRetry; kind: "link"; text: "Retry"; onClicked: kavel.retryEngine() }
                    }
                }
                Label { text: "Shortcut" }
                Row {
                    title: "Push to Talk"
                    RowLayout {
                        width: Math.max(page.controlWidth, implicitWidth); spacing: 8
                        Item { Layout.fillWidth: true }
                        Rectangle {
                            implicitWidth: badge.implicitWidth + 24; implicitHeight: badge.implicitHeight + 8; radius: 6
                            color: kavel.color("surfacePrimary"); border.color: kavel.color("surfaceBorder")
                            Text { id: badge; objectName: "shortcutBadge"; anchors.centerIn: parent; text: m.shortcutLabel; font.pixelSize: 12; font.weight: Font.Medium; color: kavel.color("textPrimary") }
                        }
                        KButton { objectName: "changeShortcut"; text: m.shortcutButton; onClicked: { page.forceActiveFocus(); kavel.toggleShortcutRecording() } }
                    }
                }
                Text {
                    objectName: "shortcutNotice"; visible: text !== ""; text: m.shortcutNotice
                    Layout.fillWidth: true; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignRight; topPadding: 6; bottomPadding: 6
                    font.family: T.body; font.pixelSize: 12; color: kavel.color("textSecondary")
                }
                Row { title: "Hands-free mode"; KSwitch { objectName: "enableDoubleTapDictation"; checked: m.enableDoubleTapDictation; onToggled: kavel.setSwitch("enableDoubleTapDictation", checked) } }
                Label { text: "Behavior" }
                Row { title: "Hide indicator when idle"; KSwitch { objectName: "hideFloatingIndicatorWhenIdle"; checked: m.hideFloatingIndicatorWhenIdle; onToggled: kavel.setSwitch("hideFloatingIndicatorWhenIdle", checked) } }
                Row {
                    title: "Max hold duration"
                    ColumnLayout {
                        spacing: 4
                        Slider { objectName: "maxHold"; from: 15; to: 180; stepSize: 15; value: m.maxHold; implicitWidth: page.controlWidth; onMoved: kavel.setMaxHold(value) }
                        Text { Layout.alignment: Qt.AlignRight; text: m.maxHoldCaption; font.family: T.body; font.pixelSize: 12; color: kavel.color("textTertiary") }
                    }
                }
                Label { text: "Data" }
                Row { title: "Transcription history"; KButton { objectName: "clearHistory"; kind: "destructive"; text: "Clear"; onClicked: kavel.clearHistory() } }
                ColumnLayout {
                    Layout.topMargin: 4; Layout.fillWidth: true; spacing: 8
                    Text { text: "About Kavel"; font.capitalization: Font.AllUppercase; font.family: T.body; font.pixelSize: 12; font.weight: Font.Medium; color: kavel.color("textTertiary") }
                    Text { text: "Kavel is a local-first transcription app for calm, fast capture. No account is required for on-device speech."; wrapMode: Text.Wrap; Layout.fillWidth: true; font.family: T.body; font.pixelSize: 13; color: kavel.color("textSecondary") }
                    Text { objectName: "supportDirectory"; text: m.supportDirectory; wrapMode: Text.Wrap; Layout.fillWidth: true; font.family: "monospace"; font.pixelSize: 11; color: kavel.color("textTertiary") }
                }
            }
        }
    }
}
