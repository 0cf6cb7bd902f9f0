import QtQuick
import QtQuick.Controls.Basic
import "Theme.js" as T

// The pages' buttons, each in the look its page gives it:
//   primary      accent fill, white text (onboarding's main button; 40 % accent while disabled)
//   secondary    surfacePrimary fill with a surfaceBorder line ("Back", "Change", "Add new")
//   destructive  recording-tinted fill and line ("Clear")
//   pill         accentSubtle fill, accent text (the permission cards)
//   link         text only, accent (the settings rows' permission and "Retry" buttons)
AbstractButton {
    id: control
    property string kind: "secondary"
    property int textSize: kind === "primary" || kind === "secondary" || kind === "destructive" ? 14 : 12
    property int textWeight: kind === "primary" || kind === "pill" || kind === "link" ? Font.Medium : Font.Normal
    property color textColor: kind === "primary" ? "white"
                            : kind === "destructive" ? kavel.color("recording")
                            : kind === "pill" || kind === "link" ? kavel.color("accent")
                            : kavel.color("textPrimary")
    property color fillColor: kavel.color("surfacePrimary")
    property color lineColor: kavel.color("surfaceBorder")
    property string iconName: ""
    readonly property color accent: kavel.color("accent")
    readonly property color red: kavel.color("recording")
    function tint(c, alpha) { return Qt.rgba(c.r, c.g, c.b, alpha) }

    leftPadding: kind === "primary" ? 20 : kind === "pill" ? 12 : kind === "link" ? 0 : 16
    rightPadding: leftPadding
    topPadding: kind === "pill" ? 4 : kind === "link" ? 0 : 8
    bottomPadding: topPadding
    hoverEnabled: true
    opacity: enabled || kind === "primary" ? 1 : 0.5

    contentItem: Row {
        spacing: 4
        Image {
            visible: control.iconName !== ""
            anchors.verticalCenter: parent.verticalCenter
            source: control.iconName !== "" ? "qrc:/KavelViews/icons/" + control.iconName + ".svg" : ""
            sourceSize.width: 11; sourceSize.height: 11
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font.family: T.body; font.pixelSize: control.textSize; font.weight: control.textWeight
            color: control.textColor
        }
    }
    background: Rectangle {
        visible: control.kind !== "link"
        radius: 6
        color: control.kind === "primary" ? control.tint(control.accent, control.enabled ? (control.down ? 0.85 : 1) : 0.4)
             : control.kind === "pill" ? kavel.color("accentSubtle")
             : control.kind === "destructive" ? control.tint(control.red, control.down ? 0.16 : 0.1)
             : control.down ? kavel.color("surfaceSelected") : control.fillColor
        border.width: control.kind === "primary" || control.kind === "pill" ? 0 : 1
        border.color: control.kind === "destructive" ? control.tint(control.red, 0.2) : control.lineColor
    }
}
