import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "Theme.js" as T

ScrollView {
    id: page
    property var m: (kavel.revision, kavel.home())
    contentWidth: availableWidth
    // The column sits 32 in from every side: the bottom margin belongs to what scrolls.
    contentHeight: body.implicitHeight + 64
    ColumnLayout {
        id: body; width: page.availableWidth - 64; x: 32; y: 32; spacing: 24
        // The greeting carries the user's name, and the status card the engine's own failure text:
        // both wrap inside the page, so that nothing pushes the cards past the window.
        ColumnLayout {
            spacing: 8; Layout.fillWidth: true
            Text { objectName: "greeting"; text: m.greetingLine; wrapMode: Text.Wrap; Layout.fillWidth: true; font.family: T.title; font.pixelSize: 30; font.bold: true; color: kavel.color("textPrimary") }
            Text { objectName: "speakHint"; text: m.speakHint; wrapMode: Text.Wrap; Layout.fillWidth: true; font.family: T.body; font.pixelSize: 14; color: kavel.color("textSecondary") }
        }
        Card {
            Layout.fillWidth: true; radius: 16; implicitHeight: status.implicitHeight + 40
            ColumnLayout {
                id: status; x: 20; y: 20; width: parent.width - 40; spacing: 16
                RowLayout {
                    Layout.fillWidth: true
                    Rectangle { objectName: "homeStatusDot"; width: 10; height: 10; radius: 5; color: m.statusTone }
                    Text { objectName: "statusTitle"; text: m.statusTitle; Layout.leftMargin: 8; font.family: T.body; font.pixelSize: 15; font.weight: Font.DemiBold; color: kavel.color("textPrimary") }
                    Item { Layout.fillWidth: true }
                    // One line: a failure is shown whole in the text below.
                    // As wide as its words when the row has room (a text's implicit width drops the
                    // fraction of a pixel that "Ready" needs), cut only when the row is short of room.
                    Text {
                        id: readiness; objectName: "readiness"; text: m.readinessTitle; elide: Text.ElideRight; maximumLineCount: 1; horizontalAlignment: Text.AlignRight
                        Layout.fillWidth: true; Layout.maximumWidth: Math.ceil(readinessWidth.advanceWidth) + 1
                        font.family: T.body; font.pixelSize: 12; font.weight: Font.Medium; color: kavel.color("textSecondary")
                        TextMetrics { id: readinessWidth; font: readiness.font; text: readiness.text }
                    }
                }
                Text { objectName: "statusBody"; text: m.statusBody; wrapMode: Text.Wrap; Layout.fillWidth: true; font.family: T.body; font.pixelSize: 13; color: m.statusBodyTone }
                RowLayout {
                    spacing: 12; Layout.fillWidth: true
                    Repeater {
                        model: m.figures
                        Rectangle {
                            objectName: "tile"
                            Layout.fillWidth: true; Layout.preferredWidth: 1; implicitHeight: 76; radius: 12; color: kavel.color("surfacePrimary")
                            Column {
                                x: 16; y: 16; spacing: 8
                                Text { text: modelData.value; font.family: T.title; font.pixelSize: 22; font.weight: Font.DemiBold; color: kavel.color("textPrimary") }
                                Text { text: modelData.label; font.family: T.body; font.pixelSize: 12; color: kavel.color("textTertiary") }
                            }
                        }
                    }
                }
                Text { visible: m.permissionNotice !== ""; text: m.permissionNotice; wrapMode: Text.Wrap; Layout.fillWidth: true; font.family: T.body; font.pixelSize: 12; color: kavel.color("recording") }
            }
        }
        ColumnLayout {
            spacing: 12; Layout.fillWidth: true
            Text { text: "Recent transcriptions"; font.family: T.title; font.pixelSize: 18; font.weight: Font.DemiBold; color: kavel.color("textPrimary") }
            Rectangle {
                visible: m.recent.length === 0; Layout.fillWidth: true; implicitHeight: 58; radius: 12; color: kavel.color("backgroundRaised")
                Text { x: 20; width: parent.width - 40; anchors.verticalCenter: parent.verticalCenter; text: m.emptyRecent; wrapMode: Text.Wrap; font.family: T.body; font.pixelSize: 14; color: kavel.color("textSecondary") }
            }
            Repeater {
                model: m.recent
                Card {
                    Layout.fillWidth: true; implicitHeight: cardColumn.implicitHeight + 32
                    ColumnLayout {
                        id: cardColumn; x: 16; y: 16; width: parent.width - 32; spacing: 8
                        Text { text: modelData.rawText; maximumLineCount: 3; elide: Text.ElideRight; wrapMode: Text.Wrap; Layout.fillWidth: true; font.family: T.body; font.pixelSize: 14; color: kavel.color("textPrimary") }
                        RowLayout {
                            Text { text: modelData.timestamp; font.family: T.body; font.pixelSize: 12; color: kavel.color("textTertiary") }
                            Item { Layout.fillWidth: true }
                            AbstractButton {
                                contentItem: Text { text: "Copy"; font.family: T.body; font.pixelSize: 12; font.weight: Font.Medium; color: kavel.color("accent") }
                                onClicked: kavel.copy(modelData.rawText)
                            }
                        }
                    }
                }
            }
        }
    }
}
