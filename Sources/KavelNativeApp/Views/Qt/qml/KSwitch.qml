import QtQuick
import QtQuick.Controls.Basic

// A switch tinted with the accent: the track fills when on, the white knob moves right.
Switch {
    id: control
    padding: 0
    spacing: 0
    implicitWidth: indicator.implicitWidth
    implicitHeight: indicator.implicitHeight
    indicator: Rectangle {
        implicitWidth: 38; implicitHeight: 22
        x: control.leftPadding; y: (control.height - height) / 2
        radius: height / 2
        color: control.checked ? kavel.color("accent") : kavel.color("surfaceBorder")
        Rectangle {
            width: 18; height: 18; radius: 9
            x: control.checked ? parent.width - width - 2 : 2; y: 2
            color: "white"
            border.color: Qt.rgba(0, 0, 0, 0.08)
        }
    }
    contentItem: Item {}
}
