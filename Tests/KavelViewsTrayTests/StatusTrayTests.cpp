// Smoke test of the tray on X11: the icon docks in a real tray host and its menu, rebuilt on open,
// opens the dashboard and copies a recent dictation.
#include "KavelNativeApp/Views/Qt/StatusTray.h"
#include "TestSupport/TrayHost.h"
#include "TestSupport/Views/IdleViewActions.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>

#include <gtest/gtest.h>

using namespace kavel::views;
namespace app = kavel::app;

namespace {

struct MenuActions : testsupport::IdleViewActions {
    std::vector<std::string> calls;
    void copyText(const std::string& text) override { calls.push_back("copy " + text); }
    void openHistoryWindow(std::optional<app::DashboardTab> tab) override {
        calls.push_back(tab ? "open settings" : "open dashboard");
    }
    void quit() override { calls.push_back("quit"); }
};

QAction* actionTitled(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->text() == title) return action;
    return nullptr;
}

}  // namespace

TEST(StatusTray, DocksInTheTrayHostAndItsMenuOpensTheDashboard) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs scripts/with-services (X server and tray host)";
    KAVEL_REQUIRE_TRAY_HOST();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "KavelViewsTrayTests";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    app::AppState state;
    state.setTranscriptionReadiness(app::TranscriptionReadiness::downloading(0.42, ""));
    MenuActions actions;
    kavel::DictationRecord record;
    record.rawText = "hello   tray\nworld";
    StatusTray tray(state, actions, [&] { return std::optional(std::vector{record}); });
    tray.show();
    // The tray host announces itself through its selection; wait for Qt to see it.
    QElapsedTimer waited;
    waited.start();
    while (!QSystemTrayIcon::isSystemTrayAvailable() && waited.elapsed() < 10000) application.processEvents();
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_TRUE(tray.icon().isVisible());
    EXPECT_EQ(tray.icon().toolTip(), "Kavel");
    EXPECT_FALSE(tray.icon().icon().isNull());  // no menu-bar image given: the letter K

    // Opening the menu rebuilds it from the current state.
    state.setTranscriptionReadiness(app::TranscriptionReadiness::ready());
    emit tray.menu().aboutToShow();
    ASSERT_TRUE(actionTitled(tray.menu(), "Speech Engine: Ready"));
    const int readyWidth = tray.menu().sizeHint().width();
    // A failed setup's long download address never widens the menu: the line is shortened.
    state.setTranscriptionReadiness(app::TranscriptionReadiness::failed(
        "Model download failed: HTTP 404 for "
        "http://127.0.0.1:41234/ggerganov/whisper.cpp/resolve/main/ggml-small.en-q5_1.bin"));
    emit tray.menu().aboutToShow();
    const QAction* engine = tray.menu().actions().at(1);
    EXPECT_TRUE(engine->text().startsWith("Speech Engine: Model download failed"));
    EXPECT_TRUE(engine->text().endsWith("ggml-small.en-q5_1.bin"));
    const QFontMetrics metrics(tray.menu().font());
    EXPECT_LE(metrics.horizontalAdvance(engine->text()), metrics.horizontalAdvance(QString(60, QChar('n'))));
    EXPECT_LE(tray.menu().sizeHint().width(), readyWidth + metrics.horizontalAdvance(QString(40, QChar('n'))))
        << engine->text().toStdString();
    state.setTranscriptionReadiness(app::TranscriptionReadiness::ready());
    emit tray.menu().aboutToShow();
    actionTitled(tray.menu(), "Open Kavel")->trigger();
    actionTitled(tray.menu(), "Settings…")->trigger();
    QMenu* recent = nullptr;
    for (QAction* action : tray.menu().actions())
        if (action->menu()) recent = action->menu();
    ASSERT_TRUE(recent);
    actionTitled(*recent, "hello tray world")->trigger();
    actionTitled(tray.menu(), "Quit")->trigger();
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{"open dashboard", "open settings", "copy hello   tray\nworld", "quit"}));
}

// The menu is rebuilt at every change of a dictation's state, every stored dictation and every
// download figure. Each rebuild used to leave the "Recent Transcriptions" submenu it replaced
// behind, owned by the menu: a day's dictations and one download kept thousands of them.
TEST(StatusTray, RebuildsLeaveOneRecentTranscriptionsSubmenuAndAnUnchangedMenuIsKept) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs scripts/with-services (X server)";
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "KavelViewsTrayTests";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    app::AppState state;
    MenuActions actions;
    std::vector<kavel::DictationRecord> recent;
    StatusTray tray(state, actions, [&] { return std::optional(recent); });
    for (int i = 0; i < 300; ++i) {
        state.setTranscriptionReadiness(app::TranscriptionReadiness::downloading(i / 300.0, "Downloading"));
        if (i % 3 == 0) {
            kavel::DictationRecord record;
            record.rawText = "dictation " + std::to_string(i);
            recent.insert(recent.begin(), record);
            if (recent.size() > 10) recent.pop_back();
        }
        tray.rebuildMenu();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const QList<QMenu*> submenus = tray.menu().findChildren<QMenu*>();
    ASSERT_EQ(submenus.size(), 1);
    EXPECT_EQ(submenus.front()->title(), "Recent Transcriptions");
    ASSERT_FALSE(submenus.front()->actions().isEmpty());
    EXPECT_EQ(submenus.front()->actions().front()->text(), "dictation 297");

    // Nothing new to show: the menu keeps the rows it has.
    const QList<QAction*> rows = tray.menu().actions();
    tray.rebuildMenu();
    EXPECT_EQ(tray.menu().actions(), rows);
    tray.setStatusLine("Status: Recording");
    tray.rebuildMenu();
    EXPECT_TRUE(actionTitled(tray.menu(), "Status: Recording"));
}
