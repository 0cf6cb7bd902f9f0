import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "Theme.js" as T

ColumnLayout {
    id: page
    spacing: 0
    property var m: (kavel.revision, kavel.history())
    ColumnLayout {
        Layout.margins: 24; Layout.topMargin: 20; Layout.bottomMargin: 20; spacing: 8
        Text { text: "Transcription history"; font.family: T.title; font.pixelSize: 30; font.bold: true; color: kavel.color("textPrimary") }
        Text { text: "Review recent transcriptions and copy anything back to the clipboard."; font.family: T.body; font.pixelSize: 14; color: kavel.color("textSecondary") }
    }
    ColumnLayout {
        visible: m.groups.length === 0; Layout.fillWidth: true; Layout.fillHeight: true; spacing: 12
        Item { Layout.fillHeight: true }
        Image { Layout.alignment: Qt.AlignHCenter; source: "qrc:/KavelViews/icons/mic.badge.plus.svg"; sourceSize.width: 40; sourceSize.height: 40 }
        Text { Layout.alignment: Qt.AlignHCenter; text: "No transcriptions yet"; font.family: T.title; font.pixelSize: 18; font.weight: Font.DemiBold; color: kavel.color("textSecondary") }
        Text { Layout.alignment: Qt.AlignHCenter; text: m.emptyHint; font.family: T.body; font.pixelSize: 13; color: kavel.color("textTertiary") }
        Item { Layout.fillHeight: true }
    }
    ListView {
        id: list
        objectName: "historyList"
        visible: m.groups.length > 0
        Layout.fillWidth: true; Layout.fillHeight: true
        clip: true; spacing: 20
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        model: m.groups
        delegate: ColumnLayout {
            width: list.width - 48; x: 24; spacing: 8
            RowLayout {
                Text { text: modelData.header; Layout.leftMargin: 4; font.pixelSize: 12; font.weight: Font.DemiBold; color: kavel.color("textTertiary") }
                Item { Layout.fillWidth: true }
                ComboBox {
                    objectName: "filterMenu"
                    visible: index === 0; flat: true
                    model: m.filters; textRole: "text"
                    onActivated: (i) => kavel.chooseFilter(m.filters[i].key)
                    indicator: Item {}
                    background: Rectangle { radius: height / 2; color: m.filterActive ? Qt.alpha(kavel.color("accent"), 0.12) : "transparent" }
                    contentItem: Row {
                        spacing: 4; leftPadding: m.filterActive ? 8 : 0; rightPadding: leftPadding; topPadding: 3; bottomPadding: 3
                        Image { anchors.verticalCenter: parent.verticalCenter; source: "qrc:/KavelViews/icons/line.3.horizontal.decrease.svg"; sourceSize.width: 11; sourceSize.height: 11 }
                        Text { visible: m.filterActive; text: m.filterText; font.pixelSize: 11; color: kavel.color("accent") }
                    }
                    delegate: ItemDelegate {
                        width: 160
                        text: modelData.text + (modelData.selected ? "  ✓" : "")
                    }
                }
            }
            // The rounded frame: a rectangular clip would square the corners, so the first and the
            // last row round their own outer corners and the 1 pt line is drawn above the rows.
            Item {
                objectName: "dayGroup"
                Layout.fillWidth: true; implicitHeight: rows.implicitHeight
                Column {
                    id: rows; width: parent.width; spacing: 1
                    Repeater {
                        id: rowRepeater
                        model: modelData.rows
                        Item {
                            width: rows.width; implicitHeight: Math.max(textItem.implicitHeight, 18) + 32
                            readonly property bool first: index === 0
                            readonly property bool last: index === rowRepeater.count - 1
                            readonly property color fill: hover.hovered ? kavel.color("backgroundHover") : kavel.color("backgroundRaised")
                            Rectangle { anchors.fill: parent; radius: first || last ? 12 : 0; color: parent.fill }
                            Rectangle { visible: first && !last; width: parent.width; height: parent.height / 2; y: parent.height / 2; color: parent.fill }
                            Rectangle { visible: last && !first; width: parent.width; height: parent.height / 2; color: parent.fill }
                            HoverHandler { id: hover }
                            TapHandler { onTapped: kavel.copy(modelData.rawText) }
                            Text { x: 20; y: 18; width: 80; text: modelData.timeOnly; font.family: "monospace"; font.pixelSize: 13; font.weight: Font.Medium; color: kavel.color("textTertiary") }
                            Text { id: textItem; x: 120; y: 16; width: parent.width - 120 - 80; text: modelData.rawText; wrapMode: Text.Wrap; font.pixelSize: 14; color: kavel.color("textPrimary") }
                            Row {
                                anchors.right: parent.right; anchors.rightMargin: 20; y: 16; spacing: 12; opacity: hover.hovered ? 1 : 0
                                AbstractButton { contentItem: Image { source: "qrc:/KavelViews/icons/doc.on.doc.svg"; sourceSize.width: 12; sourceSize.height: 12 } onClicked: kavel.copy(modelData.rawText) }
                                AbstractButton { objectName: "delete-" + modelData.id; contentItem: Image { source: "qrc:/KavelViews/icons/trash.svg"; sourceSize.width: 12; sourceSize.height: 12 } onClicked: kavel.deleteDictation(modelData.id) }
                            }
                        }
                    }
                }
                Rectangle {
                    objectName: "dayGroupFrame"
                    anchors.fill: parent; radius: 12; color: "transparent"
                    border.color: kavel.color("surfaceBorder"); border.width: 1
                }
            }
        }
        footer: Item { width: list.width; height: m.hasMore ? 1 : 0 }
        onAtYEndChanged: if (atYEnd && m.hasMore) kavel.loadMore()
        Component.onCompleted: Qt.callLater(function() { if (m.hasMore && contentHeight <= height) kavel.loadMore() })
    }
}
