import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "Theme.js" as T

// The first-run window's content: the four steps, the step dots, Back and the primary button.
Rectangle {
    id: root
    width: 720; height: 620
    color: kavel.color("backgroundBase")
    property var m: (kavel.revision, kavel.onboarding())
    focus: true
    Component.onCompleted: kavel.onboardingShown()
    ColumnLayout {
        anchors.fill: parent; spacing: 0
        StackLayout {
            Layout.fillWidth: true; Layout.fillHeight: true
            currentIndex: m.step
            StepPage {
                spacing: 24
                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter; spacing: 8
                    Text { Layout.alignment: Qt.AlignHCenter; text: "Welcome to Kavel"; font.family: T.title; font.pixelSize: 30; font.bold: true; color: kavel.color("textPrimary") }
                    Text { Layout.alignment: Qt.AlignHCenter; text: "Local-first transcription for Linux."; font.family: T.body; font.pixelSize: 14; color: kavel.color("textSecondary") }
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter; spacing: 8
                    Text { text: "Your name"; font.family: T.body; font.pixelSize: 12; color: kavel.color("textTertiary") }
                    TextField { objectName: "nameField"; implicitWidth: 280; implicitHeight: 32; placeholderText: "Enter your name"; text: m.userName; onTextEdited: kavel.setOnboardingName(text) }
                }
            }
            StepPage {
                spacing: 12
                Text { Layout.alignment: Qt.AlignHCenter; text: "Set up transcription"; font.family: T.title; font.pixelSize: 30; font.bold: true; color: kavel.color("textPrimary") }
                Text { Layout.alignment: Qt.AlignHCenter; Layout.maximumWidth: 500; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; text: "Kavel uses a private on-device speech engine. This setup happens only once on this computer."; font.family: T.body; font.pixelSize: 14; color: kavel.color("textSecondary") }
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter; implicitWidth: 480; implicitHeight: Math.max(68, engineRow.implicitHeight + 24); radius: 12; color: kavel.color("backgroundRaised"); border.color: kavel.color("accent"); border.width: 1.5
                    RowLayout {
                        id: engineRow; anchors.fill: parent; anchors.margins: 12; spacing: 12
                        Rectangle { width: 16; height: 16; radius: 8; color: kavel.color("accent") }
                        ColumnLayout {
                            spacing: 4; Layout.fillWidth: true
                            RowLayout { spacing: 6
                                Text { text: "Kavel"; font.family: T.body; font.pixelSize: 15; font.weight: Font.DemiBold; color: kavel.color("textPrimary") }
                                Rectangle { radius: 3; color: kavel.color("accent"); implicitWidth: badge.implicitWidth + 10; implicitHeight: badge.implicitHeight + 2; Text { id: badge; anchors.centerIn: parent; text: "Default"; color: "white"; font.pixelSize: 9; font.weight: Font.DemiBold } }
                            }
                            Text { text: "On-device English speech engine, private dictation on your computer's processor."; wrapMode: Text.Wrap; Layout.fillWidth: true; font.family: T.body; font.pixelSize: 12; color: kavel.color("textSecondary") }
                        }
                    }
                }
                ColumnLayout {
                    visible: m.showProgressBar; Layout.alignment: Qt.AlignHCenter; Layout.fillWidth: true; spacing: 8
                    RowLayout { Layout.alignment: Qt.AlignHCenter; Layout.maximumWidth: 480; Layout.fillWidth: true; Text { objectName: "percent"; text: m.percent; font.family: T.body; font.pixelSize: 12; font.weight: Font.Medium; color: kavel.color("textPrimary") } Item { Layout.fillWidth: true } Text { text: m.phaseLabel; font.family: T.body; font.pixelSize: 12; color: kavel.color("textTertiary") } }
                    ProgressBar { Layout.alignment: Qt.AlignHCenter; Layout.maximumWidth: 480; Layout.fillWidth: true; from: 0; to: 1; value: m.progress; palette.dark: kavel.color("accent") }
                }
                Text { objectName: "headline"; Layout.alignment: Qt.AlignHCenter; text: m.headline; font.family: T.body; font.pixelSize: 15; font.weight: Font.DemiBold; color: kavel.color("textPrimary") }
                Text { Layout.alignment: Qt.AlignHCenter; Layout.maximumWidth: 480; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter; text: m.status; font.family: T.body; font.pixelSize: 12; color: kavel.color("textSecondary") }
                Text { visible: m.estimate !== ""; Layout.alignment: Qt.AlignHCenter; text: m.estimate; font.family: T.body; font.pixelSize: 12; color: kavel.color("textTertiary") }
                Text { objectName: "setupError"; visible: m.error !== ""; Layout.alignment: Qt.AlignHCenter; Layout.maximumWidth: 480; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter; text: m.error; font.family: T.body; font.pixelSize: 12; color: kavel.color("recording") }
            }
            StepPage {
                spacing: 24
                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter; spacing: 8
                    Text { Layout.alignment: Qt.AlignHCenter; text: "System Permissions"; font.family: T.title; font.pixelSize: 30; font.bold: true; color: kavel.color("textPrimary") }
                    Text { Layout.alignment: Qt.AlignHCenter; Layout.maximumWidth: 520; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter; text: "Kavel needs a few permissions from your Linux desktop to listen for your shortcut, hear your voice, and paste transcription into the app you’re using."; font.family: T.body; font.pixelSize: 14; color: kavel.color("textSecondary") }
                }
                // A block exactly 520 wide, centred: the two first cards side by side, Accessibility below.
                ColumnLayout {
                    objectName: "permissionCards"
                    Layout.alignment: Qt.AlignHCenter; Layout.preferredWidth: 520; Layout.maximumWidth: 520; spacing: 16
                    RowLayout {
                        Layout.fillWidth: true; spacing: 16
                        PermissionCard { card: m.cards[0]; kind: "inputMonitoring"; Layout.fillWidth: true; Layout.fillHeight: true; Layout.preferredWidth: 1; Layout.minimumHeight: implicitHeight }
                        PermissionCard { card: m.cards[1]; kind: "microphone"; Layout.fillWidth: true; Layout.fillHeight: true; Layout.preferredWidth: 1; Layout.minimumHeight: implicitHeight }
                    }
                    PermissionCard { card: m.cards[2]; kind: "accessibility"; Layout.fillWidth: true; Layout.minimumHeight: implicitHeight }
                }
                Text { Layout.alignment: Qt.AlignHCenter; Layout.maximumWidth: 520; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter; text: m.footer; font.family: T.body; font.pixelSize: 12; color: kavel.color("textTertiary") }
            }
            StepPage {
                spacing: 24
                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter; spacing: 8
                    Text { Layout.alignment: Qt.AlignHCenter; text: "Dictation Shortcut"; font.family: T.title; font.pixelSize: 30; font.bold: true; color: kavel.color("textPrimary") }
                    Text { Layout.alignment: Qt.AlignHCenter; Layout.maximumWidth: 600; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter; text: "Choose the key you'll hold to speak. Press and hold to record, release to transcribe."; font.family: T.body; font.pixelSize: 14; color: kavel.color("textSecondary") }
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter; spacing: 16
                    Card { Layout.alignment: Qt.AlignHCenter; implicitWidth: key.implicitWidth + 64; implicitHeight: key.implicitHeight + 32; Text { id: key; objectName: "hotkeyLabel"; anchors.centerIn: parent; text: m.hotkeyLabel; font.pixelSize: 24; font.weight: Font.DemiBold; color: kavel.color("textPrimary") } }
                    KButton {
                        Layout.alignment: Qt.AlignHCenter; objectName: "recordShortcut"; text: m.recordTitle
                        textColor: m.recording ? kavel.color("accent") : kavel.color("textPrimary")
                        fillColor: m.recording ? kavel.color("accentSubtle") : kavel.color("surfacePrimary")
                        lineColor: m.recording ? tint(kavel.color("accent"), 0.3) : kavel.color("surfaceBorder")
                        onClicked: { root.forceActiveFocus(); kavel.toggleOnboardingRecording() }
                    }
                    Text { Layout.alignment: Qt.AlignHCenter; Layout.maximumWidth: 520; objectName: "recordNotice"; visible: text !== ""; text: m.recordNotice; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter; font.family: T.body; font.pixelSize: 12; color: kavel.color("textSecondary") }
                }
                Text { Layout.alignment: Qt.AlignHCenter; text: "Supported: Menu, Right Super, Ctrl, Alt, Shift"; font.family: T.body; font.pixelSize: 12; color: kavel.color("textTertiary") }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: kavel.color("surfaceBorder") }
        RowLayout {
            Layout.margins: 32; Layout.topMargin: 16; Layout.bottomMargin: 16
            Row { spacing: 6; Repeater { model: 4; Rectangle { width: 7; height: 7; radius: 3.5; color: index === m.step ? kavel.color("accent") : kavel.color("textTertiary") } } }
            Item { Layout.fillWidth: true }
            RowLayout {
                spacing: 12
                KButton { objectName: "back"; visible: m.showsBack; text: "Back"; textColor: kavel.color("textSecondary"); onClicked: kavel.onboardingBack() }
                KButton { objectName: "primary"; kind: "primary"; text: m.primaryTitle; enabled: m.primaryEnabled; onClicked: kavel.onboardingPrimary() }
            }
        }
    }
}
