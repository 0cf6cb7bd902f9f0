/*
 * Drives the floating dictation pill on Qt's offscreen platform and checks its size, texts,
 * colours, position, callbacks and saved settings. Each test builds a fixture whose controller
 * takes its time from a virtual clock, so warnings, the hover delay and the level meter move on
 * only when a test advances it. State changes go in through setState, and the results are read
 * from the properties of the QML window. Several tests also write to a ConfigStore in a temporary
 * directory, because the controller loads and saves its position there.
 */
#include "KavelNativeApp/Controller/Qt/AppFonts.h"
#include "KavelNativeApp/Controller/Qt/FloatingIndicatorController.h"
#include "KavelNativeApp/Controller/Qt/ScreenGeometry.h"
#include "KavelNativeApp/Controller/WarningTexts.h"
#include "OffscreenApp.h"
#include "TestSupport/MemorySecretStore.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <nlohmann/json.hpp>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace kavel::app;

namespace {

// Member order matters: the controller is built last from the store, engine and clock, and is
// therefore destroyed before them.
struct IndicatorFixture {
    QApplication& app = panels_test::offscreenApp();  // before the engine
    testsupport::TemporaryDirectory dir;
    ConfigStore store{dir / "support/config.json", std::make_shared<MemorySecretStore>()};
    QQmlEngine engine;
    testsupport::VirtualClockExecutor main;
    FloatingIndicatorController indicator{store, engine, main};
    // Settings for tests in which the content of the config file plays no part.
    const AppConfig defaults;

    // Handles pending Qt events first, so that bindings and geometry have caught up with the last
    // call. It dereferences the window, so tests that expect a closed panel must ask
    // `indicator.window()` instead.
    QQuickWindow& window() {
        QCoreApplication::processEvents();
        return *indicator.window();
    }
    // Takes hover and both flags from the controller as they are now, so the expected size follows
    // what the controller believes and only the state comes from the test.
    IndicatorSituation situation(DictationState state) const {
        return {state, indicator.isHovered(), indicator.isMeetingRecording, indicator.isToggleDictation};
    }
    QVariantList barHeights() { return window().property("barHeights").toList(); }
};

// The layout's sizes are cut to whole pixels, as window sizes are integers.
QSize sizeOf(const IndicatorSituation& s) {
    auto [width, height] = IndicatorLayout::size(s);
    return {int(width), int(height)};
}

// Checks each look against IndicatorLayout, which supplies the expected size and colour, while
// titles and bar counts are spelled out here. A new fixture per case keeps flags and hover from
// leaking into the next one.
TEST(FloatingIndicatorController, ShowsEveryStateAtItsSizeAndLook) {
    struct Case {
        const char* name;
        DictationState state;
        bool meeting = false, handsFree = false, hovered = false;
        QString title;
    };
    const Case cases[] = {
        {"idle", DictationState::idle, false, false, false, ""},
        {"idle-hovered", DictationState::idle, false, false, true,
         "Hold Menu to transcribe"},  // the key X11 gives as 63
        {"preparing", DictationState::preparing, false, false, false, ""},
        {"recording", DictationState::recording, false, false, false, ""},
        {"recording-meeting", DictationState::recording, true, false, false, ""},
        {"recording-hands-free", DictationState::recording, false, true, false, ""},
        {"transcribing", DictationState::transcribing, false, false, false, "Transcribing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndicatorFixture f;
        // Both flags are in place before setState, so the state is entered with them already
        // known.
        f.indicator.isMeetingRecording = c.meeting;
        f.indicator.isToggleDictation = c.handsFree;
        f.indicator.setState(c.state, f.defaults);
        // Hover comes after setState because it expands an idle pill that must already be up.
        if (c.hovered) f.indicator.pointerEntered();
        ASSERT_NE(f.indicator.window(), nullptr);
        QQuickWindow& window = f.window();
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.flags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(window.size(), sizeOf(f.situation(c.state)));
        EXPECT_EQ(window.property("titleText").toString(), c.title);
        // Only the background of this look is compared, so the key name passed in does not matter
        // to the checks; the title was compared with the case's own text above.
        const IndicatorLook look = IndicatorLayout::styleForState(f.situation(c.state), "Fn");
        const QColor pill = window.property("pillColor").value<QColor>();
        EXPECT_EQ(pill.red(), look.background.red);
        EXPECT_EQ(pill.green(), look.background.green);
        EXPECT_EQ(pill.blue(), look.background.blue);
        // Bars exist only while recording: four beside the meeting's stop symbol, five in both
        // other recordings, and none in the remaining states.
        EXPECT_EQ(f.barHeights().size(), c.state != DictationState::recording ? 0 : c.meeting ? 4 : 5);
        EXPECT_EQ(window.property("stopSquare").toBool(), c.handsFree);
        // The meeting's stop symbol is drawn, not left to a face that lacks it.
        auto* stopGlyph = panels_test::findItem(window, "stopGlyph");
        ASSERT_TRUE(stopGlyph);
        EXPECT_EQ(stopGlyph->isVisible(), c.meeting);
        if (c.meeting) {
            // A width limit as well as visibility, since an item can be visible and still have
            // collapsed to nothing.
            EXPECT_GE(stopGlyph->width(), 8);
            EXPECT_TRUE(
                QRectF(0, 0, window.width(), window.height())
                    .contains(stopGlyph->mapRectToScene(QRectF(0, 0, stopGlyph->width(), stopGlyph->height()))));
            EXPECT_FALSE(panels_test::findItem(window, "icon")->isVisible());
        }
        // The image must match the window pixel for pixel, which holds at a device pixel ratio of
        // 1.
        const QImage shot = panels_test::saveScreenshot(window, std::string("indicator-") + c.name);
        EXPECT_EQ(shot.size(), window.size());
    }
}

TEST(FloatingIndicatorController, WarningReplacesTheIdlePillForItsDuration) {
    IndicatorFixture f;
    f.indicator.setState(DictationState::idle, f.store.load());
    // Taken from the idle pill before the warning resizes it, as the reference for the last check.
    const QPoint centre = f.window().geometry().center();
    f.indicator.showWarning("No speech detected", "!", 2.5);
    EXPECT_EQ(f.window().size(), QSize(260, 36));
    EXPECT_EQ(f.window().property("titleText").toString(), "No speech detected");
    EXPECT_EQ(f.window().property("iconText").toString(), "!");
    panels_test::saveScreenshot(f.window(), "indicator-warning");
    // The clock stops exactly at the warning's deadline, so a timer due at 2.5 s has to have fired
    // by then.
    f.main.advance(2.5);
    EXPECT_EQ(f.window().size(), QSize(48, 24));
    // QRect centres are whole pixels, so going from 48x24 to 260x36 and back may shift the centre
    // by one pixel through rounding.
    EXPECT_LE((f.window().geometry().center() - centre).manhattanLength(), 1);
}

// The one rule of the warnings: read whole for their time, in turn, whatever idle look or hover is
// asked for meanwhile; one given during a dictation waits for its end; a new dictation ends them.
TEST(FloatingIndicatorController, AWarningIsReadWholeForItsTimeAndANewDictationEndsIt) {
    IndicatorFixture f;
    // Reads through window(), so pending events are handled before each look at the title, and the
    // panel must be open.
    const auto title = [&] { return f.window().property("titleText").toString().toStdString(); };
    f.indicator.setState(DictationState::idle, f.defaults);
    f.indicator.showWarning("first", "!", 2.5);
    f.indicator.showWarning("second", "!", 2.5);
    f.indicator.showWarning("first", "!", 2.5);  // the same words once are enough
    f.indicator.pointerEntered();
    f.indicator.setState(DictationState::idle, f.defaults);
    // At 2.4 s of 2.5 the first warning still stands, although a hover and a repeated idle state
    // were asked for after it.
    f.main.advance(2.4);
    EXPECT_EQ(title(), "first");
    EXPECT_FALSE(f.indicator.isHovered());
    // Completes the 2.5 s, and the second warning follows at once with its full time still ahead
    // of it.
    f.main.advance(0.1);
    EXPECT_EQ(title(), "second");
    // At 5.0 s nothing is left to show. Had the repeated "first" been queued behind "second", its
    // title would appear here.
    f.main.advance(2.5);
    EXPECT_EQ(title(), "");
    EXPECT_EQ(f.window().size(), QSize(48, 24));

    // Given while transcribing: shown once the dictation is over.
    f.indicator.setState(DictationState::recording, f.defaults);
    f.indicator.showWarning("after the dictation", "!", 2.5);
    f.indicator.setState(DictationState::transcribing, f.defaults);
    EXPECT_EQ(title(), "Transcribing");
    // Twice the warning's duration: its time must not run while it waits, or it would be gone
    // before the dictation ends.
    f.main.advance(5);
    f.indicator.setState(DictationState::idle, f.defaults);
    EXPECT_EQ(title(), "after the dictation");
    EXPECT_EQ(f.window().size(), QSize(260, 36));

    // A new dictation ends it, and it does not come back.
    f.indicator.setState(DictationState::preparing, f.defaults);
    EXPECT_EQ(f.window().size(), QSize(48, 24));
    // Idle again with no time passed since the warning was cut short, so only its having been
    // dropped, not an expired timer, keeps it away.
    f.indicator.setState(DictationState::idle, f.defaults);
    f.main.advance(2.5);
    EXPECT_EQ(title(), "");

    // With the idle pill hidden, the panel opens for the warning and closes after it.
    AppConfig hidden = f.defaults;
    hidden.hideFloatingIndicatorWhenIdle = true;
    // The setting goes to the store as well as to setState, because showWarning and the end of its
    // time are given no config by the caller.
    f.store.save(hidden, f.store.load());
    f.indicator.setState(DictationState::idle, hidden);
    EXPECT_EQ(f.indicator.window(), nullptr);
    f.indicator.showWarning("while hidden", "!", 2.5);
    // Must be a fatal check: title() on the next line dereferences the window.
    ASSERT_NE(f.indicator.window(), nullptr);
    EXPECT_EQ(title(), "while hidden");
    f.main.advance(2.5);
    EXPECT_EQ(f.indicator.window(), nullptr);
}

// Measures the real warning texts in the bundled fonts: each must lie inside a pill that is 36
// high, at least 260 wide and wholly on the screen. Short texts keep the 260 width, longer ones
// widen the pill around the same centre.
TEST(FloatingIndicatorController, EveryWarningOfTheControllerIsReadWholeInsideThePillAndScreen) {
    IndicatorFixture f;
    const RuntimePaths resources{KAVEL_RESOURCES_DIR, std::nullopt, std::nullopt, KAVEL_RESOURCES_DIR};
    // Without the bundled fonts another face would be measured, and its widths say nothing about
    // the real ones, so the test is skipped.
    if (AppFonts::bundledFontURLs(resources).empty())
        GTEST_SKIP() << "no font files in " KAVEL_RESOURCES_DIR "/fonts (scripts/bootstrap fetches them)";
    AppFonts::registerFonts(resources);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const auto& [text, icon] : WarningTexts::all()) {
        SCOPED_TRACE(text);
        f.indicator.setState(DictationState::idle, f.defaults);
        f.indicator.showWarning(text, icon, 2.5);
        QQuickWindow& window = f.window();
        EXPECT_EQ(window.property("titleText").toString().toStdString(), text);
        EXPECT_EQ(window.height(), 36);
        EXPECT_GE(window.width(), 260);
        EXPECT_TRUE(screen.contains(window.geometry())) << window.geometry().x() << "+" << window.width();
        const QRectF pill(0, 0, window.width(), window.height());
        for (const char* name : {"title", "icon"}) {
            auto* item = panels_test::findItem(window, name);
            ASSERT_TRUE(item);
            // The text as drawn, which may run past its item.
            const double drawnWidth = std::max(item->implicitWidth(), item->width());
            // Mapping to the scene gives window coordinates, the ones `pill` uses, however deeply
            // the item is nested.
            const QRectF drawn = item->mapRectToScene(QRectF(0, 0, drawnWidth, item->height()));
            EXPECT_TRUE(pill.contains(drawn))
                << name << " at " << drawn.x() << "+" << drawn.width() << " in " << pill.width();
        }
        // Lets this warning run out. All texts share one fixture, and the next warning would
        // otherwise wait in the queue while the checks read the old one.
        f.main.advance(2.5);
    }
    // A text that fits keeps the pill at its size; centred where the idle pill was.
    f.indicator.setState(DictationState::idle, f.defaults);
    const QPoint centre = f.window().geometry().center();
    f.indicator.showWarning(WarningTexts::nothingToPaste, WarningTexts::warningIcon, 2.5);
    EXPECT_EQ(f.window().size(), QSize(260, 36));
    EXPECT_LE((f.window().geometry().center() - centre).manhattanLength(), 1);
    f.main.advance(2.5);
    f.indicator.showWarning(WarningTexts::accessibilityRequired, WarningTexts::warningIcon, 2.5);
    // This text needs more than the usual width. The centre check after it shows that the pill
    // grows to both sides and not just to the right.
    EXPECT_GT(f.window().width(), 260);
    EXPECT_LE((f.window().geometry().center() - centre).manhattanLength(), 1);
    panels_test::saveScreenshot(f.window(), "indicator-warning-long");
}

// Two settings close the panel: one only while idle, the other in whichever state is set. The
// controller must still record the state, since other code can ask for it when there is no window.
TEST(FloatingIndicatorController, VisibilitySettingsCloseThePanelAndStateIsAlwaysKept) {
    IndicatorFixture f;
    AppConfig hideWhenIdle;
    hideWhenIdle.hideFloatingIndicatorWhenIdle = true;
    f.indicator.setState(DictationState::idle, hideWhenIdle);
    EXPECT_EQ(f.indicator.window(), nullptr);
    f.indicator.setState(DictationState::recording, hideWhenIdle);
    EXPECT_NE(f.indicator.window(), nullptr);
    f.indicator.setState(DictationState::idle, hideWhenIdle);
    EXPECT_EQ(f.indicator.window(), nullptr);
    EXPECT_EQ(f.indicator.state(), DictationState::idle);

    AppConfig off;
    off.showFloatingIndicator = false;
    f.indicator.setState(DictationState::transcribing, off);
    EXPECT_EQ(f.indicator.window(), nullptr);
    EXPECT_EQ(f.indicator.state(), DictationState::transcribing);
}

// Entering expands the pill from 48x24 to 232x32 at once, while leaving collapses it only after a
// delay, so a pointer that slips off briefly does not make it flicker.
TEST(FloatingIndicatorController, HoverExpandsTheIdlePillAndCollapsesAfterLeaving) {
    IndicatorFixture f;
    f.indicator.setState(DictationState::idle, f.store.load());
    f.indicator.pointerEntered();
    EXPECT_EQ(f.window().size(), QSize(232, 32));
    f.indicator.pointerExited();
    // Brackets the delay: still hovered after 0.13 s, collapsed by 0.14 s.
    f.main.advance(0.13);
    EXPECT_TRUE(f.indicator.isHovered());
    f.main.advance(0.01);
    EXPECT_FALSE(f.indicator.isHovered());
    EXPECT_EQ(f.window().size(), QSize(48, 24));

    // Pressing on the expanded pill collapses it at once; hover is ignored until the release.
    f.indicator.pointerEntered();
    f.indicator.pressed();
    EXPECT_EQ(f.window().size(), QSize(48, 24));
    f.indicator.pointerEntered();
    EXPECT_FALSE(f.indicator.isHovered());
    // The release ends the press, and from here on entering counts again.
    f.indicator.released(10, false);
    f.indicator.pointerEntered();
    EXPECT_TRUE(f.indicator.isHovered());

    // Leaving idle drops the hover, and entering during the preparation does not bring it back.
    f.indicator.setState(DictationState::preparing, f.defaults);
    f.indicator.pointerEntered();
    EXPECT_FALSE(f.indicator.isHovered());
}

// Drags the pill with simulated mouse events while another setting has changed in the store, then
// checks the window, the JSON file and a second controller built on the same store.
TEST(FloatingIndicatorController, DragMovesThePillAndSavesItsCentreWithoutUndoingOtherSettings) {
    IndicatorFixture f;
    f.indicator.setState(DictationState::idle, f.store.load());
    QQuickWindow& window = f.window();
    const QPoint before = window.position();

    // Another writer (the controller) changes a setting after the indicator loaded its own.
    AppConfig other = f.store.load();
    AppConfig changed = other;
    changed.maxHoldDurationSeconds = 42;
    // Passes the config before and after the change. From now on the file holds 42 while the
    // indicator was set up from the older settings.
    f.store.save(changed, other);

    // The press is at the middle of the 48x24 pill. The move goes 40 to the right and 30 up, and
    // the window must shift by exactly that much.
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(24, 12));
    QTest::mouseMove(&window, QPoint(24 + 40, 12 - 30));
    // The pill has followed the pointer, which is over its middle again when the button goes up.
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(24, 12));
    EXPECT_EQ(window.position(), before + QPoint(40, -30));

    const auto saved = nlohmann::json::parse(testsupport::readFile(f.store.configURL()));
    ASSERT_TRUE(saved.contains("indicator_origin"));
    // The file holds the centre in ScreenGeometry's coordinates and not Qt's window position, so
    // the expected value goes through the same conversion.
    const CGPointCodable centre = ScreenGeometry::fromWindowRect(window.geometry()).centre();
    EXPECT_DOUBLE_EQ(saved["indicator_origin"]["x"].get<double>(), centre.x);
    EXPECT_DOUBLE_EQ(saved["indicator_origin"]["y"].get<double>(), centre.y);
    // The drag's save must write only the position; writing back all the settings the indicator
    // had loaded would undo the 42.
    EXPECT_EQ(saved["max_hold_duration_seconds"].get<double>(), 42);

    // A later start places the pill at the saved centre.
    FloatingIndicatorController restarted(f.store, f.engine, f.main);
    restarted.setState(DictationState::idle, f.store.load());
    EXPECT_EQ(restarted.window()->geometry(), window.geometry());
}

// Records the callbacks in order and compares whole sequences, so an extra, missing or misplaced
// call fails as well.
TEST(FloatingIndicatorController, ClicksStopCancelOrAskBeforeDiscarding) {
    IndicatorFixture f;
    std::vector<std::string> calls;
    bool answer = false;
    f.indicator.onStopMeeting = [&] { calls.push_back("stop meeting"); };
    f.indicator.onDiscardMeeting = [&] { calls.push_back("discard meeting"); };
    f.indicator.onCancelToggleDictation = [&] { calls.push_back("cancel"); };
    f.indicator.onStopToggleDictation = [&] { calls.push_back("stop"); };
    f.indicator.confirmDiscard = [&] {
        calls.push_back("asked");
        return answer;
    };

    f.indicator.isMeetingRecording = true;
    f.indicator.setState(DictationState::recording, f.defaults);
    // A plain left click stops the meeting. Alt with a left click asks, and the answer `false`
    // ends it there. The right click asks again, and with `true` the discard follows. That gives
    // four entries from three clicks.
    panels_test::click(f.window(), {40, 14});
    panels_test::click(f.window(), {40, 14}, Qt::LeftButton, Qt::AltModifier);
    answer = true;
    panels_test::click(f.window(), {40, 14}, Qt::RightButton);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop meeting", "asked", "asked", "discard meeting"}));

    calls.clear();
    f.indicator.isMeetingRecording = false;
    f.indicator.isToggleDictation = true;
    f.indicator.setState(DictationState::recording, f.defaults);
    // The click positions below depend on this width. In a pill 82 wide, x = 10 falls on the
    // cancelling side and x = 60 on the stopping side.
    ASSERT_EQ(f.window().size(), QSize(82, 20));
    panels_test::click(f.window(), {10, 10});
    panels_test::click(f.window(), {60, 10});
    // The same spot that stops with the left button cancels with the right one, so the button
    // decides before the position does.
    panels_test::click(f.window(), {60, 10}, Qt::RightButton);
    EXPECT_EQ(calls, (std::vector<std::string>{"cancel", "stop", "cancel"}));

    calls.clear();
    // The hands-free flag is still set here, yet clicks do nothing once the recording is over.
    f.indicator.setState(DictationState::transcribing, f.defaults);
    panels_test::click(f.window(), {60, 14});
    EXPECT_TRUE(calls.empty());

    EXPECT_STREQ(DiscardMeetingAlert::message, "Discard recording?");
}

// Follows the meter from silence to a loud level on the virtual clock, then checks that leaving
// the recording clears everything it used.
TEST(FloatingIndicatorController, MeterFollowsTheLevelAndStaysLowWithoutAProvider) {
    IndicatorFixture f;
    f.indicator.setState(DictationState::recording, f.defaults);
    f.main.advance(1.0);
    // With no provider there is no level, and the bars stay at their lowest height of 5 even after
    // a second of ticks.
    for (const QVariant& h : f.barHeights()) EXPECT_DOUBLE_EQ(h.toDouble(), 5);

    f.indicator.setState(DictationState::idle, f.defaults);
    // Set between idle and recording on purpose: leaving a recording drops the provider, as the
    // end of this test shows, so it must be given anew for the next one.
    f.indicator.powerProvider = [] { return -5.0f; };  // loud: (−5 + 40)/35 = 1
    f.indicator.setState(DictationState::recording, f.defaults);
    // One meter tick. The level is 1 and the smoothed value starts at 0, so the first step covers
    // half the distance and gives 0.5.
    f.main.advance(1.0 / 30);
    EXPECT_DOUBLE_EQ(f.indicator.smoothedAmplitude(), 0.5);
    f.main.advance(1.0);
    EXPECT_GT(f.indicator.smoothedAmplitude(), 0.99);
    const auto heights = f.barHeights();
    ASSERT_EQ(heights.size(), 5);
    // The middle of the five bars spans 5 to 26: at an amplitude of 0.5 it would be 5 + 21 * 0.5 =
    // 15.5.
    EXPECT_NEAR(heights[2].toDouble(), 5 + 21 * f.indicator.smoothedAmplitude(), 1e-9);
    panels_test::saveScreenshot(f.window(), "indicator-recording-loud");

    f.indicator.setState(DictationState::transcribing, f.defaults);
    EXPECT_TRUE(f.barHeights().isEmpty());
    EXPECT_FALSE(f.indicator.powerProvider);
    // An empty queue shows that the meter's repeating timer has stopped too.
    EXPECT_EQ(f.main.pendingCount(), 0);
}

}  // namespace
