// The pages driven the way a user drives them: clicks and typing on the real QML controls of an
// offscreen window, reaching the controller's operations.
#include "KavelNativeApp/Views/Qt/ViewModel.h"
#include "QtTestApplication.h"
#include "TestSupport/Views/IdleViewActions.h"

#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace kavel::views;
namespace app = kavel::app;

namespace {

// Applies configuration changes to the state, so that tests can read the result there, and notes
// operations in call order for them to compare.
struct ConfigActions : testsupport::IdleViewActions {
    app::AppState& state;
    std::vector<std::string> calls;
    explicit ConfigActions(app::AppState& s) : state(s) {}
    void updateConfig(const std::function<void(app::AppConfig&)>& change) override {
        // The change is made on a copy and set in one go through setConfig().
        auto config = state.config();
        change(config);
        state.setConfig(config);
        calls.push_back("updateConfig");
    }
    void clearDictationHistory() override { calls.push_back("clear"); }
    void requestMicrophonePermission() override { calls.push_back("microphone"); }
    app::PermissionReadiness currentPermissionReadiness() override { return state.permissionReadiness(); }
    void persistOnboardingUserNameDraft(const std::string& name) override { calls.push_back("name " + name); }
};

class PageInteraction : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kavel::views::viewtests::ensureApplication(); }

    // An assertion in a helper ends just the helper, so after a failed show() or click() the test
    // itself runs on.
    void show(const char* page, QSize size) { ASSERT_TRUE(kavel::views::viewtests::showPage(view, model, page, size)); }
    void settle() { ASSERT_TRUE(kavel::views::viewtests::settle(view)); }
    // Through the visual tree: items made by repeaters and loaders have no object parent to search.
    static QQuickItem* find(QQuickItem* from, const QString& name) {
        // Depth first; a match that is hidden is passed over but its children are still searched,
        // and null means no visible match.
        if (from->objectName() == name && from->isVisible()) return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = find(child, name)) return found;
        return nullptr;
    }
    QQuickItem* item(const char* name) { return find(view.rootObject(), name); }
    void click(const char* name) {
        QQuickItem* target = item(name);
        ASSERT_TRUE(target) << name;
        // Aims at the centre in scene coordinates, which serve as the window's own, so the control
        // must lie within the window's size.
        QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
        settle();
    }

    // The actions and the model refer to the state, and the view shows the model. Members are
    // destroyed from the last up, so the view goes first.
    app::AppState state;
    ConfigActions actions{state};
    ViewModel model{state, actions};
    QQuickView view;
};

}  // namespace

TEST_F(PageInteraction, SettingsSwitchesAndClearReachTheController) {
    state.setSelectedTab(app::DashboardTab::settings);
    show("Dashboard.qml", {1120, 1400});
    click("openDashboardOnLaunch");
    EXPECT_FALSE(state.config().openDashboardOnLaunch);
    click("hideFloatingIndicatorWhenIdle");
    EXPECT_TRUE(state.config().hideFloatingIndicatorWhenIdle);
    click("enableDoubleTapDictation");
    EXPECT_FALSE(state.config().enableDoubleTapDictation);
    click("clearHistory");
    click("permission-microphone");  // requestable by default: "Grant Access"
    // The three switches were noted as updateConfig before these, so just the last two calls are
    // compared.
    std::vector<std::string> tail(actions.calls.end() - 2, actions.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"clear", "microphone"}));
}

TEST_F(PageInteraction, SidebarSwitchesTabs) {
    show("Dashboard.qml", {1120, 790});
    click("tab-dictionary");
    EXPECT_EQ(state.selectedTab(), app::DashboardTab::dictionary);
    // Opened first, so that finding it closed after the way through history shows a reset.
    click("addNew");
    EXPECT_TRUE(model.dictionary()["isAdding"].toBool());
    click("tab-history");
    click("tab-dictionary");
    EXPECT_FALSE(model.dictionary()["isAdding"].toBool());  // a page built anew starts closed
}

TEST_F(PageInteraction, TypingANameEnablesContinueAndPersistsEachKeystroke) {
    show("Onboarding.qml", {720, 620});
    QQuickItem* primary = item("primary");
    ASSERT_TRUE(primary);
    EXPECT_FALSE(primary->isEnabled());
    // The click gives the field the focus that the key presses need. A lone space does not count
    // as a name.
    click("nameField");
    QTest::keyClick(&view, ' ');
    settle();
    EXPECT_FALSE(item("primary")->isEnabled());
    QTest::keyClick(&view, 'A');
    settle();
    EXPECT_TRUE(item("primary")->isEnabled());
    // Two spaces: one from the "name " prefix and one typed, as the text is passed on untrimmed.
    EXPECT_EQ(actions.calls.back(), "name  A");
    click("primary");
    EXPECT_EQ(model.onboardingStep(), 1);
}
