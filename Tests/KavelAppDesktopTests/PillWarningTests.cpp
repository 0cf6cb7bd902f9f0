// What the floating pill tells a user after a hold of the dictation key, on the test X server with
// the application's fonts: the controller with its real hotkey monitor (keys pressed through
// XTest), the real pill, and the real pages of the dashboard. The transcription runtime is the
// controller suite's fake; the microphone, the delivery and the permission checks are real where
// the case is about them.
#include "KavelControllerTests/ControllerFixture.h"
#include "KavelControllerTests/WhisperRuntime.h"
#include "KavelNativeApp/Controller/HotkeyMonitorControl.h"
#include "KavelNativeApp/Controller/Qt/AppFonts.h"
#include "KavelNativeApp/Controller/Qt/ScreenGeometry.h"
#include "KavelNativeApp/Controller/WarningTexts.h"
#include "KavelNativeApp/Desktop/DesktopPorts.h"
#include "KavelNativeApp/Desktop/DesktopViews.h"
#include "KavelNativeApp/Desktop/RuntimeAdapters.h"
#include "KavelNativeApp/Views/OnboardingPresenter.h"
#include "Platform/Core/StandardDirectories.h"
#include "Platform/Desktop/X11DesktopSession.h"
#include "Platform/Desktop/X11KeyEventSource.h"
#include "TestSupport/Desktop/X11TestApplication.h"
#include "TestSupport/TinyWhisperModel.h"

#include <QtQuickTest/quicktest.h>
#include <QColor>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QScreen>
#include <QStyleHints>

#include <cmath>

namespace {

using namespace kavel::app;
using kavel::views::OnboardingPresenter;
using testsupport::processEventsUntil;
using testsupport::runServingEvents;
namespace fs = std::filesystem;

/// The first visible item under `from` that `matches`.
QQuickItem* visibleItem(QQuickItem* from, const std::function<bool(QQuickItem*)>& matches) {
    if (!from->isVisible()) return nullptr;
    if (matches(from)) return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* found = visibleItem(child, matches)) return found;
    return nullptr;
}

/// Whether `item` lies inside its window and, for a text, is not elided.
bool insideItsWindow(QQuickItem* item, double drawnWidth) {
    const QRectF drawn = item->mapRectToScene(QRectF(0, 0, drawnWidth, item->height()));
    const QRectF window(0, 0, item->window()->width(), item->window()->height());
    return window.contains(drawn) && !item->property("truncated").toBool();
}

/// The real delivery (clipboard and XTest paste), or, for outcomes a test desktop cannot bring
/// about, the paste's answer given by the test.
class OutcomeDelivery final : public TextDelivery {
public:
    explicit OutcomeDelivery(platform::MainExecutor& main)
        : real_(main, std::make_shared<platform::X11DesktopSession>()) {}
    std::optional<PasteResult> forced;
    int deliveries = 0;  // pastes and copies asked for
    PasteResult paste(const std::string& text, const std::optional<DesktopTarget>& target) override {
        ++deliveries;
        return forced ? *forced : real_.paste(text, target);
    }
    PasteResult copyOnly(const std::string& text) override {
        ++deliveries;
        return forced ? *forced : real_.copyOnly(text);
    }
    void typeText(const std::string& text) override { real_.typeText(text); }
    std::optional<DesktopTarget> frontmostApplication() override { return real_.frontmostApplication(); }
    bool isExternalTarget(const DesktopTarget& target) override { return real_.isExternalTarget(target); }

private:
    PasteDelivery real_;
};

class PillOnTheDesktop : public controllertest::ControllerTest {
protected:
    static void SetUpTestSuite() { testsupport::startX11TestApplication(); }

    void SetUp() override {
        ASSERT_TRUE(platform::environmentHas("KAVEL_X11_UP")) << "needs an X server: run under scripts/with-services";
        const RuntimePaths resources{KAVEL_RESOURCES_DIR, std::nullopt, std::nullopt, KAVEL_RESOURCES_DIR};
        ASSERT_FALSE(AppFonts::bundledFontURLs(resources).empty())
            << "no font files in " KAVEL_RESOURCES_DIR "/fonts: the pill is measured with the application's fonts";
        AppFonts::registerFonts(resources);
        realHotkey = std::make_shared<HotkeyMonitorControl>(*main, keys);
        realInterface = views;
        makeRealIndicator = [this](ConfigStore& store) {
            auto port = std::make_shared<FloatingIndicatorPort>(store, *main);
            pill = port.get();
            return port;
        };
    }
    void TearDown() override {
        if (controller) controller->shutdown();
        // Timers still waiting on the virtual clock hold what they capture (the real runtime among
        // them, which holds the clock): they run out here, so nothing outlives the test.
        main->advance(600);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    /// A returning user's controller with the dashboard's settings `config` (a JSON object's
    /// members); true once the pill is on screen (or, for a pill hidden when idle, once the
    /// backend is ready).
    bool start(const std::string& config, bool pillShownWhenIdle = true) {
        writeConfig(R"({"has_completed_onboarding": true, )" + config + "}");
        if (!fs::exists(modelFile())) markModelDownloaded();
        make();
        views->attach(*controller);
        controller->start();
        if (!pillShownWhenIdle)
            return pumpUntil([&] {
                       return controller->appState().transcriptionReadiness() == TranscriptionReadiness::ready();
                   }) &&
                   !window();
        return pumpUntil([&] { return window() && window()->isExposed(); });
    }
    fs::path modelFile() const { return directory / ".cache/kavel/models/ggml-small.en.bin"; }

    QQuickWindow* window() const { return pill ? pill->window() : nullptr; }
    /// The window's width as the X server has it.
    static int serverWidth(const QWindow& window) {
        const std::string geometry =
            runServingEvents({"/usr/bin/xdotool", "getwindowgeometry", std::to_string(window.winId())});
        const auto at = geometry.find("Geometry: ");
        return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + 10);
    }
    QString pillText() const { return window() ? window()->property("titleText").toString() : QString(); }

    /// Runs the Qt loop, the controller's clock and its background work until `done` holds.
    bool pumpUntil(const std::function<bool()>& done) {
        return processEventsUntil(
            [&] {
                background->runAll();
                main->runUntilIdle();
                return done();
            },
            15);
    }

    static void xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"/usr/bin/timeout", "10", "/usr/bin/xdotool"});
        runServingEvents(arguments);
    }

    /// Presses the dictation key (Menu) and holds it until the hold's prepare and start are due
    /// on the controller's clock, then lets that clock run past them.
    void pressDictationKey() {
        // Away from the pill: hovering it would show the key's hint in place of any warning.
        xdotool({"mousemove", "0", "0"});
        processEventsUntil([] { return false; }, 0.1);
        main->advance(0.2);  // a hover's collapse is due 0.14 s after the pointer left
        const int pending = main->pendingCount();
        xdotool({"keydown", "Menu"});
        ASSERT_TRUE(pumpUntil([&] { return main->pendingCount() >= pending + 2; })) << "the hold was not seen";
        main->advance(0.3);
    }

    /// A whole hold: one second of speech recorded by the fake microphone (`whileRecording` runs
    /// meanwhile), then the release and the transcription.
    void dictate(const std::function<void()>& whileRecording = {}) {
        const long stops = log.count("recorder.stop");
        pressDictationKey();
        ASSERT_TRUE(pumpUntil([&] { return controller->appState().dictationState() == DictationState::recording; }));
        recorder->samples.assign(16000, 0.1f);
        if (whileRecording) whileRecording();
        main->advance(1.0);
        xdotool({"keyup", "Menu"});
        ASSERT_TRUE(pumpUntil([&] { return log.count("recorder.stop") > stops; }));
        ASSERT_TRUE(pumpUntil([&] { return controller->appState().dictationState() == DictationState::idle; }));
    }

    /// The pill shows `text` whole: the title is drawn at its full width inside the pill, and the
    /// pill inside the screen.
    void expectReadWhole(const std::string& text) {
        ASSERT_TRUE(pumpUntil([&] { return pillText().toStdString() == text; }))
            << "the pill shows \"" << pillText().toStdString() << "\"";
        QQuickWindow& shown = *window();
        const int width = std::max(260, static_cast<int>(std::ceil(shown.property("fittingWidth").toDouble())));
        ASSERT_TRUE(settlesAt(shown, width));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(&shown, 5000));
        EXPECT_TRUE(shown.isVisible());
        QQuickItem* title =
            visibleItem(shown.contentItem(), [](QQuickItem* item) { return item->objectName() == "title"; });
        ASSERT_TRUE(title) << "no title on the pill";
        EXPECT_GE(title->width(), std::ceil(title->implicitWidth())) << "the text is cut";
        EXPECT_TRUE(insideItsWindow(title, title->implicitWidth()))
            << title->mapToScene({0, 0}).x() << "+" << title->implicitWidth() << " in a pill " << shown.width()
            << " wide";
        EXPECT_TRUE(shown.screen()->availableGeometry().contains(shown.geometry()))
            << shown.geometry().x() << "+" << shown.width();
    }

    /// Whether the window ends up `width` wide. The window manager resizes it a moment after it is
    /// asked to, and Qt hears of each size it passed through: first the server has the size, then
    /// the window keeps it.
    bool settlesAt(const QWindow& window, int width) {
        if (!pumpUntil([&] { return serverWidth(window) == width; })) {
            ADD_FAILURE() << "the server has the window " << serverWidth(window) << " wide, not " << width;
            return false;
        }
        int kept = 0;
        if (!pumpUntil([&] { return (kept = window.width() == width ? kept + 1 : 0) >= 20; })) {
            ADD_FAILURE() << "the window is " << window.width() << " wide, not " << width;
            return false;
        }
        return true;
    }

    /// The warning stays for its 2.5 s, then the pill is idle again.
    void expectIdleAfterTheWarning(const std::string& text) {
        main->advance(2.4);
        pumpUntil([] { return true; });
        EXPECT_EQ(pillText().toStdString(), text) << "the warning went before its time";
        main->advance(0.2);
        EXPECT_TRUE(pumpUntil([&] { return pillText().isEmpty(); }))
            << "the pill is not idle: \"" << pillText().toStdString() << "\"";
        EXPECT_TRUE(settlesAt(*window(), 48));
        EXPECT_EQ(window()->height(), 24);
    }

    std::shared_ptr<platform::X11KeyEventSource> keys = std::make_shared<platform::X11KeyEventSource>();
    std::shared_ptr<kavel::views::DesktopViews> views =
        std::make_shared<kavel::views::DesktopViews>(store, std::nullopt);
    FloatingIndicatorPort* pill = nullptr;
};

}  // namespace

// The four ways a dictation ends up only on the clipboard. No window takes the paste on the test
// desktop, so the first is the real delivery's own answer; the others are answers of the paste.
TEST_F(PillOnTheDesktop, EachCopyOnlyOutcomeIsShownWholeOnThePillForItsTimeThenThePillIsIdle) {
    auto delivery = std::make_shared<OutcomeDelivery>(*main);
    realDelivery = delivery;
    ASSERT_TRUE(start(R"("open_dashboard_on_launch": false)")) << "the pill never showed";
    const std::pair<std::optional<PasteResult>, const char*> outcomes[] = {
        {std::nullopt, WarningTexts::noTarget},
        {PasteResult::accessibilityRequired, WarningTexts::accessibilityRequired},
        {PasteResult::activationFailed, WarningTexts::activationFailed},
        {PasteResult::simulationFailed, WarningTexts::simulationFailed},
    };
    for (const auto& [forced, text] : outcomes) {
        SCOPED_TRACE(text);
        delivery->forced = forced;
        dictate();
        expectReadWhole(text);
        expectIdleAfterTheWarning(text);
    }
    // The copy-only dictation left its text on the clipboard, as its warning says.
    EXPECT_EQ(runServingEvents({"/usr/bin/timeout", "10", "/usr/bin/xclip", "-o", "-selection", "clipboard"}),
              "Hello world.");
    EXPECT_EQ(store->dictationStats().totalSessions, 4);
}

// The user placed the pill 150 points from the right edge of the screen; a warning wider than
// twice that is pushed inside the screen while it shows, and the pill comes back afterwards.
TEST_F(PillOnTheDesktop, AfterAWarningPushedInsideTheScreenThePillIsBackWhereTheUserPlacedIt) {
    auto delivery = std::make_shared<OutcomeDelivery>(*main);
    delivery->forced = PasteResult::accessibilityRequired;
    realDelivery = delivery;
    const auto screen = ScreenGeometry::mainVisibleFrame();
    ASSERT_TRUE(screen);
    const CGPointCodable place{screen->x + screen->width - 150, screen->y + 120};
    ASSERT_TRUE(start(R"("open_dashboard_on_launch": false, "indicator_origin": {"x": )" + std::to_string(place.x) +
                      R"(, "y": )" + std::to_string(place.y) + "}"));
    const auto centre = [&] { return ScreenGeometry::fromWindowRect(window()->geometry()).centre(); };
    const auto atPlace = [&] { return std::abs(centre().x - place.x) <= 1 && std::abs(centre().y - place.y) <= 1; };
    ASSERT_TRUE(pumpUntil(atPlace)) << centre().x << "," << centre().y;

    for (int dictation = 1; dictation <= 2; ++dictation) {
        SCOPED_TRACE(dictation);
        dictate();
        expectReadWhole(WarningTexts::accessibilityRequired);
        ASSERT_GT(window()->width(), 300) << "the warning fits beside the edge: nothing to bring back";
        EXPECT_EQ(window()->geometry().right(), window()->screen()->availableGeometry().right());
        expectIdleAfterTheWarning(WarningTexts::accessibilityRequired);
        EXPECT_TRUE(atPlace()) << "the idle pill is at " << centre().x << "," << centre().y << ", placed at " << place.x
                               << "," << place.y;
    }
}

// The transcription fails for real: the coordinator with the tiny whisper model cannot write the
// recording into its private temporary folder, where a file has taken the folder's name. The
// pill says so whole for its time; nothing is stored.
TEST_F(PillOnTheDesktop, AFailedTranscriptionIsShownWholeOnThePillForItsTime) {
    environment.set("REGISTRY_URL", "http://127.0.0.1:9");  // no detector or diarizer: ready without them
    fs::create_directories(modelFile().parent_path());
    testsupport::writeTinyWhisperModel(modelFile());
    realRuntime = controllertest::makeWhisperRuntime(main, "http://127.0.0.1:9", modelFile().parent_path());
    realDelivery = std::make_shared<OutcomeDelivery>(*main);
    ASSERT_TRUE(start(R"("open_dashboard_on_launch": false)"));
    ASSERT_TRUE(
        pumpUntil([&] { return controller->appState().transcriptionReadiness() == TranscriptionReadiness::ready(); }));
    const fs::path audio = platform::privateTemporaryDirectory() / "kavel-dictation-audio";
    fs::remove_all(audio);
    testsupport::writeFile(audio, "not a folder");

    dictate();
    expectReadWhole(WarningTexts::transcriptionFailed);
    expectIdleAfterTheWarning(WarningTexts::transcriptionFailed);
    EXPECT_EQ(store->dictationStats().totalSessions, 0);
}

// The pointer rests where the warning opens (right of the pill, beside the smaller looks before
// it): the warning opening under it must not give way to the key's hint.
TEST_F(PillOnTheDesktop, ACopyOnlyWarningOpeningUnderTheRestingPointerStaysWholeForItsTime) {
    realDelivery = std::make_shared<OutcomeDelivery>(*main);
    ASSERT_TRUE(start(R"("open_dashboard_on_launch": false)"));
    const QPoint centre = window()->geometry().center();
    dictate([&] {
        xdotool({"mousemove", std::to_string(centre.x() + 100), std::to_string(centre.y())});
        processEventsUntil([] { return false; }, 0.2);
    });
    expectReadWhole(WarningTexts::noTarget);
    ASSERT_TRUE(window()->geometry().contains(QCursor::pos())) << "the pointer is not on the warning";
    // The pointer's entry is handled long before the warning's time is up.
    processEventsUntil([] { return false; }, 0.5);
    expectIdleAfterTheWarning(WarningTexts::noTarget);
    xdotool({"mousemove", "0", "0"});
}

// "Hide indicator when idle": no pill before or after a dictation, but its warning is shown whole.
TEST_F(PillOnTheDesktop, WithThePillHiddenWhenIdleACopyOnlyDictationShowsItsWarningAndThePillThenHides) {
    realDelivery = std::make_shared<OutcomeDelivery>(*main);
    ASSERT_TRUE(start(R"("open_dashboard_on_launch": false, "hide_floating_indicator_when_idle": true)", false));
    dictate();
    expectReadWhole(WarningTexts::noTarget);
    main->advance(2.4);
    pumpUntil([] { return true; });
    EXPECT_EQ(pillText().toStdString(), WarningTexts::noTarget) << "the warning went before its time";
    main->advance(0.2);
    EXPECT_TRUE(pumpUntil([&] { return window() == nullptr; }))
        << "the pill stayed: \"" << pillText().toStdString() << "\"";
    EXPECT_EQ(store->dictationStats().totalSessions, 1);
}

// "Hide indicator when idle": a click on a warning puts it away, and the idle pill with it. The
// warning's own time never runs out here (the controller's clock stands still).
TEST_F(PillOnTheDesktop, WithThePillHiddenWhenIdleAWarningClickedAwayTakesThePillWithIt) {
    realDelivery = std::make_shared<OutcomeDelivery>(*main);
    ASSERT_TRUE(start(R"("open_dashboard_on_launch": false, "hide_floating_indicator_when_idle": true)", false));
    dictate();
    expectReadWhole(WarningTexts::noTarget);
    // A click lost before the pill took the pointer leaves the warning: then it is clicked again.
    for (int attempt = 0; attempt < 3 && pillText().toStdString() == WarningTexts::noTarget; ++attempt) {
        const QPoint centre = window()->geometry().center();
        xdotool({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
        pumpUntil([&] { return pillText().toStdString() != WarningTexts::noTarget; });
    }
    EXPECT_TRUE(pumpUntil([&] { return window() == nullptr; }))
        << "the idle pill stayed: \"" << pillText().toStdString() << "\"";
    xdotool({"mousemove", "0", "0"});
    EXPECT_EQ(store->dictationStats().totalSessions, 1);
}

// A meeting begins while a hold records (from the dashboard or the meeting notice; here as the
// meeting controller tells the pill). The dictation ends as usual, its outcome shows, and then the
// pill is the meeting's again: its look, and a click on it stops the meeting.
TEST_F(PillOnTheDesktop, ADictationEndedDuringAMeetingGivesThePillBackToTheMeeting) {
    auto delivery = std::make_shared<OutcomeDelivery>(*main);
    realDelivery = delivery;
    ASSERT_TRUE(start(R"("open_dashboard_on_launch": false)"));
    const auto meetingLook = [&] {
        return window() && window()->width() == 76 && window()->height() == 28 &&
               window()->property("iconText").toString() == QStringLiteral("\u23F9") &&
               window()->property("barXs").toList().size() == 4 && pillText().isEmpty();
    };
    const std::pair<PasteResult, const char*> outcomes[] = {
        {PasteResult::pasted, nullptr}, {PasteResult::simulationFailed, WarningTexts::simulationFailed}};
    for (const auto& [forced, warning] : outcomes) {
        SCOPED_TRACE(warning ? warning : "pasted");
        delivery->forced = forced;
        dictate([&] {
            meetings->recording = true;
            pill->setPowerProvider([] { return -30.0f; });
            pill->setIsMeetingRecording(true);
            pill->setState(DictationState::recording, controller->config());
            ASSERT_TRUE(pumpUntil(meetingLook));
        });
        if (warning) {
            expectReadWhole(warning);
            main->advance(2.6);
        }
        EXPECT_TRUE(pumpUntil(meetingLook)) << "the pill is " << window()->width() << " by " << window()->height()
                                            << ": \"" << pillText().toStdString() << "\"";
        EXPECT_TRUE(settlesAt(*window(), 76));
        const int stops = meetings->stops;
        for (int attempt = 0; attempt < 3 && meetings->stops == stops; ++attempt) {
            const QPoint centre = window()->geometry().center();
            xdotool({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
            pumpUntil([&] { return meetings->stops > stops; });
        }
        EXPECT_EQ(meetings->stops, stops + 1) << "the pill's click did not stop the meeting";
        xdotool({"mousemove", "0", "0"});
        // The meeting ends as the meeting controller ends it.
        meetings->recording = false;
        pill->setIsMeetingRecording(false);
        pill->setState(DictationState::idle, controller->config());
        ASSERT_TRUE(pumpUntil([&] { return window() && window()->width() == 48 && pillText().isEmpty(); }));
    }
    EXPECT_EQ(store->dictationStats().totalSessions, 2);
}

// "Max hold duration" at 15 s and the key held for 20 s (on the controller's clock): the hold
// ends at 15 s with the key still down, as if it had been released then: its text goes into the
// history once and the pill says why the recording stopped. The text is delivered when the key
// goes up (a paste with the key held would carry it): onto the clipboard, as no window takes the
// paste here, and the pill says so. The release ends nothing more.
TEST_F(PillOnTheDesktop, AHoldThatReachesTheMaxHoldDurationEndsThereAndThePillSaysWhy) {
    realDelivery = std::make_shared<OutcomeDelivery>(*main);
    ASSERT_TRUE(start(R"("open_dashboard_on_launch": false, "max_hold_duration_seconds": 15)"));
    pressDictationKey();
    ASSERT_TRUE(pumpUntil([&] { return controller->appState().dictationState() == DictationState::recording; }));
    const double startedAt = main->elapsedSeconds();
    recorder->samples.assign(15 * 16000, 0.1f);
    main->advance(14.9);
    pumpUntil([] { return true; });
    EXPECT_EQ(controller->appState().dictationState(), DictationState::recording);
    EXPECT_EQ(log.count("recorder.stop"), 0);
    main->advance(0.2);
    EXPECT_TRUE(pumpUntil([&] { return log.count("recorder.stop") == 1; })) << "the hold went on past 15 s";
    expectReadWhole(WarningTexts::holdLimitReached(15));
    EXPECT_EQ(controller->appState().dictationState(), DictationState::idle);
    const auto rows = store->recentDictations(10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rawText, "Hello world.");
    EXPECT_NEAR(rows[0].durationSeconds, 15, 0.05);
    main->advance(20 - (main->elapsedSeconds() - startedAt));
    pumpUntil([] { return true; });
    EXPECT_EQ(pillText().toStdString(), "") << "delivered before the key went up";
    xdotool({"keyup", "Menu"});
    expectReadWhole(WarningTexts::noTarget);
    EXPECT_EQ(runServingEvents({"/usr/bin/timeout", "10", "/usr/bin/xclip", "-o", "-selection", "clipboard"}),
              "Hello world.");
    // A press right after is a new hold, not the second tap of a hands-free double tap; the monitor
    // sees it after the release, which by then has done all it does.
    pressDictationKey();
    EXPECT_EQ(controller->appState().dictationState(), DictationState::recording);
    EXPECT_EQ(log.count("recorder.stop"), 1);
    EXPECT_EQ(log.count("recorder.cancel"), 0);
    EXPECT_EQ(store->dictationStats().totalSessions, 1);
    xdotool({"keyup", "Menu"});
    pumpUntil([&] { return controller->appState().dictationState() == DictationState::idle; });
}

// The key goes up while the pill says that the hold reached its limit, so the dictation's outcome
// (only copied: no window takes the paste here) waits behind that warning. A click on the pill puts
// the limit's warning away, and the outcome then shows whole for its time.
TEST_F(PillOnTheDesktop, AClickOnTheHoldLimitsWarningLeavesTheOutcomeWaitingBehindItToShow) {
    auto delivery = std::make_shared<OutcomeDelivery>(*main);
    realDelivery = delivery;
    ASSERT_TRUE(start(R"("open_dashboard_on_launch": false, "max_hold_duration_seconds": 15)"));
    pressDictationKey();
    ASSERT_TRUE(pumpUntil([&] { return controller->appState().dictationState() == DictationState::recording; }));
    recorder->samples.assign(15 * 16000, 0.1f);
    main->advance(15.1);
    ASSERT_TRUE(pumpUntil([&] { return store->recentDictations(10).size() == 1; })) << "the hold went on past 15 s";
    const std::string limit = WarningTexts::holdLimitReached(15);
    expectReadWhole(limit);
    xdotool({"keyup", "Menu"});
    ASSERT_TRUE(pumpUntil([&] { return delivery->deliveries == 1; })) << "the text was not delivered";
    ASSERT_EQ(pillText().toStdString(), limit) << "the outcome did not wait behind the limit's warning";

    // A click lost before the pill took the pointer leaves the warning: then it is clicked again.
    for (int attempt = 0; attempt < 3 && pillText().toStdString() == limit; ++attempt) {
        const QPoint centre = window()->geometry().center();
        xdotool({"mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"});
        pumpUntil([&] { return pillText().toStdString() != limit; });
    }
    xdotool({"mousemove", "0", "0"});
    expectReadWhole(WarningTexts::noTarget);
    expectIdleAfterTheWarning(WarningTexts::noTarget);
    EXPECT_EQ(store->dictationStats().totalSessions, 1);
}

// The user placed the pill flush with the right edge of the screen. Each look of a dictation is
// wider and is pushed inside the screen; the idle pill afterwards is back at the user's place.
TEST_F(PillOnTheDesktop, APillPlacedFlushWithTheRightEdgeIsBackAtItsPlaceAfterAPlainDictation) {
    auto delivery = std::make_shared<OutcomeDelivery>(*main);
    delivery->forced = PasteResult::pasted;
    realDelivery = delivery;
    const auto screen = ScreenGeometry::mainVisibleFrame();
    ASSERT_TRUE(screen);
    const CGPointCodable place{screen->x + screen->width - 24, screen->y + 120};
    ASSERT_TRUE(start(R"("open_dashboard_on_launch": false, "indicator_origin": {"x": )" + std::to_string(place.x) +
                      R"(, "y": )" + std::to_string(place.y) + "}"));
    const auto centre = [&] { return ScreenGeometry::fromWindowRect(window()->geometry()).centre(); };
    const auto atPlace = [&] {
        return window()->width() == 48 && std::abs(centre().x - place.x) <= 1 && std::abs(centre().y - place.y) <= 1;
    };
    ASSERT_TRUE(pumpUntil(atPlace)) << centre().x << "," << centre().y;
    for (int dictation = 1; dictation <= 2; ++dictation) {
        SCOPED_TRACE(dictation);
        dictate();
        EXPECT_TRUE(pumpUntil(atPlace)) << "the idle pill is at " << centre().x << "," << centre().y << ", placed at "
                                        << place.x << "," << place.y;
        EXPECT_EQ(window()->geometry().right(), window()->screen()->availableGeometry().right());
    }
    EXPECT_EQ(store->dictationStats().totalSessions, 2);
}

namespace {

/// A returning user whose session runs no sound server: the program's microphone and permission
/// checks look for one at an address where none answers, and no sound settings program is on PATH.
class WithoutASoundServer : public PillOnTheDesktop {
protected:
    void SetUp() override {
        PillOnTheDesktop::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(directory / "programs");
        environment.set("PULSE_SERVER", "unix:" + (directory / "no-server/native").string())
            .set("PATH", (directory / "programs").string());
        realRecorder = makeMicrophoneDictationRecorder();
        realPermissions =
            std::make_shared<LinuxPermissionProvider>(std::make_shared<platform::X11DesktopSession>(), keys);
    }

    QQuickView& dashboard() { return *views->dashboardWindow(); }
    QQuickItem* named(const QString& name) {
        return visibleItem(dashboard().contentItem(), [&](QQuickItem* item) { return item->objectName() == name; });
    }
    /// A text item of the page that shows `text` whole: not elided, inside the window.
    bool showsWhole(const std::string& text) {
        return visibleItem(dashboard().contentItem(), [&](QQuickItem* item) {
                   return item->property("text").toString().toStdString() == text &&
                          insideItsWindow(item, item->width());
               }) != nullptr;
    }

    /// A click through XTest in the middle of the item once the page has settled.
    void click(const char* name) {
        QQuickItem* target = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (target = named(name)) != nullptr; })) << name;
        ASSERT_TRUE(QQuickTest::qWaitForPolish(&dashboard(), 5000));
        const QPoint at = target->mapToGlobal(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        // A second click on the same spot within the double-click time would be a double click.
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        processEventsUntil([&] { return lastClick_.isValid() && lastClick_.elapsed() > interval + 100; }, 2);
        lastClick_.restart();
        xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    }

    QElapsedTimer lastClick_;
};

}  // namespace

TEST_F(WithoutASoundServer, SettingsAndHomeNameTheMissingServerAndAHoldSaysItOnThePill) {
    ASSERT_TRUE(start(R"("open_dashboard_on_launch": true)"));
    ASSERT_TRUE(pumpUntil([&] { return views->dashboardWindow() && dashboard().isExposed(); }));
    xdotool({"windowactivate", "--sync", std::to_string(dashboard().winId())});

    // Settings: the microphone row says that no sound server answers and how to start one.
    click("tab-settings");
    ASSERT_TRUE(pumpUntil([&] { return named("permission-microphone"); }));
    EXPECT_TRUE(pumpUntil([&] { return showsWhole("No sound server"); }));
    EXPECT_TRUE(showsWhole(OnboardingPresenter::noSoundServerText));
    EXPECT_FALSE(showsWhole("Needs action")) << "a permission is not what is missing";

    // Nothing on PATH shows the sound settings: the button says so instead of doing nothing.
    click("permission-microphone");
    EXPECT_TRUE(pumpUntil([&] { return showsWhole(OnboardingPresenter::noSoundSettingsText); }));
    EXPECT_EQ(controller->appState().permissionReadiness().microphone, PermissionState::settingsRequired);

    // Home gives the same reason, and neither Home nor the sidebar says that dictation is ready:
    // the engine is, the microphone cannot record.
    click("tab-home");
    EXPECT_TRUE(pumpUntil([&] { return showsWhole(OnboardingPresenter::noSoundServerText); }));
    ASSERT_TRUE(pumpUntil(
        [&] { return controller->appState().transcriptionReadiness().kind == TranscriptionReadiness::Case::ready; }));
    const auto textOf = [&](const char* name) {
        QQuickItem* item = named(name);
        return item ? item->property("text").toString().toStdString() : std::string("(none)");
    };
    const auto colourOf = [&](const char* name) {
        QQuickItem* item = named(name);
        return item ? item->property("color").value<QColor>() : QColor();
    };
    const QColor warning(KavelTheme::recording().red, KavelTheme::recording().green, KavelTheme::recording().blue);
    EXPECT_TRUE(pumpUntil([&] { return showsWhole("No sound server") && textOf("statusTitle") == "No sound server"; }))
        << textOf("statusTitle");
    EXPECT_EQ(textOf("statusLine"), "No sound server") << "the sidebar";
    EXPECT_EQ(colourOf("statusDot"), warning) << colourOf("statusDot").name().toStdString();
    EXPECT_EQ(colourOf("homeStatusDot"), warning) << colourOf("homeStatusDot").name().toStdString();
    for (const std::string readyText : {"Ready", "Hold Menu to transcribe"})
        EXPECT_FALSE(visibleItem(dashboard().contentItem(), [&](QQuickItem* item) {
            return item->property("text").toString().toStdString() == readyText;
        })) << readyText;

    // A hold: the recording cannot start, and the pill says why.
    pressDictationKey();
    expectReadWhole(WarningTexts::noSoundServer);
    xdotool({"keyup", "Menu"});
    expectIdleAfterTheWarning(WarningTexts::noSoundServer);
    EXPECT_EQ(controller->appState().dictationState(), DictationState::idle);
    EXPECT_EQ(store->dictationStats().totalSessions, 0);
}
