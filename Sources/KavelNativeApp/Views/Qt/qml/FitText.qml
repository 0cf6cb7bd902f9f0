import QtQuick
import QtQuick.Layouts

// A text beside others in a row that carries outside content (a failure, a custom word): as wide as
// its words when the row has room, and wrapping inside the row when it has not. The natural width is
// measured apart from the item, because a wrapped text reports the width of its wrapped lines.
Text {
    id: fit
    wrapMode: Text.Wrap
    Layout.fillWidth: true
    Layout.preferredWidth: Math.ceil(natural.advanceWidth) + 1
    Layout.maximumWidth: Math.ceil(natural.advanceWidth) + 1
    TextMetrics { id: natural; font: fit.font; text: fit.text }
}
