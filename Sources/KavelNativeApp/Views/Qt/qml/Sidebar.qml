import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "Theme.js" as T

Rectangle {
    color: kavel.color("backgroundDeep")
    property var m: (kavel.revision, kavel.sidebar())
    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        ColumnLayout {
            Layout.margins: 20; Layout.topMargin: 24; Layout.fillWidth: true; spacing: 8
            Text { text: "Kavel"; font.family: T.title; font.pixelSize: 22; font.weight: Font.DemiBold; color: kavel.color("textPrimary") }
            // Carries the user's name.
            Text { objectName: "subtitle"; visible: m.subtitle !== ""; text: m.subtitle; wrapMode: Text.Wrap; Layout.fillWidth: true; font.family: T.body; font.pixelSize: 12; color: kavel.color("textTertiary") }
        }
        Rectangle {
            objectName: "statusPill"
            Layout.fillWidth: true; Layout.leftMargin: 20; Layout.rightMargin: 20; Layout.bottomMargin: 16
            implicitHeight: 36; radius: height / 2
            color: kavel.color("backgroundRaised"); border.color: kavel.color("surfaceBorder")
            RowLayout {
                anchors.fill: parent; anchors.leftMargin: 12; anchors.rightMargin: 12; spacing: 8
                Rectangle { objectName: "statusDot"; width: 8; height: 8; radius: 4; color: m.statusTone }
                Text { objectName: "statusLine"; text: m.statusLine; elide: Text.ElideRight; maximumLineCount: 1; font.family: T.body; font.pixelSize: 12; font.weight: Font.Medium; color: kavel.color("textSecondary"); Layout.fillWidth: true }
            }
        }
        Repeater {
            model: [["home", "house.fill", "Home"], ["history", "waveform", "History"], ["dictionary", "character.book.closed", "Dictionary"]]
            delegate: SidebarItem { tab: modelData[0]; iconName: modelData[1]; label: modelData[2]; selected: m.selectedTab === tab }
        }
        Item { Layout.fillHeight: true }
        SidebarItem { tab: "settings"; iconName: "gearshape"; label: "Settings"; selected: m.selectedTab === "settings" }
        ColumnLayout {
            Layout.margins: 20; Layout.topMargin: 0; spacing: 8
            Rectangle { Layout.fillWidth: true; height: 1; color: kavel.color("surfaceBorder") }
            Text { text: "All speech stays on this device."; font.family: T.body; font.pixelSize: 12; color: kavel.color("textSecondary") }
            Text { text: "Version " + m.version; font.family: T.body; font.pixelSize: 12; color: kavel.color("textTertiary") }
        }
    }
}
