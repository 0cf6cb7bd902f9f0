import QtQuick
import QtQuick.Layouts

// One onboarding step: its column centred in the content area (the flexible space above and below
// it), scrolling without indicators only when the window is too short for it, so nothing is ever
// squeezed out of its card.
Flickable {
    id: flick
    default property alias content: column.data
    property alias spacing: column.spacing
    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight)
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ColumnLayout { id: column; width: flick.width; y: Math.max(0, (flick.height - implicitHeight) / 2) }
}
