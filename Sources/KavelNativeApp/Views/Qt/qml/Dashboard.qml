import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The dashboard window's content: the sidebar and the selected tab's page.
Rectangle {
    id: root
    width: 1120; height: 790
    color: kavel.color("backgroundBase")
    property var side: (kavel.revision, kavel.sidebar())
    RowLayout {
        anchors.fill: parent
        spacing: 0
        Sidebar { Layout.fillHeight: true; Layout.preferredWidth: 260; Layout.minimumWidth: 240; Layout.maximumWidth: 300 }
        Loader {
            id: page
            Layout.fillWidth: true; Layout.fillHeight: true
            property string tab: root.side.selectedTab
            source: tab === "history" ? "HistoryPage.qml" : tab === "dictionary" ? "DictionaryPage.qml"
                  : tab === "settings" ? "SettingsPage.qml" : "HomePage.qml"
            // A page built anew starts with its own state afresh (filter, add form, recording).
            onLoaded: Qt.callLater(kavel.pageShown, tab)
        }
    }
}
