import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "Theme.js" as T

AbstractButton {
    property string tab
    property string iconName
    property string label
    property bool selected
    objectName: "tab-" + tab
    Layout.fillWidth: true; Layout.leftMargin: 8; Layout.rightMargin: 8
    implicitHeight: 38
    background: Rectangle { radius: 6; color: selected ? kavel.color("surfaceSelected") : "transparent" }
    contentItem: RowLayout {
        spacing: 12
        Image { source: "qrc:/KavelViews/icons/" + iconName + ".svg"; sourceSize.width: 16; sourceSize.height: 16; Layout.leftMargin: 16; Layout.preferredWidth: 20; fillMode: Image.PreserveAspectFit }
        Text { text: label; font.family: T.body; font.pixelSize: 15; font.weight: Font.DemiBold; color: selected ? kavel.color("textPrimary") : kavel.color("textSecondary"); Layout.fillWidth: true }
    }
    onClicked: kavel.selectTab(tab)
}
