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
    Keys.onPressed: (event) => kavel.modifierKeyChanged(event.nativeVirtualKey)
    Component.onCompleted: kavel.onboardingShown()
    ColumnLayout {
        anchors.fill: parent; spacing: 0
        StackLayout {
            Layout.fillWidth: true; Layout.fillHeight: true
            currentIndex: m.step
            ColumnLayout {
                spacing: 24
                Item { Layout.fillHeight: true; Layout.fillWidth: true }
                Text { Layout.alignment: Qt.AlignHCenter; text: "Welcome to Kavel"; font.family: T.title; font.pixelSize: 30; font.bold: true; color: kavel.color("textPrimary") }
                Text { Layout.alignment: Qt.AlignHCenter; text: "Local-first transcription for macOS."; font.family: T.body; font.pixelSize: 14; color: kavel.color("textSecondary") }
                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter; spacing: 8
                    Text { text: "Your name"; font.family: T.body; font.pixelSize: 12; color: kavel.color("textTertiary") }
                    TextField { objectName: "nameField"; implicitWidth: 280; implicitHeight: 32; placeholderText: "Enter your name"; text: m.userName; onTextEdited: kavel.setOnboardingName(text) }
                }
                Item { Layout.fillHeight: true; Layout.fillWidth: true }
            }
            ColumnLayout {
                spacing: 12
                Item { Layout.fillHeight: true; Layout.fillWidth: true }
                Text { Layout.alignment: Qt.AlignHCenter; text: "Set up transcription"; font.family: T.title; font.pixelSize: 30; font.bold: true; color: kavel.color("textPrimary") }
                Text { Layout.alignment: Qt.AlignHCenter; Layout.maximumWidth: 500; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; text: "Kavel uses a private on-device speech engine. This setup happens only once on this Mac."; font.family: T.body; font.pixelSize: 14; color: kavel.color("textSecondary") }
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter; implicitWidth: 480; implicitHeight: 68; radius: 12; color: kavel.color("backgroundRaised"); border.color: kavel.color("accent"); border.width: 1.5
                    RowLayout {
                        anchors.fill: parent; anchors.margins: 12; spacing: 12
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
                Text { visible: m.error !== ""; Layout.alignment: Qt.AlignHCenter; Layout.maximumWidth: 480; wrapMode: Text.Wrap; text: m.error; font.family: T.body; font.pixelSize: 12; color: kavel.color("recording") }
                Item { Layout.fillHeight: true; Layout.fillWidth: true }
            }
            ColumnLayout {
                spacing: 24
                Item { Layout.fillHeight: true; Layout.fillWidth: true }
                Text { Layout.alignment: Qt.AlignHCenter; text: "System Permissions"; font.family: T.title; font.pixelSize: 30; font.bold: true; color: kavel.color("textPrimary") }
                Text { Layout.alignment: Qt.AlignHCenter; Layout.maximumWidth: 520; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter; text: "Kavel needs a few macOS permissions to listen for your shortcut, hear your voice, and paste transcription into the app you’re using."; font.family: T.body; font.pixelSize: 14; color: kavel.color("textSecondary") }
                GridLayout {
                    Layout.alignment: Qt.AlignHCenter; Layout.preferredWidth: 520; columns: 2; columnSpacing: 16; rowSpacing: 16
                    Repeater {
                        model: m.cards
                        Card {
                            Layout.columnSpan: index === 2 ? 2 : 1; Layout.fillWidth: true; implicitHeight: 164
                            ColumnLayout {
                                anchors.fill: parent; anchors.margins: 16; spacing: 12
                                Rectangle { width: 28; height: 28; radius: 6; color: kavel.color("accentSubtle"); Image { anchors.centerIn: parent; source: "qrc:/KavelViews/icons/" + modelData.icon + ".svg"; sourceSize.width: 17; sourceSize.height: 17 } }
                                ColumnLayout { spacing: 2
                                    Text { text: modelData.name; font.family: T.body; font.pixelSize: 15; font.weight: Font.DemiBold; color: kavel.color("textPrimary") }
                                    Text { text: modelData.description; wrapMode: Text.Wrap; Layout.fillWidth: true; font.family: T.body; font.pixelSize: 12; color: kavel.color("textSecondary") }
                                }
                                Item { Layout.fillHeight: true; Layout.fillWidth: true }
                                Text { text: modelData.status; font.family: T.body; font.pixelSize: 12; font.weight: Font.Medium; color: modelData.granted ? kavel.color("success") : kavel.color("recording") }
                                Button { visible: !modelData.granted; text: modelData.button; flat: true
                                    onClicked: kavel.requestPermission(["inputMonitoring", "microphone", "accessibility"][index]) }
                            }
                        }
                    }
                }
                Text { Layout.alignment: Qt.AlignHCenter; Layout.maximumWidth: 520; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter; text: m.footer; font.family: T.body; font.pixelSize: 12; color: kavel.color("textTertiary") }
                Item { Layout.fillHeight: true; Layout.fillWidth: true }
            }
            ColumnLayout {
                spacing: 24
                Item { Layout.fillHeight: true; Layout.fillWidth: true }
                Text { Layout.alignment: Qt.AlignHCenter; text: "Dictation Shortcut"; font.family: T.title; font.pixelSize: 30; font.bold: true; color: kavel.color("textPrimary") }
                Text { Layout.alignment: Qt.AlignHCenter; text: "Choose the key you'll hold to speak. Press and hold to record, release to transcribe."; font.family: T.body; font.pixelSize: 14; color: kavel.color("textSecondary") }
                Card { Layout.alignment: Qt.AlignHCenter; implicitWidth: key.implicitWidth + 64; implicitHeight: key.implicitHeight + 32; Text { id: key; objectName: "hotkeyLabel"; anchors.centerIn: parent; text: m.hotkeyLabel; font.pixelSize: 24; font.weight: Font.DemiBold; color: kavel.color("textPrimary") } }
                Button { Layout.alignment: Qt.AlignHCenter; objectName: "recordShortcut"; text: m.recordTitle; onClicked: { root.forceActiveFocus(); kavel.toggleOnboardingRecording() } }
                Text { Layout.alignment: Qt.AlignHCenter; text: "Supported: Fn, Left Cmd, Right Cmd, Ctrl, Option, Shift"; font.family: T.body; font.pixelSize: 12; color: kavel.color("textTertiary") }
                Item { Layout.fillHeight: true; Layout.fillWidth: true }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: kavel.color("surfaceBorder") }
        RowLayout {
            Layout.margins: 32; Layout.topMargin: 16; Layout.bottomMargin: 16
            Row { spacing: 6; Repeater { model: 4; Rectangle { width: 7; height: 7; radius: 3.5; color: index === m.step ? kavel.color("accent") : kavel.color("textTertiary") } } }
            Item { Layout.fillWidth: true }
            Button { objectName: "back"; visible: m.showsBack; text: "Back"; onClicked: kavel.onboardingBack() }
            Button { objectName: "primary"; text: m.primaryTitle; enabled: m.primaryEnabled; onClicked: kavel.onboardingPrimary() }
        }
    }
}
