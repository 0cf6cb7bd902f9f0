import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "Theme.js" as T

ScrollView {
    id: page
    property var m: (kavel.revision, kavel.dictionary())
    contentWidth: availableWidth
    // The column sits 32 in from every side: the bottom margin belongs to what scrolls.
    contentHeight: body.implicitHeight + 64
    ColumnLayout {
        id: body; width: page.availableWidth - 64; x: 32; y: 32; spacing: 24
        ColumnLayout {
            spacing: 8; Layout.fillWidth: true
            RowLayout {
                Layout.fillWidth: true
                Text { text: "Dictionary"; font.family: T.title; font.pixelSize: 30; font.bold: true; color: kavel.color("textPrimary") }
                Item { Layout.fillWidth: true }
                KButton { objectName: "addNew"; text: "Add new"; iconName: "plus"; textSize: 13; textWeight: Font.Medium; leftPadding: 12; rightPadding: 12; onClicked: kavel.openDictionaryForm() }
            }
            Text { text: "Add custom words to improve transcription accuracy for names, brands, and domain terms."; wrapMode: Text.Wrap; Layout.fillWidth: true; font.family: T.body; font.pixelSize: 14; color: kavel.color("textSecondary") }
        }
        Card {
            Layout.fillWidth: true; implicitHeight: list.implicitHeight; clip: true
            Column {
                id: list; width: parent.width
                RowLayout {
                    visible: m.isAdding; width: parent.width; height: visible ? 56 : 0; spacing: 8
                    TextField { id: wordField; objectName: "wordField"; placeholderText: "Word"; Layout.leftMargin: 16; Layout.maximumWidth: 180; onTextEdited: kavel.setDictionaryDraft(text, replacementField.text) }
                    Text { text: "→"; font.family: T.body; font.pixelSize: 14; color: kavel.color("textTertiary") }
                    TextField { id: replacementField; objectName: "replacementField"; placeholderText: "Replace with (optional)"; Layout.maximumWidth: 200; onTextEdited: kavel.setDictionaryDraft(wordField.text, text) }
                    KButton { objectName: "addWord"; kind: "link"; text: "Add"; enabled: m.addAllowed; onClicked: kavel.addWord() }
                    KButton { objectName: "cancelWord"; kind: "link"; text: "Cancel"; textWeight: Font.Normal; textColor: kavel.color("textTertiary"); onClicked: kavel.closeDictionaryForm() }
                    Item { Layout.fillWidth: true }
                    Connections { target: kavel; function onRevisionChanged() { if (!kavel.dictionary().isAdding) { wordField.text = ""; replacementField.text = "" } } }
                }
                Rectangle { visible: m.isAdding; width: parent.width; height: 1; color: kavel.color("surfaceBorder") }
                Repeater {
                    model: m.showsRows ? m.words : []
                    Column {
                        width: list.width
                        // A word and its replacement are the user's own: long ones wrap, and the row grows.
                        RowLayout {
                            width: parent.width; height: Math.max(44, implicitHeight + 24)
                            FitText { objectName: "word"; Layout.leftMargin: 16; text: modelData.word; font.family: T.body; font.pixelSize: 14; font.weight: modelData.replacement ? Font.Normal : Font.Medium; color: modelData.replacement ? kavel.color("textSecondary") : kavel.color("textPrimary") }
                            Text { visible: modelData.replacement !== ""; text: "→"; font.pixelSize: 10; color: kavel.color("textTertiary") }
                            FitText { objectName: "replacement"; visible: modelData.replacement !== ""; text: modelData.replacement; font.pixelSize: 14; font.weight: Font.Medium; color: kavel.color("textPrimary") }
                            Item { Layout.fillWidth: true }
                            AbstractButton { objectName: "remove-" + modelData.word; Layout.rightMargin: 16; contentItem: Image { source: "qrc:/KavelViews/icons/xmark.circle.fill.svg"; sourceSize.width: 14; sourceSize.height: 14 } onClicked: kavel.removeWord(modelData.id) }
                        }
                        // The last row's divider would square the card's rounded bottom corners; the
                        // card's own border line is drawn there.
                        Rectangle { visible: index < m.words.length - 1; width: parent.width; height: 1; color: kavel.color("surfaceBorder") }
                    }
                }
                Column {
                    visible: !m.showsRows; width: parent.width; topPadding: 32; bottomPadding: 32; spacing: 8
                    Image { anchors.horizontalCenter: parent.horizontalCenter; source: "qrc:/KavelViews/icons/character.book.closed.svg"; sourceSize.width: 28; sourceSize.height: 28 }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: "No custom words yet"; font.family: T.body; font.pixelSize: 14; color: kavel.color("textSecondary") }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Add words that Kavel should transcribe more accurately"; font.family: T.body; font.pixelSize: 12; color: kavel.color("textTertiary") }
                }
            }
        }
    }
}
