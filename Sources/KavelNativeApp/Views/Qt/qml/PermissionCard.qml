import QtQuick
import QtQuick.Layouts
import "Theme.js" as T

// One card of the onboarding's permissions step: icon tile, name, description, and at the bottom
// "Granted" or "Needs action" with the button that acts on it.
Card {
    id: cardRoot
    property var card
    property string kind
    objectName: "card-" + kind
    implicitHeight: Math.max(164, column.implicitHeight + 32)
    ColumnLayout {
        id: column
        x: 16; y: 16; width: parent.width - 32; height: parent.height - 32; spacing: 12
        Rectangle {
            width: 28; height: 28; radius: 6; color: kavel.color("accentSubtle")
            Image { anchors.centerIn: parent; source: "qrc:/KavelViews/icons/" + cardRoot.card.icon + ".svg"; sourceSize.width: 17; sourceSize.height: 17 }
        }
        // Takes the free height, so the status area sits at the bottom of the card.
        ColumnLayout {
            spacing: 2; Layout.fillWidth: true; Layout.fillHeight: true; Layout.alignment: Qt.AlignTop
            Text { text: cardRoot.card.name; font.family: T.body; font.pixelSize: 15; font.weight: Font.DemiBold; color: kavel.color("textPrimary") }
            Text { text: cardRoot.card.description; wrapMode: Text.Wrap; Layout.fillWidth: true; font.family: T.body; font.pixelSize: 12; color: kavel.color("textSecondary") }
            Item { Layout.fillHeight: true }
        }
        ColumnLayout {
            spacing: 8
            Row {
                spacing: 5
                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    source: "qrc:/KavelViews/icons/" + (cardRoot.card.granted ? "checkmark.circle.fill" : "exclamationmark.circle.fill") + ".svg"
                    sourceSize.width: 12; sourceSize.height: 12
                }
                Text { anchors.verticalCenter: parent.verticalCenter; text: cardRoot.card.status; font.family: T.body; font.pixelSize: 12; font.weight: Font.Medium; color: cardRoot.card.granted ? kavel.color("success") : kavel.color("recording") }
            }
            KButton {
                objectName: "grant-" + cardRoot.kind
                visible: !cardRoot.card.granted; kind: "pill"; text: cardRoot.card.button
                onClicked: kavel.requestPermission(cardRoot.kind)
            }
        }
    }
}
