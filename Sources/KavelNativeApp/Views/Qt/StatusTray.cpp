#include "KavelNativeApp/Views/Qt/StatusTray.h"

#include "KavelNativeApp/Controller/AppIdentity.h"
#include "KavelNativeApp/Views/Qt/ViewResources.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace kavel::views {

namespace {

// The product name's first letter, for a tray without the menu-bar image.
QIcon letterIcon() {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setPen(QColor(45, 42, 38));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("K"));
    return QIcon(pixmap);
}

}  // namespace

StatusTray::StatusTray(app::AppState& state, ViewActions& actions, RecentProvider recent,
                       std::optional<std::filesystem::path> menuIcon, QObject* parent)
    : QObject(parent), state_(state), actions_(actions), recent_(std::move(recent)) {
    initKavelViewsResources();
    QPixmap image;
    if (menuIcon) image.load(QString::fromStdString(menuIcon->string()));
    icon_.setIcon(image.isNull() ? letterIcon() : QIcon(image));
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
