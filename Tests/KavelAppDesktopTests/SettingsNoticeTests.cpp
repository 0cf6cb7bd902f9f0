// The notice a user gets when config.json could not be read, on the test X server: the controller
// with the real status item and windows, the box on screen with its whole text, and its OK button
// clicked through XTest.
#include "KavelControllerTests/ControllerFixture.h"
#include "KavelNativeApp/Controller/NoticeTexts.h"
#include "KavelNativeApp/Desktop/DesktopViews.h"
#include "TestSupport/Desktop/X11TestApplication.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QWindow>

namespace {

using namespace kavel::app;
using testsupport::processEventsUntil;
using testsupport::runServingEvents;
namespace fs = std::filesystem;

// Drives the real controller and desktop views through the settings notice, from a config file on
// disk or a direct call to the text in the box and the click that dismisses it. Each test builds
// the controller, attaches the views, starts it, then waits through pumpUntil, which runs the
// fixture's queued work between Qt events. Nothing progresses between those waits unless the test
// pumps, so each on-screen check follows one.
class SettingsNotice : public controllertest::ControllerTest {
protected:
    static void SetUpTestSuite() { testsupport::startX11TestApplication(); }

    // A failed assertion here skips the test body, but TearDown still runs. The views must be in
    // place before make() builds the controller.
    void SetUp() override {
        ASSERT_TRUE(platform::environmentHas("KAVEL_X11_UP")) << "needs an X server: run under scripts/with-services";
        realInterface = views;
    }
    // The controller is still null when SetUp failed. Deferred deletes are sent explicitly because
    // processEvents() alone does not run them outside an event loop.
    void TearDown() override {
        if (controller) controller->shutdown();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Background jobs run before the main queue, so what they post there is handled in the same
    // pass, before done() is asked.
    bool pumpUntil(const std::function<bool()>& done) {
        return processEventsUntil(
            [&] {
                background->runAll();
                main->runUntilIdle();
                return done();
            },
            20);
    }

    static void xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"/usr/bin/timeout", "10", "/usr/bin/xdotool"});
        runServingEvents(arguments);
    }

    // Visible only means that Qt was told to show the box; exposed means that the window system
    // has it on screen, so a click can land. The window handle is null until the native window
    // exists.
    bool noticeOnScreen() const {
        QMessageBox* box = views->noticeBox();
        return box && box->isVisible() && box->windowHandle() && box->windowHandle()->isExposed();
    }

    std::shared_ptr<kavel::views::DesktopViews> views =
        std::make_shared<kavel::views::DesktopViews>(store, std::nullopt);
};

}  // namespace

TEST_F(SettingsNotice, AFileThatCannotBeReadIsNamedOnScreenWithItsCopyUntilTheUserClicksOK) {
    // The comma after true makes this invalid JSON: the parser stops at the closing brace, the
    // 55th character, hence column 55 in the expected text below.
    const std::string broken = R"({"user_name": "Ada", "has_completed_onboarding": true,})";
    writeConfig(broken);
    make();
    views->attach(*controller);
    controller->start();
    ASSERT_TRUE(pumpUntil([&] { return noticeOnScreen(); })) << "no notice on screen";

    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(configFile().parent_path()))
        if (entry.path().filename().string().starts_with("config.json.unreadable-")) copies.push_back(entry.path());
    // Fatal, because copies[0] is read from here on.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(testsupport::readFile(copies[0]), broken);
    QMessageBox& box = *views->noticeBox();
    EXPECT_EQ(box.windowTitle().toStdString(), NoticeTexts::unreadableSettingsTitle);
    const std::string text = box.text().toStdString();
    EXPECT_EQ(text, NoticeTexts::unreadableSettingsAtStart(configFile().string(), copies[0].string(),
                                                           "not valid JSON at line 1, column 55"));
    // The comparison above takes its expected text from NoticeTexts itself, so these literal
    // fragments catch a wrong wording there.
    EXPECT_NE(text.find(configFile().string() + " could not be read"), std::string::npos) << text;
    EXPECT_NE(text.find("started afresh with default settings"), std::string::npos) << text;
    EXPECT_NE(text.find(" as " + copies[0].string() + "."), std::string::npos) << text;
    // Above the first-run window that the fresh settings open.
    ASSERT_TRUE(views->onboardingWindow());
    EXPECT_TRUE(views->onboardingWindow()->isVisible());

    QAbstractButton* ok = box.button(QMessageBox::Ok);
    ASSERT_TRUE(ok);
    // A click may come to nothing, so it is repeated every 2 seconds, with the button's position
    // read afresh each time.
    ASSERT_TRUE(pumpUntil([&] {
        if (!box.isVisible()) return true;
        const QPoint at = ok->mapToGlobal(ok->rect().center());
        xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
        return processEventsUntil([&] { return !box.isVisible(); }, 2);
    })) << "OK did not close the notice";

    // The fresh settings are saved on top of nothing: the copy stays, and nothing is shown again.
    controller->persistOnboardingUserNameDraft("Bo");
    EXPECT_EQ(testsupport::readFile(copies[0]), broken);
    pumpUntil([] { return true; });
    EXPECT_FALSE(box.isVisible());
}

TEST_F(SettingsNotice, ANoticeThatComesWhileAnotherIsOnScreenShowsOnceThatOneIsClickedAway) {
    make();
    views->attach(*controller);
    controller->start();
    views->showNotice("First notice", "The first notice names a file.");
    views->showNotice("Second notice", "The second notice names another.");
    ASSERT_TRUE(pumpUntil([&] { return noticeOnScreen(); })) << "no notice on screen";
    QMessageBox& box = *views->noticeBox();
    EXPECT_EQ(box.windowTitle().toStdString(), "First notice");

    QAbstractButton* ok = box.button(QMessageBox::Ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(pumpUntil([&] {
        // The title is checked before each click, so a retry cannot dismiss the second notice.
        // Visibility would not do as the sign, since the same box shows both.
        if (box.windowTitle().toStdString() != "First notice") return true;
        const QPoint at = ok->mapToGlobal(ok->rect().center());
        xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
        return processEventsUntil([&] { return box.windowTitle().toStdString() != "First notice"; }, 2);
    })) << "OK did not take the first notice away";
    ASSERT_TRUE(pumpUntil([&] { return noticeOnScreen(); })) << "the second notice did not show";
    EXPECT_EQ(box.windowTitle().toStdString(), "Second notice");
    EXPECT_EQ(box.text().toStdString(), "The second notice names another.");
}
