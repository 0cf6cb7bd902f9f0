// The two shortcut recorders as a user meets them: the program's own windows (onboarding and the
// dashboard's settings page) on the test X server, attached to the controller with its real hotkey
// monitor on XInput2, and keys pressed through XTest. What the user chose must reach the badge,
// the view model and config.json, and the monitor must watch the stored key afterwards.
#include "KavelControllerTests/ControllerFixture.h"
#include "KavelNativeApp/Controller/HotkeyMonitorControl.h"
#include "KavelNativeApp/Controller/WarningTexts.h"
#include "KavelNativeApp/Desktop/DesktopPorts.h"
#include "KavelNativeApp/Desktop/DesktopViews.h"
#include "Platform/Desktop/X11KeyEventSource.h"
#include "TestSupport/Desktop/X11TestApplication.h"
#include "XTestKeyboard.h"

#include <nlohmann/json.hpp>

#include <QtQuickTest/quicktest.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QStyleHints>

namespace {

using testsupport::processEventsUntil;
using testsupport::runServingEvents;

// A key as the user presses it, and as the windows show and config.json stores it.
struct ShortcutKey {
    const char* keysym;
    const char* shown;
    int keyCode;
    const char* label;
};
const ShortcutKey leftAlt{"Alt_L", "Left Alt", 58, "Left Option"};
const ShortcutKey rightSuper{"Super_R", "Right Super", 54, "Right Cmd"};
const ShortcutKey leftCtrl{"Control_L", "Left Ctrl", 59, "Left Ctrl"};
const ShortcutKey menu{"Menu", "Menu", 63, "Fn"};
const ShortcutKey rightCtrl{"Control_R", "Right Ctrl", 62, "Right Ctrl"};
const std::string leftSuperRefused = "Left Super can’t be the dictation key. Press another modifier key.";

class ShortcutRecorders : public controllertest::ControllerTest {
protected:
    static void SetUpTestSuite() { testsupport::startX11TestApplication(); }

    void SetUp() override {
        ASSERT_TRUE(platform::environmentHas("KAVEL_X11_UP")) << "needs an X server: run under scripts/with-services";
        realHotkey = std::make_shared<kavel::app::HotkeyMonitorControl>(*main, keys);
        realInterface = views;
    }
    void TearDown() override {
        if (controller) controller->shutdown();
        // The pill writes through its own settings store, which goes with this fixture.
        controller.reset();
        realIndicator.reset();
    }

    /// The floating pill on screen in place of the recording fake; `pill()` shows its state.
    void withThePill() {
        pillSettings = std::make_unique<kavel::app::ConfigStore>(configFile(), secrets);
        pill_ = std::make_shared<kavel::app::FloatingIndicatorPort>(*pillSettings, *main);
        realIndicator = pill_;
    }
    kavel::app::DictationState pill() const { return pill_->state(); }

    /// Holds `keysym` down through XTest until the monitor's hold has started (its prepare and start
    /// jobs ran on the controller's clock), leaving the key down.
    bool holdDown(const char* keysym) {
        const int pending = main->pendingCount();
        runServingEvents({"timeout", "10", "xdotool", "keydown", keysym});
        if (!pumpUntil([&] { return main->pendingCount() >= pending + 2; })) return false;
        main->advance(0.3);
        return pumpUntil([&] { return log.count("recorder.start") > started_; }) && (++started_, true);
    }
    static void release(const char* keysym) { runServingEvents({"timeout", "10", "xdotool", "keyup", keysym}); }
    std::size_t storedRows() { return store->recentDictations(100).size(); }

    /// Starts the controller with its windows; true once `window()` shows and has the keyboard.
    bool startWith(const std::string& config, const std::function<QQuickView*()>& window) {
        if (!config.empty()) writeConfig(config);
        markModelDownloaded();
        make();
        views->attach(*controller);
        controller->start();
        if (!pumpUntil([&] { return window() && window()->isExposed(); })) return false;
        shown = window;
        const std::string id = std::to_string(shown()->winId());
        runServingEvents({"timeout", "10", "xdotool", "windowactivate", "--sync", id});
        return pumpUntil([&] { return shown()->isActive(); });
    }

    /// Runs the Qt loop, the controller's clock and its background work (unless a test holds that
    /// back) until `done` holds.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 15) {
        if (!lastClick_.isValid()) lastClick_.start();
        return processEventsUntil(
            [&] {
                if (runsBackgroundWork_) background->runAll();
                main->runUntilIdle();
                return done();
            },
            seconds);
    }

    kavel::views::ViewModel& model() { return *qobject_cast<kavel::views::ViewModel*>(context("kavel")); }
    QObject* context(const char* name) { return shown()->rootContext()->contextProperty(name).value<QObject*>(); }
    static QQuickItem* find(QQuickItem* from, const QString& name) {
        if (from->objectName() == name && from->isVisible()) return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = find(child, name)) return found;
        return nullptr;
    }
    QString text(const char* item) {
        QQuickItem* found = find(shown()->contentItem(), item);
        return found ? found->property("text").toString() : QString();
    }

    /// A click through XTest in the middle of the item; false when the page has no such item.
    bool click(const char* item) {
        QQuickItem* target = nullptr;
        if (!pumpUntil([&] { return (target = find(shown()->contentItem(), item)) != nullptr; })) return false;
        // Where the item is once the page has finished its layout (a new text re-lays a row out
        // over a few polish passes), as a user sees it before clicking.
        if (!QQuickTest::qWaitForPolish(shown(), 5000)) return false;
        const QPoint centre = target->mapToGlobal(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        // A second click on the same spot within the double-click time would be a double click.
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        processEventsUntil([&] { return lastClick_.elapsed() > interval + 100; }, 2);
        lastClick_.restart();
        // Without --sync, which waits for the pointer to move and so hangs when it is already there.
        runServingEvents({"timeout", "10", "xdotool", "mousemove", std::to_string(centre.x()),
                          std::to_string(centre.y()), "click", "1"});
        return true;
    }
    static void press(const char* keysym) { ASSERT_TRUE(desktoptest::pressAndReleaseKey(keysym)) << keysym; }

    nlohmann::json storedHotkey() {
        const auto config = nlohmann::json::parse(testsupport::readFile(configFile()), nullptr, false);
        return config.is_object() ? config.value("dictation_hotkey", nlohmann::json()) : nlohmann::json();
    }
    static nlohmann::json stored(const ShortcutKey& key) { return {{"keyCode", key.keyCode}, {"label", key.label}}; }

    std::shared_ptr<platform::X11KeyEventSource> keys = std::make_shared<platform::X11KeyEventSource>();
    std::shared_ptr<kavel::views::DesktopViews> views =
        std::make_shared<kavel::views::DesktopViews>(store, std::nullopt);
    std::function<QQuickView*()> shown;
    QElapsedTimer lastClick_;
    std::unique_ptr<kavel::app::ConfigStore> pillSettings;
    std::shared_ptr<kavel::app::FloatingIndicatorPort> pill_;
    long started_ = 0;
    bool runsBackgroundWork_ = true;
};

}  // namespace

TEST_F(ShortcutRecorders, TheOnboardingStepRecordsEachPressedKeyAndFinishStoresTheChoice) {
    ASSERT_TRUE(startWith("", [&] { return views->onboardingWindow(); })) << "the onboarding window never showed";
    ASSERT_TRUE(keys->holdsKeyGrab()) << "the monitor holds the stored Menu key during onboarding";
    // Name, the engine (already downloaded), the permissions (the test desktop grants them).
    ASSERT_TRUE(click("nameField"));
    runServingEvents({"timeout", "10", "xdotool", "type", "--delay", "30", "Ada"});
    ASSERT_TRUE(pumpUntil([&] { return model().onboarding()["primaryEnabled"].toBool(); }));
    for (int step = 1; step <= 3; ++step) {
        ASSERT_TRUE(click("primary"));
        ASSERT_TRUE(pumpUntil([&] { return model().onboardingStep() == step; })) << "step " << step;
    }
    // Left Super would be stored as Menu: the step refuses it on screen and goes on recording.
    const auto recording = [&] { return model().onboarding()["recording"].toBool(); };
    ASSERT_TRUE(click("recordShortcut"));
    ASSERT_TRUE(pumpUntil(recording));
    press("Super_L");
    EXPECT_TRUE(pumpUntil([&] { return text("recordNotice").toStdString() == leftSuperRefused; }))
        << text("recordNotice").toStdString();
    EXPECT_TRUE(recording());
    EXPECT_EQ(text("hotkeyLabel").toStdString(), "Menu");
    ASSERT_TRUE(click("recordShortcut"));
    ASSERT_TRUE(pumpUntil([&] { return !recording(); }));
    EXPECT_TRUE(pumpUntil([&] { return text("recordNotice").isEmpty(); }));
    // Menu comes after another key: the stored key's grab must not keep it from the recorder.
    for (const ShortcutKey& key : {leftAlt, rightSuper, menu, leftCtrl}) {
        SCOPED_TRACE(key.keysym);
        ASSERT_TRUE(click("recordShortcut"));
        ASSERT_TRUE(pumpUntil([&] { return model().onboarding()["recording"].toBool(); }));
        press(key.keysym);
        EXPECT_TRUE(pumpUntil([&] { return !model().onboarding()["recording"].toBool(); }));
        EXPECT_EQ(model().onboarding()["hotkeyLabel"].toString().toStdString(), key.shown);
        EXPECT_TRUE(pumpUntil([&] { return text("hotkeyLabel") == key.shown; })) << text("hotkeyLabel").toStdString();
        EXPECT_EQ(text("recordShortcut").toStdString(), "Change Shortcut");
        EXPECT_TRUE(keys->holdsKeyGrab()) << "the monitor is back on the stored key";
        EXPECT_EQ(storedHotkey(), stored(menu)) << "the step only chooses";
    }
    ASSERT_TRUE(click("primary"));  // Finish
    EXPECT_TRUE(pumpUntil([&] { return storedHotkey() == stored(leftCtrl); })) << storedHotkey().dump();
    // The monitor now watches Left Ctrl: a hold of it starts a dictation.
    EXPECT_FALSE(keys->holdsKeyGrab()) << "modifier keys are only listened to";
    const int pending = main->pendingCount();
    runServingEvents({"timeout", "10", "xdotool", "keydown", "Control_L"});
    EXPECT_TRUE(pumpUntil([&] { return main->pendingCount() >= pending + 2; }));  // the hold's prepare and start
    main->advance(0.3);
    runServingEvents({"timeout", "10", "xdotool", "keyup", "Control_L"});
    EXPECT_TRUE(pumpUntil([&] { return log.has("recorder.stop"); }));
    EXPECT_TRUE(log.has("recorder.start"));
}

TEST_F(ShortcutRecorders, TheSettingsPageStoresEachPressedKeyAtOnce) {
    ASSERT_TRUE(startWith(R"({"has_completed_onboarding": true, "open_dashboard_on_launch": true})", [&] {
        return views->dashboardWindow();
    })) << "the dashboard never showed";
    ASSERT_TRUE(click("tab-settings"));
    const auto recording = [&] { return model().settings()["recording"].toBool(); };
    // The last Menu is pressed while Menu is the stored key, the one the monitor grabs.
    for (const ShortcutKey& key : {leftAlt, rightSuper, leftCtrl, menu, menu}) {
        SCOPED_TRACE(key.keysym);
        ASSERT_TRUE(click("changeShortcut"));
        ASSERT_TRUE(pumpUntil(recording));
        EXPECT_EQ(text("changeShortcut").toStdString(), "Press a modifier key...");
        press(key.keysym);
        EXPECT_TRUE(pumpUntil([&] { return !recording(); }));
        EXPECT_EQ(storedHotkey(), stored(key));
        EXPECT_EQ(model().settings()["shortcutLabel"].toString().toStdString(), key.shown);
        EXPECT_TRUE(pumpUntil([&] { return text("shortcutBadge") == key.shown; }))
            << text("shortcutBadge").toStdString();
        EXPECT_EQ(keys->holdsKeyGrab(), key.keyCode == 63) << "the monitor watches the stored key";
    }
}

// The dictation key held down and recording while Settings' "Change" is clicked: the paused monitor
// would never see the release, so the hold ends as a cancel. Nothing of it is pasted or stored, the
// pill goes idle, and the key chosen meanwhile dictates afterwards.
TEST_F(ShortcutRecorders, AHoldRecordingWhenSettingsStartsRecordingAKeyIsCancelled) {
    withThePill();
    ASSERT_TRUE(startWith(R"({"has_completed_onboarding": true, "open_dashboard_on_launch": true})", [&] {
        return views->dashboardWindow();
    })) << "the dashboard never showed";
    ASSERT_TRUE(click("tab-settings"));
    recorder->samples.assign(32000, 0.1f);
    ASSERT_TRUE(holdDown("Menu"));
    ASSERT_EQ(pill(), kavel::app::DictationState::recording);
    // While the grabbed key is down the page has given up the keyboard (Qt lets a window go 0.4 s
    // after the grab took it); a user's hand reaches the button later than that.
    pumpUntil([&] { return !shown()->isActive(); }, 2);

    ASSERT_TRUE(click("changeShortcut"));
    ASSERT_TRUE(pumpUntil([&] { return model().settings()["recording"].toBool(); }));
    EXPECT_TRUE(pumpUntil([&] { return log.has("recorder.cancel"); })) << "the hold's recording goes on";
    EXPECT_EQ(pill(), kavel::app::DictationState::idle);
    // The paused monitor let the grab go, so the page has the keyboard again. Menu is still held:
    // its auto-repeat now reaches the page too, and is no key the user chose.
    EXPECT_TRUE(pumpUntil([&] { return shown()->isActive(); }));
    pumpUntil([] { return false; }, 1.0);
    EXPECT_TRUE(model().settings()["recording"].toBool()) << "the held key's repeat was recorded";
    press(rightCtrl.keysym);
    EXPECT_TRUE(pumpUntil([&] { return storedHotkey() == stored(rightCtrl); })) << storedHotkey().dump();
    release("Menu");
    main->advance(1);
    pumpUntil([] { return false; }, 0.3);  // a late stop or paste would show by now
    EXPECT_TRUE(delivery->pasted.empty()) << delivery->pasted.front();
    EXPECT_EQ(storedRows(), 0u);
    EXPECT_FALSE(log.has("recorder.stop"));
    EXPECT_EQ(pill(), kavel::app::DictationState::idle);

    // Right Ctrl now dictates: one hold, one text, one row.
    ASSERT_TRUE(holdDown(rightCtrl.keysym));
    EXPECT_EQ(pill(), kavel::app::DictationState::recording);
    main->advance(1);
    release(rightCtrl.keysym);
    EXPECT_TRUE(pumpUntil([&] { return !delivery->pasted.empty(); }));
    EXPECT_EQ(delivery->pasted, std::vector<std::string>{"Hello world."});
    EXPECT_EQ(storedRows(), 1u);
    EXPECT_TRUE(pumpUntil([&] { return pill() == kavel::app::DictationState::idle; }));
}

enum class TextArrives { beforeTheKeyChange, afterTheKeyChange };

struct TextArrivesCase {
    TextArrives when;
    const char* name;
};

class ShortcutRecordersAtTheHoldLimit : public ShortcutRecorders,
                                        public ::testing::WithParamInterface<TextArrivesCase> {};

// "Max hold duration" at 15 s: the hold ends there with Menu still down. The user then changes the
// key on the settings page with Menu still held: the recorder stops the monitor, which never sees
// Menu go up. Its text, whether it waited for the key's release or comes from the recogniser only
// after the change, is not pasted with the key held (it would carry it into the target); it is
// left on the clipboard, and the pill says so.
TEST_P(ShortcutRecordersAtTheHoldLimit, AHoldEndedAtItsLimitIsNotPastedWithItsKeyHeldWhenTheKeyIsChanged) {
    const bool late = GetParam().when == TextArrives::afterTheKeyChange;
    withThePill();
    ASSERT_TRUE(startWith(R"({"has_completed_onboarding": true, "open_dashboard_on_launch": true,
                              "max_hold_duration_seconds": 15})",
                          [&] { return views->dashboardWindow(); }))
        << "the dashboard never showed";
    ASSERT_TRUE(click("tab-settings"));
    recorder->samples.assign(15 * 16000, 0.1f);
    ASSERT_TRUE(holdDown("Menu"));
    // A late text: the recognition waits until the key has changed.
    runsBackgroundWork_ = !late;
    main->advance(15.1);
    if (late) {
        ASSERT_TRUE(pumpUntil([&] { return log.has("recorder.stop"); })) << "the hold went on past 15 s";
        EXPECT_EQ(storedRows(), 0u);
    } else {
        ASSERT_TRUE(pumpUntil([&] { return storedRows() == 1; })) << "the hold went on past 15 s";
        EXPECT_TRUE(log.has("recorder.stop"));
    }
    EXPECT_TRUE(delivery->pasted.empty()) << "pasted before the key went up";
    pumpUntil([&] { return !shown()->isActive(); }, 2);

    ASSERT_TRUE(click("changeShortcut"));
    ASSERT_TRUE(pumpUntil([&] { return model().settings()["recording"].toBool(); }));
    EXPECT_TRUE(pumpUntil([&] { return shown()->isActive(); }));
    press(rightCtrl.keysym);
    EXPECT_TRUE(pumpUntil([&] { return storedHotkey() == stored(rightCtrl); })) << storedHotkey().dump();
    if (late) {
        runsBackgroundWork_ = true;
        ASSERT_TRUE(pumpUntil([&] { return storedRows() == 1; })) << "the recognition never ended";
    }
    EXPECT_TRUE(delivery->pasted.empty()) << "pasted with Menu held";
    EXPECT_EQ(delivery->copied, std::vector<std::string>{"Hello world."});
    // The limit's warning first, then what became of the text.
    main->advance(2.6);
    const auto pillText = [&] {
        QQuickWindow* window = pill_->window();
        return window ? window->property("titleText").toString().toStdString() : std::string();
    };
    EXPECT_TRUE(pumpUntil([&] { return pillText() == kavel::app::WarningTexts::noTarget; })) << pillText();

    release("Menu");
    main->advance(3);
    pumpUntil([] { return false; }, 0.3);  // a late paste would show by now
    EXPECT_TRUE(delivery->pasted.empty());
    EXPECT_EQ(delivery->copied.size(), 1u);
    EXPECT_EQ(storedRows(), 1u);
}

INSTANTIATE_TEST_SUITE_P(KeyChange, ShortcutRecordersAtTheHoldLimit,
                         ::testing::Values(TextArrivesCase{TextArrives::beforeTheKeyChange, "TextBeforeTheChange"},
                                           TextArrivesCase{TextArrives::afterTheKeyChange, "TextAfterTheChange"}),
                         [](const ::testing::TestParamInfo<TextArrivesCase>& info) {
                             return std::string(info.param.name);
                         });

// The settings store the default key in place of Left Super, so neither recorder takes it: both
// go on listening and say why on screen, and config.json stays as it was.
TEST_F(ShortcutRecorders, LeftSuperIsRefusedOnScreenAndRecordingGoesOn) {
    ASSERT_TRUE(startWith(R"({"has_completed_onboarding": true, "open_dashboard_on_launch": true,
                              "dictation_hotkey": {"keyCode": 62, "label": "Right Ctrl"}})",
                          [&] { return views->dashboardWindow(); }))
        << "the dashboard never showed";
    const std::string before = testsupport::readFile(configFile());
    ASSERT_TRUE(click("tab-settings"));
    const auto recording = [&] { return model().settings()["recording"].toBool(); };
    ASSERT_TRUE(click("changeShortcut"));
    ASSERT_TRUE(pumpUntil(recording));
    press("Super_L");
    EXPECT_TRUE(pumpUntil([&] { return text("shortcutNotice").toStdString() == leftSuperRefused; }))
        << text("shortcutNotice").toStdString();
    EXPECT_TRUE(recording());
    EXPECT_EQ(text("changeShortcut").toStdString(), "Press a modifier key...");
    EXPECT_EQ(text("shortcutBadge").toStdString(), "Right Ctrl");
    EXPECT_EQ(testsupport::readFile(configFile()), before);
    // The next key is taken as usual, and the notice goes with the recording.
    press(rightSuper.keysym);
    EXPECT_TRUE(pumpUntil([&] { return !recording(); }));
    EXPECT_EQ(storedHotkey(), stored(rightSuper));
    EXPECT_TRUE(pumpUntil([&] { return text("shortcutNotice").isEmpty(); })) << text("shortcutNotice").toStdString();
}

// Onboarding waits at its shortcut step while the user opens Settings beside it and stores a key
// there: the step shows that key, also over a key chosen on the step before, and Finish keeps it.
TEST_F(ShortcutRecorders, AKeyStoredInSettingsDuringOnboardingIsShownOnItsStepAndKeptByFinish) {
    const auto onboarding = [&] { return views->onboardingWindow(); };
    ASSERT_TRUE(startWith("", onboarding)) << "the onboarding window never showed";
    ASSERT_TRUE(click("nameField"));
    runServingEvents({"timeout", "10", "xdotool", "type", "--delay", "30", "Ada"});
    ASSERT_TRUE(pumpUntil([&] { return model().onboarding()["primaryEnabled"].toBool(); }));
    for (int step = 1; step <= 3; ++step) {
        ASSERT_TRUE(click("primary"));
        ASSERT_TRUE(pumpUntil([&] { return model().onboardingStep() == step; })) << "step " << step;
    }
    ASSERT_TRUE(click("recordShortcut"));
    ASSERT_TRUE(pumpUntil([&] { return model().onboarding()["recording"].toBool(); }));
    press(leftAlt.keysym);
    ASSERT_TRUE(pumpUntil([&] { return text("hotkeyLabel").toStdString() == leftAlt.shown; }));

    // Settings, beside the onboarding window (as the tray's "Settings…" opens it).
    controller->openHistoryWindow(kavel::app::DashboardTab::settings);
    ASSERT_TRUE(pumpUntil([&] { return views->dashboardWindow() && views->dashboardWindow()->isExposed(); }));
    shown = [&] { return views->dashboardWindow(); };
    runServingEvents({"timeout", "10", "xdotool", "windowactivate", "--sync", std::to_string(shown()->winId())});
    ASSERT_TRUE(pumpUntil([&] { return shown()->isActive(); }));
    ASSERT_TRUE(click("changeShortcut"));
    ASSERT_TRUE(pumpUntil([&] { return model().settings()["recording"].toBool(); }));
    press(rightCtrl.keysym);
    ASSERT_TRUE(pumpUntil([&] { return storedHotkey() == stored(rightCtrl); })) << storedHotkey().dump();

    shown = onboarding;
    EXPECT_TRUE(pumpUntil([&] { return text("hotkeyLabel").toStdString() == rightCtrl.shown; }))
        << "the step still shows " << text("hotkeyLabel").toStdString();
    runServingEvents({"timeout", "10", "xdotool", "windowactivate", "--sync", std::to_string(shown()->winId())});
    ASSERT_TRUE(pumpUntil([&] { return shown()->isActive(); }));
    ASSERT_TRUE(click("primary"));  // Finish
    ASSERT_TRUE(pumpUntil([&] { return views->onboardingWindow() == nullptr; })) << "Finish did not finish";
    const auto config = nlohmann::json::parse(testsupport::readFile(configFile()));
    EXPECT_TRUE(config.value("has_completed_onboarding", false));
    EXPECT_EQ(storedHotkey(), stored(rightCtrl)) << "Finish wrote " << storedHotkey().dump();
    EXPECT_EQ(controller->appState().config().dictationHotkey.label, rightCtrl.label);
}

// A hands-free dictation goes on while Settings records another key: the press that the recorder
// takes is the recorder's alone, so the dictation still records, and the next press of the new key
// ends it and delivers it once. The keys' events race the page's, so the change is made 20 times.
TEST_F(ShortcutRecorders, AHandsFreeDictationGoesOnAcrossAKeyChangeAndTheNewKeyEndsIt) {
    withThePill();
    ASSERT_TRUE(startWith(R"({"has_completed_onboarding": true, "open_dashboard_on_launch": true})", [&] {
        return views->dashboardWindow();
    })) << "the dashboard never showed";
    ASSERT_TRUE(click("tab-settings"));
    recorder->samples.assign(32000, 0.1f);
    const auto recording = [&] { return model().settings()["recording"].toBool(); };
    const auto active = [&] {
        // A grabbed key takes the keyboard from the page for a moment: a user's hand is slower.
        return pumpUntil([&] { return shown()->isActive(); });
    };
    const ShortcutKey* keyPair[] = {&menu, &rightCtrl};
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        const ShortcutKey& from = *keyPair[run % 2];
        const ShortcutKey& to = *keyPair[(run + 1) % 2];
        ASSERT_EQ(controller->appState().config().dictationHotkey.keyCode, from.keyCode);
        main->advance(1);  // the last run's tap is no first half of a double tap
        const auto starts = log.count("recorder.start");
        const auto stops = log.count("recorder.stop");
        ASSERT_TRUE(active());
        press(from.keysym);
        press(from.keysym);
        ASSERT_TRUE(pumpUntil([&] { return log.count("recorder.start") > starts; })) << "no hands-free dictation";
        ASSERT_TRUE(pumpUntil([&] { return pill() == kavel::app::DictationState::recording; }));

        ASSERT_TRUE(active());
        ASSERT_TRUE(click("changeShortcut"));
        ASSERT_TRUE(pumpUntil(recording));
        ASSERT_TRUE(active());
        press(to.keysym);
        ASSERT_TRUE(pumpUntil([&] { return storedHotkey() == stored(to) && !recording(); })) << storedHotkey().dump();
        pumpUntil([] { return false; }, 0.3);  // a press that reached the monitor has stopped it by now
        EXPECT_EQ(log.count("recorder.stop"), stops) << "the press that chose the key ended the dictation";
        EXPECT_EQ(pill(), kavel::app::DictationState::recording);
        if (log.count("recorder.stop") != stops) break;

        main->advance(1);
        press(to.keysym);
        EXPECT_TRUE(pumpUntil([&] { return delivery->pasted.size() == std::size_t(run) + 1; }))
            << "the new key did not end the dictation";
        EXPECT_EQ(delivery->pasted.size(), std::size_t(run) + 1);
        EXPECT_EQ(storedRows(), std::size_t(run) + 1);
        ASSERT_TRUE(pumpUntil([&] { return pill() == kavel::app::DictationState::idle; }));
    }
}
