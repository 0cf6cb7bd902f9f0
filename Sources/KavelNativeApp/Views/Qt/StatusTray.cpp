#include "KavelNativeApp/Views/Qt/StatusTray.h"

#include "KavelNativeApp/Controller/AppIdentity.h"
#include "KavelNativeApp/Views/Qt/ViewResources.h"

#include <QIcon>

namespace kavel::views {

StatusTray::StatusTray(app::AppState& state, ViewActions& actions, RecentProvider recent, QObject* parent)
    : QObject(parent), state_(state), actions_(actions), recent_(std::move(recent)) {
    initKavelViewsResources();
    QIcon image(":/KavelViews/icons/menubar.svg");
    icon_.setIcon(image);
    icon_.setToolTip(QString::fromStdString(app::AppIdentity::displayName()));
    connect(&menu_, &QMenu::aboutToShow, this, &StatusTray::rebuildMenu);
    rebuildMenu();
    icon_.setContextMenu(&menu_);
}

void StatusTray::show() {
    icon_.show();
}

void StatusTray::rebuildMenu() {
    menu_.clear();
    auto items = StatusMenuModel::build(app::AppIdentity::displayName(), state_.transcriptionReadiness().title(),
                                        statusLine_, recent_ ? recent_() : std::nullopt);
    addItems(menu_, items);
}

void StatusTray::addItems(QMenu& into, const std::vector<MenuItem>& items) {
    for (const auto& item : items) {
        QString title = QString::fromStdString(item.title);
        if (item.kind == MenuItem::Kind::separator) {
            into.addSeparator();
            continue;
        }
        if (item.kind == MenuItem::Kind::submenu) {
            QMenu* sub = into.addMenu(title);
            addItems(*sub, item.children);
            continue;
        }
        QAction* action = into.addAction(title);
        action->setEnabled(item.enabled);
        std::string payload = item.payload;
        MenuAction kind = item.action;
        connect(action, &QAction::triggered, this, [this, kind, payload] {
            switch (kind) {
                case MenuAction::openDashboard:
                    actions_.openHistoryWindow(std::nullopt);
                    break;
                case MenuAction::checkForUpdates:
                    actions_.checkForUpdates();
                    break;
                case MenuAction::openSettings:
                    actions_.openHistoryWindow(app::DashboardTab::settings);
                    break;
                case MenuAction::copyText:
                    actions_.copyText(payload);
                    break;
                case MenuAction::quit:
                    actions_.quit();
                    break;
                case MenuAction::none:
                    break;
            }
        });
    }
}

}  // namespace kavel::views
