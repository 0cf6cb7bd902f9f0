// A new user's permission step on the test X server: the real controller, onboarding window and
// permission checks, with no sound server at the address the program uses until the test starts
// one. The window is clicked through XTest (xdotool), as a user clicks it.
#include "ControllerFixture.h"
#include "KavelNativeApp/Desktop/DesktopPorts.h"
#include "KavelNativeApp/Desktop/DesktopViews.h"
#include "KavelNativeApp/Views/OnboardingPresenter.h"
#include "KavelNativeApp/Views/Qt/ViewModel.h"
#include "Platform/Core/Environment.h"
#include "Platform/Desktop/X11DesktopSession.h"
#include "Platform/Desktop/X11KeyEventSource.h"
#include "TestSupport/Desktop/X11TestApplication.h"
#include "TestSupport/Subprocess.h"

#include <QApplication>
#include <QQmlContext>
#include <QQuickItem>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace controllertest;
using kavel::views::OnboardingPresenter;

QQuickItem* visibleItem(QQuickItem* from, const std::function<bool(QQuickItem*)>& matches) {
    if (!from->isVisible()) return nullptr;
    if (matches(from)) return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* found = visibleItem(child, matches)) return found;
    return nullptr;
}

class FirstRunPermissions : public ControllerTest {
protected:
    static void SetUpTestSuite() { testsupport::startX11TestApplication(); }

    void SetUp() override {
        if (!platform::environmentHas("KAVEL_X11_UP") || !fs::exists("/usr/bin/xdotool") ||
            !fs::exists("/usr/bin/pulseaudio"))
            GTEST_SKIP() << "needs the test X server, xdotool and pulseaudio (scripts/with-services)";
        fs::create_directories(pulse / "run");
        fs::create_directories(pulse / "home");
        ::chmod(pulse.c_str(), 0700);
        ::chmod((pulse / "run").c_str(), 0700);
        fs::create_directories(programs);
        // The program looks for the sound server and the desktop's settings programs here only.
        environment.set("PULSE_SERVER", "unix:" + (pulse / "run/native").string()).set("PATH", programs.string());
    }

    void TearDown() override {
        if (views) views->closeOnboardingWindow();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        controller.reset();
        if (!serverStarted) return;
        testsupport::ProcessOptions options;
        options.environment = {{"PULSE_RUNTIME_PATH", (pulse / "run").string()}, {"PULSE_SERVER", std::nullopt}};
        testsupport::runProcess("/usr/bin/pulseaudio", {"--kill"}, options);
    }

    // Qt's events and both of the controller's queues, until `done` holds (at most 20 s).
    bool runUntil(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            background->runAll();
            main->runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    QQuickView& onboarding() { return *views->onboardingWindow(); }
    kavel::views::ViewModel& model() {
        return *qobject_cast<kavel::views::ViewModel*>(
            onboarding().rootContext()->contextProperty("kavel").value<QObject*>());
    }
    QQuickItem* named(const QString& name) {
        return visibleItem(onboarding().rootObject(), [&](QQuickItem* item) { return item->objectName() == name; });
    }
    QQuickItem* showing(const QString& text) {
        return visibleItem(onboarding().rootObject(),
                           [&](QQuickItem* item) { return item->property("text").toString() == text; });
    }

    // A left click at the item's middle through XTest; the X events are read once Qt runs again.
    void click(QQuickItem* item) {
        ASSERT_TRUE(item);
        const QPoint at = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        const auto moved = testsupport::runProcess(
            "/usr/bin/xdotool", {"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
        ASSERT_EQ(moved.status, 0) << moved.standardError;
        runFor(0.3);
    }
    // Clicks the enabled item named `name` until `done` holds: a page shows when Qt gets to draw it
    // (much later on a busy machine), and a click before that is lost.
    bool clickUntil(const QString& name, const std::function<bool()>& done) {
        return runUntil([&] {
            if (done()) return true;
            if (QQuickItem* item = named(name); item && item->isEnabled()) click(item);
            return done();
        });
    }
    void runFor(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            background->runAll();
            main->runUntilIdle();
        }
    }

    void startSoundServer() {
        testsupport::ProcessOptions options;
        // Off the session bus and the display: the suite's own server holds PulseAudio's bus name.
        options.environment = {{"HOME", (pulse / "home").string()},
                               {"PULSE_RUNTIME_PATH", (pulse / "run").string()},
                               {"PULSE_SERVER", std::nullopt},
                               {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                               {"DISPLAY", std::nullopt}};
        const auto started = testsupport::runProcess(
            "/usr/bin/pulseaudio",
            {"--daemonize=yes", "--exit-idle-time=-1", "-n", "--disallow-exit=yes",
             "--log-target=file:" + (pulse / "pulseaudio.log").string(),
             "--load=module-native-protocol-unix socket=" + (pulse / "run/native").string() + " auth-anonymous=1",
             "--load=module-null-sink sink_name=first_run"},
            options);
        ASSERT_EQ(started.status, 0) << started.standardError << readLog();
        serverStarted = true;
    }

    std::string readLog() const {
        std::error_code error;
        return fs::exists(pulse / "pulseaudio.log", error) ? testsupport::readFile(pulse / "pulseaudio.log") : "";
    }

    fs::path pulse = directory / "pulse";
    fs::path programs = directory / "programs";
    bool serverStarted = false;
    std::shared_ptr<kavel::views::DesktopViews> views;
};

}  // namespace

TEST_F(FirstRunPermissions, WithoutASoundServerTheStepSaysWhatIsMissingAndMovesOnOnceOneStarts) {
    writeConfig(R"({"user_name": "Ada", "open_dashboard_on_launch": false})");
    views = std::make_shared<kavel::views::DesktopViews>(store, std::nullopt);
    realInterface = views;
    realPermissions = std::make_shared<LinuxPermissionProvider>(std::make_shared<platform::X11DesktopSession>(),
                                                                std::make_shared<platform::X11KeyEventSource>());
    make();
    views->attach(*controller);
    controller->start();
    ASSERT_TRUE(runUntil([&] { return views->onboardingWindow() && onboarding().isExposed() && named("primary"); }));
    // The name is known: Continue, then the setup, which moves on to the permissions by itself.
    ASSERT_TRUE(clickUntil("primary", [&] { return model().onboardingStep() >= 1; }));
    ASSERT_EQ(model().onboardingStep(), 1);
    ASSERT_TRUE(clickUntil("primary", [&] { return model().onboardingStep() >= 2; }));
    ASSERT_TRUE(runUntil([&] { return model().onboardingStep() == 2 && named("card-microphone"); }));

    // No sound server: the microphone card says what is needed; Continue waits.
    QQuickItem* card = named("card-microphone");
    EXPECT_TRUE(visibleItem(card, [](QQuickItem* item) {
        return item->property("text").toString() == OnboardingPresenter::noSoundServerText;
    }));
    EXPECT_FALSE(named("primary")->isEnabled());

    // Without a sound settings program the button looks again, the text stays, and the card says
    // that nothing was found to open.
    EXPECT_TRUE(clickUntil("grant-microphone", [&] { return showing(OnboardingPresenter::noSoundSettingsText); }));
    EXPECT_EQ(controller->appState().permissionReadiness().microphone, PermissionState::settingsRequired);
    EXPECT_TRUE(showing(OnboardingPresenter::noSoundServerText));

    // With one on PATH, the button opens it.
    const fs::path opened = directory / "opened";
    testsupport::writeFile(programs / "pavucontrol", "#!/bin/sh\necho opened > '" + opened.string() + "'\n");
    fs::permissions(programs / "pavucontrol", fs::perms::owner_all);
    EXPECT_TRUE(clickUntil("grant-microphone", [&] { return fs::exists(opened); }))
        << "the sound settings did not open";

    // The server starts while the step is shown: the polling the button started finds it.
    startSoundServer();
    ASSERT_TRUE(runUntil([&] {
        main->advance(0.5);
        return controller->appState().permissionReadiness().microphone == PermissionState::granted;
    }));
    ASSERT_TRUE(
        runUntil([&] { return named("primary")->isEnabled() && !showing(OnboardingPresenter::noSoundServerText); }));
    EXPECT_TRUE(clickUntil("primary", [&] { return model().onboardingStep() >= 3; }));
    EXPECT_EQ(model().onboardingStep(), 3);
}
