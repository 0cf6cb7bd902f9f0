/*
 * Checks the life of the "transcription complete" notice: where it appears, how it fades, when it
 * runs out, and which callback follows which button. The controller gets three substitutes: a
 * virtual clock, a factory for surfaces that only write down what they are told, and a function
 * that gives the visible screen. A test calls show, advances the clock or presses a recorded
 * button, and reads the records, which outlive the surfaces themselves.
 */
#include "KavelNativeApp/Meetings/MeetingNotificationController.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kavel::app::IndicatorRect;
using kavel::app::MeetingNotificationContent;
using kavel::app::MeetingNotificationController;
using kavel::app::MeetingNotificationSurface;

namespace {

// What the screen would show: every surface the controller made, with its opacity and whether it
// is still up. The Qt Quick surface itself is exercised on the offscreen platform elsewhere.
struct ShownNotice {
    MeetingNotificationContent content;
    IndicatorRect frame;
    double countdownSeconds = 0;
    double alpha = 0;
    std::vector<std::pair<double, double>> fades;  // (target alpha, seconds)
    bool open = false;
    // The functions the controller handed to the surface for its two buttons. Calling one stands
    // for pressing that button.
    std::function<void()> action, dismiss;
};

// Writes into a record that it does not own and that must outlive it. The state therefore stays
// readable after the controller has destroyed the surface.
class ScreenNotice final : public MeetingNotificationSurface {
public:
    explicit ScreenNotice(ShownNotice& record) : record_(record) {}
    void open(const MeetingNotificationContent& content, const IndicatorRect& frame, double countdownSeconds,
              std::function<void()> onAction, std::function<void()> onClose) override {
        // Starts a fresh record that is open, fully transparent and without fades, so the fade-in
        // has to be a separate call from the controller.
        record_ = {content, frame, countdownSeconds, 0, {}, true, std::move(onAction), std::move(onClose)};
    }
    void animateAlpha(double alpha, double seconds) override {
        // The alpha takes its target value at once. The duration is only noted, so any waiting for
        // a fade comes from the controller's own timer.
        record_.alpha = alpha;
        record_.fades.emplace_back(alpha, seconds);
    }
    void close() override { record_.open = false; }

private:
    ShownNotice& record_;
};

struct Fixture {
    testsupport::VirtualClockExecutor main;
    // Held by pointer because each surface keeps a reference to its record, which must not move
    // when the vector grows.
    std::vector<std::unique_ptr<ShownNotice>> notices;
    std::optional<IndicatorRect> screen = IndicatorRect{0, 0, 1440, 875};
    // Declared after the clock, records and screen that its functions use, so it is destroyed
    // before them.
    MeetingNotificationController controller{main,
                                             [this] {
                                                 notices.push_back(std::make_unique<ShownNotice>());
                                                 return std::make_unique<ScreenNotice>(*notices.back());
                                             },
                                             [this] { return screen; }};
    int started = 0, dismissed = 0;

    void showFinishedMeeting(bool withDismiss = false) {
        controller.show(
            "Transcription complete", "Weekly sync", "View Notes", [this] { ++started; },
            withDismiss ? std::function<void()>([this] { ++dismissed; }) : nullptr);
    }
};

// Follows a notice that nobody touches: the fade-out starts at 15 s, the close comes 0.2 s later,
// and running out counts neither as the action nor as a dismissal.
TEST(MeetingNotificationController, FadesInThenRunsOutAfterFifteenSecondsWithoutCallingEitherCallback) {
    Fixture f;
    f.showFinishedMeeting(true);
    ASSERT_EQ(f.notices.size(), 1u);
    const ShownNotice& notice = *f.notices[0];
    EXPECT_EQ(notice.content.title, "Transcription complete");
    EXPECT_EQ(notice.content.subtitle, "Weekly sync");
    EXPECT_EQ(notice.content.actionLabel, "View Notes");
    EXPECT_EQ(notice.countdownSeconds, 15);
    ASSERT_EQ(notice.fades.size(), 1u);
    EXPECT_EQ(notice.fades[0], std::make_pair(1.0, 0.25));

    // Just short of the deadline; the next 0.1 s brings it to 15 s.
    f.main.advance(14.9);
    EXPECT_TRUE(notice.open);
    f.main.advance(0.1);
    EXPECT_EQ(notice.fades.back(), std::make_pair(0.0, 0.2));
    EXPECT_TRUE(notice.open) << "the notice fades before it closes";
    f.main.advance(0.2);
    EXPECT_FALSE(notice.open);
    EXPECT_FALSE(f.controller.isShown());
    EXPECT_EQ(f.started, 0);
    EXPECT_EQ(f.dismissed, 0);
}

TEST(MeetingNotificationController, ButtonsFadeOutCloseAndThenCallTheirCallback) {
    for (bool action : {true, false}) {
        SCOPED_TRACE(action ? "action button" : "close button");
        Fixture f;
        // Starts as true, so a false at the end proves both that a callback ran and that the
        // notice had closed by then.
        bool wasOpenDuringCallback = true;
        f.controller.show(
            "Transcription complete", "", "View Notes",
            [&] { ++f.started, wasOpenDuringCallback = f.notices[0]->open; },
            [&] { ++f.dismissed, wasOpenDuringCallback = f.notices[0]->open; });
        f.main.advance(3);
        action ? f.notices[0]->action() : f.notices[0]->dismiss();
        EXPECT_EQ(f.notices[0]->fades.back(), std::make_pair(0.0, 0.2));
        EXPECT_EQ(f.started + f.dismissed, 0) << "nothing runs before the fade ends";
        // The end of the 0.2 s fade closes the notice first and calls the chosen callback after
        // that.
        f.main.advance(0.2);
        EXPECT_FALSE(f.notices[0]->open);
        EXPECT_FALSE(wasOpenDuringCallback);
        EXPECT_EQ(f.started, action ? 1 : 0);
        EXPECT_EQ(f.dismissed, action ? 0 : 1);
        f.main.advance(20);  // the cancelled countdown does nothing more
        EXPECT_EQ(f.started + f.dismissed, 1);
    }
}

TEST(MeetingNotificationController, CloseButtonWithoutDismissCallbackJustCloses) {
    Fixture f;
    f.showFinishedMeeting(false);
    // No dismiss callback was given, so the controller has to cope with an empty function when the
    // fade ends.
    f.notices[0]->dismiss();
    f.main.advance(0.2);
    EXPECT_FALSE(f.notices[0]->open);
    EXPECT_EQ(f.started, 0);
}

// The first notice would run out at 15 s and the second is shown at 10 s. At 15.5 s the second is
// only 5.5 s old and must be untouched by the first one's timer.
TEST(MeetingNotificationController, SecondNoticeReplacesTheFirstAtOnceAndOutlivesItsTimer) {
    Fixture f;
    f.showFinishedMeeting(true);
    f.main.advance(10);
    int secondStarted = 0;
    f.controller.show("Transcription complete", "Design review", "View Notes", [&] { ++secondStarted; });
    ASSERT_EQ(f.notices.size(), 2u);
    EXPECT_FALSE(f.notices[0]->open) << "closed without a fade";
    EXPECT_EQ(f.notices[0]->fades.size(), 1u);
    f.main.advance(5.5);  // past the first notice's 15 s
    EXPECT_TRUE(f.notices[1]->open);
    // One fade means only the fade-in has happened; a fade-out begun by the old timer would be the
    // second.
    EXPECT_EQ(f.notices[1]->fades.size(), 1u);
    f.notices[1]->action();
    f.main.advance(0.2);
    EXPECT_EQ(secondStarted, 1);
    EXPECT_EQ(f.started, 0) << "the first notice's callbacks were dropped";
    EXPECT_EQ(f.dismissed, 0);
}

// The second notice arrives while the first still has its 0.2 s fade pending. When that ends, the
// dismissal of the first is still reported, once, but the new surface stays open.
TEST(MeetingNotificationController, NoticeShownDuringAFadeOutIsNotClosedByIt) {
    Fixture f;
    f.showFinishedMeeting(true);
    f.notices[0]->dismiss();
    f.showFinishedMeeting(true);
    f.main.advance(0.2);
    EXPECT_TRUE(f.notices[1]->open);
    EXPECT_EQ(f.dismissed, 1);
}

// The y axis points up, so the top edge is y plus height. For {0, 25, 1920, 1055} the notice of
// 360x70 sits at x = 1920 - 360 - 16 = 1544 and y = 25 + 1055 - 70 - 16 = 994. The third case has
// a screen left of the origin, where x becomes negative.
TEST(MeetingNotificationController, SitsSixteenPointsFromTheTopRightOfTheVisibleFrame) {
    struct Case {
        IndicatorRect visible;
        IndicatorRect expected;
    };
    for (const Case& c :
         {Case{{0, 0, 1440, 875}, {1064, 789, 360, 70}}, Case{{0, 25, 1920, 1055}, {1544, 994, 360, 70}},
          Case{{-1280, 100, 1280, 700}, {-376, 714, 360, 70}}}) {
        Fixture f;
        f.screen = c.visible;
        f.showFinishedMeeting();
        ASSERT_EQ(f.notices.size(), 1u);
        EXPECT_EQ(f.notices[0]->frame, c.expected);
        EXPECT_EQ(MeetingNotificationController::panelFrame(c.visible), c.expected);
    }
}

TEST(MeetingNotificationController, WithoutAScreenNothingIsShownAndCloseIsSafe) {
    Fixture f;
    f.screen.reset();
    f.showFinishedMeeting(true);
    EXPECT_TRUE(f.notices.empty());
    EXPECT_FALSE(f.controller.isShown());
    // No countdown may be left running for a notice that never appeared.
    EXPECT_EQ(f.main.pendingCount(), 0);
    f.controller.close();
    f.controller.close();
}

// The clock outlives the controller and still holds its scheduled blocks, so these must run
// without touching the destroyed object. The record is declared outside the inner scope for the
// same reason.
TEST(MeetingNotificationController, DestroyedControllerLeavesPendingBlocksHarmless) {
    testsupport::VirtualClockExecutor main;
    ShownNotice notice;
    int started = 0;
    {
        MeetingNotificationController controller(
            main, [&] { return std::make_unique<ScreenNotice>(notice); },
            [] {
                return std::optional<IndicatorRect>(IndicatorRect{0, 0, 800, 600});
            });
        controller.show("Transcription complete", "", "View Notes", [&] { ++started; });
        // Starts the fade-out, and the controller is destroyed before any of its 0.2 s has passed.
        notice.action();
    }
    // Destruction closes the surface at once, with no time advanced.
    EXPECT_FALSE(notice.open);
    main.advance(20);
    EXPECT_EQ(started, 1) << "the chosen action still runs after its fade";
}

}  // namespace
