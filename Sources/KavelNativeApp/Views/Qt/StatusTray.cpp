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

// Whether `now` is `before` but for the texts of rows that do nothing (the engine and status lines).
bool differsOnlyInInformation(const std::vector<MenuItem>& before, const std::vector<MenuItem>& now) {
    if (before.size() != now.size()) return false;
    for (size_t i = 0; i < now.size(); ++i) {
        const MenuItem& was = before[i];
        const MenuItem& is = now[i];
        if (was.kind != is.kind || was.action != is.action || was.payload != is.payload ||
            !differsOnlyInInformation(was.children, is.children))
            return false;
        const bool information = is.kind == MenuItem::Kind::action && is.action == MenuAction::none;
        if (!information && (was.title != is.title || was.enabled != is.enabled)) return false;
    }
    return true;
}

void updateInformation(QMenu& menu, const std::vector<MenuItem>& items) {
    const QList<QAction*> actions = menu.actions();
    for (qsizetype i = 0; i < actions.size() && i < static_cast<qsizetype>(items.size()); ++i) {
        const MenuItem& item = items[static_cast<size_t>(i)];
        if (item.kind == MenuItem::Kind::submenu && actions[i]->menu())
            updateInformation(*actions[i]->menu(), item.children);
        if (item.kind != MenuItem::Kind::action || item.action != MenuAction::none) continue;
        actions[i]->setText(QString::fromStdString(item.title));
        actions[i]->setEnabled(item.enabled);
    }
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
    auto items = StatusMenuModel::build(app::AppIdentity::displayName(), state_.transcriptionReadiness().title(),
                                        statusLine_, recent_ ? recent_() : std::nullopt);
    // Most calls come with nothing new to show (a dictation's state changes, download figures
    // below a whole percent).
    if (items == shown_) return;
    // An open menu takes new texts of its information rows in place (a download reports its
    // progress many times a second): rebuilding it would take away the row under the pointer, and
    // a click on "Quit" with it.
    if (menu_.isVisible() && differsOnlyInInformation(shown_, items)) {
        updateInformation(menu_, items);
        shown_ = std::move(items);
        return;
    }
    menu_.clear();
    // The menu owns its submenus, and clearing it only takes their entries away. They go once
    // control is back in the event loop: a click in one of them may be what asked for this rebuild.
    for (const QPointer<QMenu>& sub : submenus_)
        if (sub) sub->deleteLater();
    submenus_.clear();
    addItems(menu_, items);
    shown_ = std::move(items);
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
            submenus_.emplace_back(sub);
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
