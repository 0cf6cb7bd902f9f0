/*
 * Drives the controller's permission handling through fakes. A test sets the readiness that the
 * fake permissions report, calls the controller or fires a callback, then moves the main queue's
 * clock by hand. The results are read from the check counter, the event log and the published app
 * state. Since time passes through main->advance, the exact number of polls can be counted without
 * real waiting.
 */
#include "ControllerFixture.h"

namespace controllertest {
namespace {

TEST_F(ControllerTest, PollingEndsOnceEverythingIsGrantedOrAfterTwelveChecks) {
    make();
    const int base = permissions->checks;
    controller->schedulePermissionRefreshPolling();
    main->advance(0.5);
    EXPECT_EQ(permissions->checks, base + 1);
    main->advance(10);
    EXPECT_EQ(permissions->checks, base + 1);  // all granted: one check

    // One permission that stays ungranted keeps the polling alive until its limit of checks.
    permissions->readiness.inputMonitoring = PermissionState::settingsRequired;
    const int start = permissions->checks;
    controller->schedulePermissionRefreshPolling();
    main->advance(1.0);
    controller->schedulePermissionRefreshPolling();  // replaces the first run
    main->advance(30);
    // Two checks fall in the first second, then the second run makes its full twelve. Had the
    // first run gone on beside it, its ten remaining checks would have brought the sum to 24.
    EXPECT_EQ(permissions->checks, start + 2 + 12);
    EXPECT_EQ(main->pendingCount(), 0);
}

TEST_F(ControllerTest, MicrophoneRequestPromptsFirstThenOpensSettings) {
    make();
    permissions->readiness.microphone = PermissionState::requestable;
    controller->requestMicrophonePermission();
    EXPECT_TRUE(log.has("permissions.requestMicrophone"));
    EXPECT_FALSE(log.has("permissions.open Privacy_Microphone"));
    EXPECT_EQ(main->pendingCount(), 0);  // polling waits for the answer
    permissions->readiness.microphone = PermissionState::granted;
    // The answer starts the polling, so the granted state is published at the first check, half a
    // second later.
    permissions->microphoneAnswer();
    main->advance(0.5);
    EXPECT_EQ(controller->appState().permissionReadiness().microphone, PermissionState::granted);

    controller->requestMicrophonePermission();  // already granted: the pane opens
    EXPECT_TRUE(log.has("permissions.open Privacy_Microphone"));
    controller->requestAccessibilityPermission();
    EXPECT_TRUE(log.has("permissions.requestAccessibility"));
    EXPECT_TRUE(log.has("permissions.open Privacy_Accessibility"));
}

TEST_F(ControllerTest, ComingBackToTheFrontRereadsThePermissionsAndOtherApplicationsBecomeThePasteTarget) {
    makeReady();
    EXPECT_TRUE(log.has("activations.start"));
    permissions->readiness.accessibility = PermissionState::settingsRequired;
    // The counter is compared with its value here, because setting up may already have rebuilt the
    // menu.
    const int rebuilds = interface->menuRebuilds;
    activations->onDidBecomeActive();
    EXPECT_EQ(controller->appState().permissionReadiness().accessibility, PermissionState::settingsRequired);
    EXPECT_EQ(interface->menuRebuilds, rebuilds + 1);

    // A dictation started while our own window is in front goes to the application that was
    // activated before it.
    const DesktopTarget editor{77, 7777, std::string("gedit")};
    activations->onApplicationActivated(editor);
    // The delivery fake now reports our own process in front, so the editor can come from the
    // remembered activation alone.
    delivery->front = DesktopTarget{5, 55, std::string("kavel")};
    dictate(1.0, 32000);
    ASSERT_EQ(delivery->targets.size(), 1u);
    EXPECT_EQ(delivery->targets[0], editor);

    controller->shutdown();
    EXPECT_TRUE(log.has("activations.stop"));
}

}  // namespace
}  // namespace controllertest
