#pragma once
// The status item: a tray icon whose menu is rebuilt from the menu model each time it opens, and
// when what it shows changes.
//
//   StatusTray tray(appState, actions, recentProvider);
//   tray.show();
//
// Desktops without a tray host (stock GNOME without an extension) show no icon.
// Thread-safety: GUI thread only.
#include "KavelNativeApp/Controller/Qt/AppState.h"
#include "KavelNativeApp/Views/StatusMenuModel.h"
#include "KavelNativeApp/Views/ViewActions.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace kavel::views {

class StatusTray : public QObject {
    Q_OBJECT
public:
    /// The ten newest dictations, none when the store query fails.
    using RecentProvider = std::function<std::optional<std::vector<kavel::DictationRecord>>()>;
    /// The menu-bar image when it loads; otherwise the letter K.
    StatusTray(app::AppState& state, ViewActions& actions, RecentProvider recent,
               std::optional<std::filesystem::path> menuIcon = std::nullopt, QObject* parent = nullptr);

    void show();
    void rebuildMenu();
    void setStatusLine(std::string line) { statusLine_ = std::move(line); }
    QMenu& menu() { return menu_; }
    QSystemTrayIcon& icon() { return icon_; }

private:
    void addItems(QMenu& into, const std::vector<MenuItem>& items);

    std::vector<MenuItem> shown_;            // what the menu holds now
    std::vector<QPointer<QMenu>> submenus_;  // made by the last rebuild
    app::AppState& state_;
    ViewActions& actions_;
    RecentProvider recent_;
    std::string statusLine_ = "Status: Idle";
    QMenu menu_;
    QSystemTrayIcon icon_;
};

}  // namespace kavel::views
