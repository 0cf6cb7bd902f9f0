/*
 * Drives a ViewModel over a real AppState and a recording fake of the view actions, then checks
 * the state, the maps the model hands to QML and the order of the recorded calls. A call on the
 * model reaches the fake, which rewrites the state, appends a string to its log or keeps a
 * callback. Two tests also load QML pages, where an engine warning fails the test at teardown. The
 * callbacks kept by the fake let a test play the progress and end of a setup by hand, with drain()
 * afterwards so that queued work has run before the checks.
 */
#include "KavelNativeApp/Views/Qt/ViewModel.h"
#include "KavelNativeApp/Views/Qt/ViewResources.h"
#include "QtTestApplication.h"
#include "TestSupport/Views/IdleViewActions.h"

#include <QApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kavel::views;
namespace app = kavel::app;

namespace {

// Stands in for the controller: applies config changes to the state as updateConfig does and
// records every other call.
struct RecordingActions : testsupport::IdleViewActions {
    // Held by reference: the AppState must outlive this object, so the fixture declares it first.
    app::AppState& state;
    std::vector<std::string> calls;
    // Both callbacks are set by downloadModelForOnboarding, so a test has to get the model that
    // far before it invokes either one.
    Progress progress;
    Finished finished;
    // Handed out by storedUserName(); the failed-setup test relies on it to pass the name step
    // without typing anything.
    std::string storedName = "Ada";
    explicit RecordingActions(app::AppState& s) : state(s) {}
    // The change runs on a copy that goes back through setConfig, and the call is logged last, so
    // a log entry means the state already holds the new config.
    void updateConfig(const std::function<void(app::AppConfig&)>& change) override {
        auto config = state.config();
        change(config);
        state.setConfig(config);
        calls.push_back("updateConfig");
    }
    // Goes through updateConfig, so a new hotkey is logged as "updateConfig" and not under a name
    // of its own.
    void updateDictationHotkey(const app::HotkeyConfig& hotkey) override {
        updateConfig([&](app::AppConfig& c) { c.dictationHotkey = hotkey; });
    }
    // Keeps the lower bound alone, as ISO 8601 text; the upper bound is ignored. An empty lower
    // bound clears the stored date.
    void filterDictations(std::optional<SystemTime> from, std::optional<SystemTime>) override {
        state.setDictationFromDate(from ? std::optional(platform::formatISO8601(*from)) : std::nullopt);
        calls.push_back("filterDictations");
    }
    void syncAppState() override { calls.push_back("syncAppState"); }
    void loadMoreDictations() override { calls.push_back("loadMore"); }
    void deleteDictation(int64_t id) override { calls.push_back("delete " + std::to_string(id)); }
    void clearDictationHistory() override { calls.push_back("clear"); }
    void copyText(const std::string& text) override { calls.push_back("copy " + text); }
    void warmTranscriptionBackend(std::optional<app::BackendOption>, bool force) override {
        calls.push_back(force ? "warm forced" : "warm");
    }
    void requestMicrophonePermission() override { calls.push_back("microphone"); }
    void requestAccessibilityPermission() override { calls.push_back("accessibility"); }
    void requestListenEventAccessIfNeeded() override { calls.push_back("listenEvent"); }
    void openSystemSettings(const std::string& pane) override { calls.push_back("open " + pane); }
    void schedulePermissionRefreshPolling() override { calls.push_back("poll"); }
    // Reads the shared state, so a test grants permissions with state.setPermissionReadiness() and
    // not through this fake.
    app::PermissionReadiness currentPermissionReadiness() override { return state.permissionReadiness(); }
    std::string storedUserName() override { return storedName; }
    void persistOnboardingUserNameDraft(const std::string& name) override { calls.push_back("name " + name); }
    // Nothing is downloaded and nothing is called back here: the setup stays pending until the
    // test invokes finished.
    void downloadModelForOnboarding(const app::BackendOption&, Progress p, Finished f) override {
        progress = std::move(p);
        finished = std::move(f);
    }
    void completeOnboarding(const std::string& name, const app::BackendOption& backend,
                            const app::HotkeyConfig& hotkey) override {
        calls.push_back("complete " + name + " " + backend.backend + " " + hotkey.label);
    }
    void openHistoryWindow(std::optional<app::DashboardTab>) override { calls.push_back("openHistory"); }
};

class ViewModelTest : public ::testing::Test {
protected:
    // Runs once before the first test, because the application object has to exist before a
    // fixture builds its QML engine.
    static void SetUpTestSuite() { kavel::views::viewtests::ensureApplication(); }
    void drain() { QCoreApplication::processEvents(); }
    // Runs after the test body, even when an ASSERT cut it short. The page is a local of the body,
    // so warnings raised while it is destroyed are reported too.
    void TearDown() override {
        for (const auto& w : warnings) ADD_FAILURE() << w;
    }
    // Declared before the engine and so destroyed after it; the warning handler writes here for as
    // long as the engine lives.
    std::vector<std::string> warnings;

    // Loads a page with the bridge and fails the test on any QML error.
    std::unique_ptr<QObject> load(const char* file) {
        // Must be set before the component is created, since bindings look up "kavel" as the page
        // is built. The engine does not take ownership of the model.
        engine.rootContext()->setContextProperty("kavel", &model);
        // Connected anew on each call, so loading two pages in one test would record each warning
        // twice.
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const auto& e : list) warnings.push_back(e.toString().toStdString());
        });
        QQmlComponent component(&engine, QUrl(QString("qrc:/KavelViews/") + file));
        // create() returns null on failure. EXPECT only records that, so callers still need their
        // own ASSERT before using the page.
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    }

    // The order of these four matters: each is built from those above it, and destruction runs in
    // reverse, so the engine goes before the model its context points to.
    app::AppState state;
    RecordingActions actions{state};
    ViewModel model{state, actions};
    QQmlEngine engine;
};

}  // namespace

// The warnings are never emptied between tabs, so one bad tab makes the later checks fail too; the
// first tab name printed is the one to look at. Home comes last because the sidebar check expects
// it.
TEST_F(ViewModelTest, EveryTabOfTheDashboardLoads) {
    auto root = load("Dashboard.qml");
    ASSERT_TRUE(root);
    for (auto tab : {app::DashboardTab::history, app::DashboardTab::dictionary, app::DashboardTab::settings,
                     app::DashboardTab::meetings, app::DashboardTab::home}) {
        state.setSelectedTab(tab);
        drain();
        EXPECT_TRUE(warnings.empty()) << std::string(app::rawValue(tab));
    }
    EXPECT_EQ(model.sidebar()["selectedTab"].toString(), "home");
}

TEST_F(ViewModelTest, SettingsControlsReachUpdateConfig) {
    model.setSwitch("openDashboardOnLaunch", false);
    model.setSwitch("enableDoubleTapDictation", false);
    model.setSwitch("hideFloatingIndicatorWhenIdle", true);
    // 100 is not a stop of the slider: it is stored and captioned as 105, the value
    // holdSliderStep(100) gives.
    model.setMaxHold(100);
    EXPECT_FALSE(state.config().openDashboardOnLaunch);
    EXPECT_FALSE(state.config().enableDoubleTapDictation);
    EXPECT_TRUE(state.config().hideFloatingIndicatorWhenIdle);
    EXPECT_EQ(state.config().maxHoldDurationSeconds, 105);
    EXPECT_EQ(model.settings()["maxHoldCaption"].toString(), "105 seconds");
    model.clearHistory();
    model.retryEngine();
    model.requestPermission("inputMonitoring");
    // The last five entries leave out the config changes logged earlier. One comes from
    // clearHistory, one from retryEngine and three from requestPermission: the request, then the
    // settings pane, then the polling.
    std::vector<std::string> tail(actions.calls.end() - 5, actions.calls.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"clear", "warm forced", "listenEvent", "open Privacy_ListenEvent", "poll"}));
}

// The model is fed X11 keysyms but stores its own key codes: 0xffea becomes 61. The first accepted
// key ends the recording, so the Shift that follows must leave 61 in place.
TEST_F(ViewModelTest, ShortcutRecordingStoresTheFirstLabelledModifier) {
    model.toggleShortcutRecording();
    EXPECT_TRUE(model.settings()["recording"].toBool());
    model.modifierKeyChanged(0xffe5);  // Caps Lock: refused, still recording
    EXPECT_TRUE(model.settings()["recording"].toBool());
    model.modifierKeyChanged(0xffea);  // Alt_R
    EXPECT_FALSE(model.settings()["recording"].toBool());
    EXPECT_EQ(state.config().dictationHotkey, (app::HotkeyConfig{61, "Right Option"}));
    model.modifierKeyChanged(0xffe1);  // Shift_L, not recording any more
    EXPECT_EQ(state.config().dictationHotkey.keyCode, 61);
}

TEST_F(ViewModelTest, DictionaryAddAndRemoveGoThroughTheSettings) {
    // Counted first, so the test holds whatever words a default config contains.
    auto before = state.config().customWords.size();
    model.openDictionaryForm();
    model.setDictionaryDraft("   ", "");
    EXPECT_FALSE(model.dictionary()["addAllowed"].toBool());
    // Both fields are trimmed: the word becomes "Brenvo", and a blank replacement becomes nullopt,
    // not an empty string.
    model.setDictionaryDraft("  Brenvo ", " ");
    model.addWord();
    ASSERT_EQ(state.config().customWords.size(), before + 1);
    EXPECT_EQ(state.config().customWords.back().word, "Brenvo");
    EXPECT_EQ(state.config().customWords.back().replacement, std::nullopt);
    EXPECT_FALSE(model.dictionary()["isAdding"].toBool());
    model.removeWord(QString::fromStdString(state.config().customWords.back().id));
    EXPECT_EQ(state.config().customWords.size(), before);
}

TEST_F(ViewModelTest, HistoryFilterWritesTheLowerBoundAndAllClearsIt) {
    model.chooseFilter("lastWeek");
    EXPECT_TRUE(state.dictationFromDate().has_value());
    EXPECT_TRUE(model.history()["filterActive"].toBool());
    model.chooseFilter("all");
    EXPECT_FALSE(state.dictationFromDate().has_value());
    // The fake's syncAppState changes nothing, so the cleared date cannot be its doing; the check
    // is that a sync is the last thing asked for.
    EXPECT_EQ(actions.calls.back(), "syncAppState");
    model.pageShown("history");
    EXPECT_FALSE(model.history()["filterActive"].toBool());
}

// Walks the steps in order: 0 name, 1 setup, 2 permissions, 3 shortcut. Each stage depends on the
// one before, so the lines cannot be reordered.
TEST_F(ViewModelTest, OnboardingGatesEachStepAndFinishes) {
    auto root = load("Onboarding.qml");
    ASSERT_TRUE(root);
    EXPECT_EQ(model.onboarding()["userName"].toString(), "Ada");  // the stored name comes back
    model.setOnboardingName(" ");
    EXPECT_FALSE(model.onboarding()["primaryEnabled"].toBool());
    model.setOnboardingName(" Grace ");
    // The draft is saved exactly as typed, blanks included; the name is trimmed only by the time
    // setup completes, as the last check shows.
    EXPECT_EQ(actions.calls.back(), "name  Grace ");
    model.onboardingPrimary();
    EXPECT_EQ(model.onboardingStep(), 1);
    EXPECT_EQ(model.onboarding()["primaryTitle"].toString(), "Set Up Kavel");
    // This press starts the setup and so fills the fake's callbacks; it must come before progress
    // or finished is used.
    model.onboardingPrimary();
    EXPECT_EQ(model.onboarding()["primaryTitle"].toString(), "Preparing Kavel...");
    // The fake warm-up reports from its own thread's point of view: applied on the GUI thread in order.
    actions.progress(0, "Preparing Kavel...");
    actions.progress(0.3, "Downloading Kavel...");
    drain();
    EXPECT_EQ(model.onboarding()["percent"].toString(), "30%");
    EXPECT_EQ(model.onboarding()["headline"].toString(), "Downloading Kavel");
    // No error text means success: the model moves on to step 2 without another press.
    actions.finished(std::nullopt);
    drain();
    EXPECT_EQ(model.onboardingStep(), 2);
    EXPECT_FALSE(model.onboarding()["primaryEnabled"].toBool());
    state.setPermissionReadiness(
        {app::PermissionState::granted, app::PermissionState::granted, app::PermissionState::granted});
    model.onboardingPrimary();
    EXPECT_EQ(model.onboardingStep(), 3);
    model.toggleOnboardingRecording();
    model.modifierKeyChanged(0xff1b);  // Escape: refused
    model.modifierKeyChanged(0xffe4);  // Control_R
    EXPECT_EQ(model.onboarding()["hotkeyLabel"].toString(), "Right Ctrl");
    model.onboardingPrimary();
    EXPECT_EQ(actions.calls.back(), "complete Grace whisper Right Ctrl");
}

// An error text leaves the model on step 1 with the button back to its first title, so the same
// press can start again. No page is loaded here, so the test calls onboardingShown() itself.
TEST_F(ViewModelTest, FailedSetupOffersAnotherTry) {
    model.onboardingShown();
    model.onboardingPrimary();  // name "Ada"
    model.onboardingPrimary();
    actions.finished(std::string("The network connection was lost."));
    drain();
    auto info = model.onboarding();
    EXPECT_EQ(info["phaseLabel"].toString(), "Needs retry");
    EXPECT_EQ(info["error"].toString(), "The network connection was lost.");
    EXPECT_EQ(info["primaryTitle"].toString(), "Set Up Kavel");
    EXPECT_EQ(model.onboardingStep(), 1);
}
