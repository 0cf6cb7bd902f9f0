/*
 * Checks the rules and texts behind onboarding, settings, the sidebar, shortcut recording and the
 * dictionary form, without a window or an AppState. Inputs go in as plain values, and many results
 * are compared as whole structs, so a change to one field shows up. ShortcutRecorder keeps state
 * between calls: start() has to come before a key counts, and an accepted key ends the recording.
 */
#include "KavelNativeApp/Views/DictionaryPresenter.h"
#include "KavelNativeApp/Views/OnboardingPresenter.h"
#include "KavelNativeApp/Views/SettingsPresenter.h"
#include "KavelNativeApp/Views/ShortcutRecorder.h"

#include <gtest/gtest.h>

using namespace kavel::views;
using kavel::app::KavelTheme;
using kavel::app::PermissionReadiness;
using kavel::app::PermissionState;
using kavel::app::TranscriptionReadiness;
// Short names for the braces below, which list microphone, Input Monitoring and Accessibility in
// that order. All three have the same type, so swapped values would still compile.
constexpr auto granted = PermissionState::granted;
constexpr auto requestable = PermissionState::requestable;
constexpr auto settingsRequired = PermissionState::settingsRequired;

// One input struct is changed step by step, so each check depends on the lines above it.
TEST(OnboardingPresenter, PrimaryButtonGatesEachStep) {
    PrimaryButtonInputs in;
    EXPECT_EQ(OnboardingPresenter::primaryButton(0, in), (PrimaryButton{"Continue", false}));
    // A line break counts as blank just like a space, so this name does not unlock the button.
    in.userName = " \n";
    EXPECT_FALSE(OnboardingPresenter::primaryButton(0, in)->enabled);
    in.userName = "A";
    EXPECT_TRUE(OnboardingPresenter::primaryButton(0, in)->enabled);
    EXPECT_EQ(OnboardingPresenter::primaryButton(1, in), (PrimaryButton{"Set Up Kavel", true}));
    // While the setup runs the button is off, so a second press cannot start another run.
    in.isDownloadingModel = true;
    EXPECT_EQ(OnboardingPresenter::primaryButton(1, in), (PrimaryButton{"Preparing Kavel...", false}));
    in.isDownloadingModel = false;
    in.isModelReady = true;
    EXPECT_EQ(OnboardingPresenter::primaryButton(1, in), (PrimaryButton{"Continue", true}));
    // The third value is Accessibility; one missing permission is enough to keep the button off.
    in.permissions = {granted, granted, settingsRequired};
    EXPECT_EQ(OnboardingPresenter::primaryButton(2, in), (PrimaryButton{"Continue", false}));
    in.permissions.accessibility = granted;
    EXPECT_TRUE(OnboardingPresenter::primaryButton(2, in)->enabled);
    EXPECT_EQ(OnboardingPresenter::primaryButton(3, in), (PrimaryButton{"Finish", true}));
    // Past the last step there is no button at all, so callers must test the optional before they
    // read it.
    EXPECT_EQ(OnboardingPresenter::primaryButton(4, in), std::nullopt);
    EXPECT_FALSE(OnboardingPresenter::showsBackButton(0));
    EXPECT_TRUE(OnboardingPresenter::showsBackButton(3));
}

// The permission state picks the button: "Grant Access" when it can be requested, "Open System
// Settings" when it cannot, and an empty title once granted. Both missing states read "Needs
// action" unless the microphone has something more exact to say.
TEST(OnboardingPresenter, PermissionCardsAndFooter) {
    auto mic = OnboardingPresenter::permissionCard(PermissionKind::microphone, requestable);
    EXPECT_EQ(mic, (PermissionCard{"mic.fill", "Microphone", "Lets Kavel hear your voice when you speak.", false,
                                   "Needs action", "Grant Access"}));
    // No sound server: the card says what is missing.
    EXPECT_EQ(OnboardingPresenter::permissionCard(PermissionKind::microphone, settingsRequired),
              (PermissionCard{"mic.fill", "Microphone",
                              "No sound server found: start PulseAudio or PipeWire's PulseAudio service", false,
                              "Needs action", "Open System Settings"}));
    // Its button found no sound settings program: the status says so.
    EXPECT_EQ(OnboardingPresenter::permissionCard(PermissionKind::microphone, settingsRequired, true).statusText,
              "No sound settings program found");
    // The same flag changes nothing for Accessibility; the special status belongs to the
    // microphone.
    EXPECT_EQ(OnboardingPresenter::permissionCard(PermissionKind::accessibility, settingsRequired, true).statusText,
              "Needs action");
    auto input = OnboardingPresenter::permissionCard(PermissionKind::inputMonitoring, settingsRequired);
    EXPECT_EQ(input.buttonTitle, "Open System Settings");
    EXPECT_EQ(input.icon, "keyboard.fill");
    auto access = OnboardingPresenter::permissionCard(PermissionKind::accessibility, granted);
    EXPECT_EQ(access.statusText, "Granted");
    EXPECT_EQ(access.buttonTitle, "");
    EXPECT_EQ(OnboardingPresenter::permissionsFooter({granted, granted, granted}),
              "All required permissions are ready. You can continue.");
    // The footer does not say which permission is missing: a single gap gives the sentence that
    // lists all three.
    EXPECT_EQ(OnboardingPresenter::permissionsFooter({granted, settingsRequired, granted}),
              "Continue unlocks as soon as Microphone, Input Monitoring, and Accessibility are all granted.");
    // The ViewModel's onboarding test expects this backend name in its completion call, so a
    // change here has to be made there as well.
    EXPECT_EQ(OnboardingPresenter::offeredBackend().backend, "whisper");
    EXPECT_EQ(OnboardingPresenter::offeredBackend().model, "ggml-small.en");
}

TEST(SettingsPresenter, PermissionControlAndHealthRow) {
    EXPECT_EQ(SettingsPresenter::permissionControl(granted), (PermissionControl{KavelTheme::success(), "Granted", {}}));
    EXPECT_EQ(SettingsPresenter::permissionControl(requestable).buttonTitle, "Grant Access");
    EXPECT_EQ(SettingsPresenter::permissionControl(settingsRequired),
              (PermissionControl{KavelTheme::recording(), "Needs action", "Open System Settings"}));
    // The microphone names the missing sound server, with the first-run card's words under the row.
    const std::string noServer = "No sound server found: start PulseAudio or PipeWire's PulseAudio service";
    // The home notice expects this same sentence, so new wording has to be carried to its test
    // too.
    EXPECT_EQ(SettingsPresenter::microphoneControl(settingsRequired, false),
              (PermissionControl{KavelTheme::recording(), "No sound server", "Open System Settings", noServer}));
    EXPECT_EQ(SettingsPresenter::microphoneControl(settingsRequired, true),
              (PermissionControl{KavelTheme::recording(), "No sound settings program found", "Open System Settings",
                                 noServer}));
    // Outside the settings-required case the microphone gets the common control; once granted,
    // even a set flag makes no difference.
    EXPECT_EQ(SettingsPresenter::microphoneControl(granted, true), SettingsPresenter::permissionControl(granted));
    EXPECT_EQ(SettingsPresenter::microphoneControl(requestable, false),
              SettingsPresenter::permissionControl(requestable));
    using R = TranscriptionReadiness;
    // The flag is true for not downloaded and failed, and false for the other three. A failure
    // shows its own message as the title, and 0.42 becomes "42%".
    struct Row {
        R readiness;
        HealthRow row;
    } table[] = {
        {R::ready(), {KavelTheme::success(), "Ready", false}},
        {R::warmingUp(), {KavelTheme::transcribing(), "Warming up", false}},
        {R::notDownloaded(), {KavelTheme::transcribing(), "Not downloaded", true}},
        {R::failed("Model missing"), {KavelTheme::recording(), "Model missing", true}},
        {R::downloading(0.42, ""), {KavelTheme::transcribing(), "Downloading 42%", false}},
    };
    for (const auto& r : table) EXPECT_EQ(SettingsPresenter::healthRow(r.readiness), r.row) << r.row.title;
}

// The caption cuts the fraction, so 100.9 reads 100. The slider moves a value to a stop and keeps
// it in range: 100 goes to 105, 3 rises to 15 and 500 drops to 180.
TEST(SettingsPresenter, HoldSliderCaptionAndSteps) {
    EXPECT_EQ(SettingsPresenter::holdCaption(90), "90 seconds");
    EXPECT_EQ(SettingsPresenter::holdCaption(100.9), "100 seconds");
    EXPECT_EQ(SettingsPresenter::holdSliderStep(100), 105);
    EXPECT_EQ(SettingsPresenter::holdSliderStep(3), 15);
    EXPECT_EQ(SettingsPresenter::holdSliderStep(500), 180);
}

// The sidebar line ignores the messages "x" and "m" that come with a failure or a download, unlike
// the home page, which shows them.
TEST(SidebarPresenter, StatusLineSubtitleAndVersion) {
    using R = TranscriptionReadiness;
    EXPECT_EQ(SidebarPresenter::statusLine(R::ready(), "Fn"), "Hold Fn to transcribe");
    EXPECT_EQ(SidebarPresenter::statusLine(R::failed("x"), "Fn"), "Kavel needs attention");
    EXPECT_EQ(SidebarPresenter::statusLine(R::downloading(0.5, "m"), "Fn"), "Downloading Kavel");
    EXPECT_EQ(SidebarPresenter::statusLine(R::notDownloaded(), "Fn"), "Finish setup to start dictation");
    EXPECT_EQ(SidebarPresenter::statusLine(R::warmingUp(), "Fn"), "Loading Kavel");
    EXPECT_EQ(SidebarPresenter::subtitle(""), std::nullopt);
    // Only an empty name removes the subtitle; blanks are kept untrimmed, as in the greeting.
    EXPECT_EQ(SidebarPresenter::subtitle("  "), "Private transcription for   ");
    // Without a version the presenter falls back to a fixed number, so this line has to change
    // together with it.
    EXPECT_EQ(SidebarPresenter::version(std::nullopt), "v0.1.4");
    EXPECT_EQ(SidebarPresenter::version("2.3.0"), "v2.3.0");
}

TEST(ShortcutRecorder, AcceptsExactlyTheLabelledModifierCodesTheSettingsKeep) {
    // Each code gets a fresh recorder, because an accepted key ends the recording and would make
    // the next code look refused.
    for (uint16_t code = 0; code < 128; ++code) {
        ShortcutRecorder recorder;
        recorder.start();
        auto key = recorder.modifierChanged(code);
        // Left Super (55) would be stored as the default key: refused, and said why.
        bool taken = code >= 54 && code <= 63 && code != 57 && code != 55;
        // That leaves eight accepted codes: 54, 56 and 58 to 63. A refused key keeps the recorder
        // listening, and 55 is the only one that also leaves a notice; 57 is turned down silently.
        EXPECT_EQ(key.has_value(), taken) << code;
        EXPECT_EQ(recorder.isRecording(), !taken) << code;
        EXPECT_EQ(recorder.notice(),
                  code == 55 ? "Left Super can’t be the dictation key. Press another modifier key." : "")
            << code;
    }
    ShortcutRecorder recorder;
    EXPECT_EQ(recorder.modifierChanged(61), std::nullopt);  // not recording
    recorder.start();
    EXPECT_EQ(recorder.modifierChanged(61), (kavel::app::HotkeyConfig{61, "Right Option"}));
    EXPECT_EQ(OnboardingPresenter::recordButtonTitle(true), "Press a modifier key...");
}

TEST(DictionaryPresenter, FormRulesAndRemovalById) {
    EXPECT_FALSE(DictionaryPresenter::addAllowed(" \t\n"));
    EXPECT_TRUE(DictionaryPresenter::addAllowed(" a "));
    EXPECT_EQ(DictionaryPresenter::wordFromForm("   ", "x"), std::nullopt);
    auto word = DictionaryPresenter::wordFromForm("  Kavel\n", " \u00a0 ");
    ASSERT_TRUE(word);
    EXPECT_EQ(word->word, "Kavel");
    EXPECT_EQ(word->replacement, std::nullopt);
    EXPECT_FALSE(DictionaryPresenter::showsReplacement(*word));
    auto replaced = DictionaryPresenter::wordFromForm("cavel", " Kavel ");
    EXPECT_EQ(replaced->replacement, "Kavel");
    EXPECT_TRUE(DictionaryPresenter::showsReplacement(*replaced));
    // Built by hand, a word can hold an empty replacement where the form would give nullopt; both
    // must stay hidden.
    kavel::app::CustomWord empty{"ID", "w", std::string()};
    EXPECT_FALSE(DictionaryPresenter::showsReplacement(empty));

    std::vector<kavel::app::CustomWord> words;
    EXPECT_FALSE(DictionaryPresenter::showsRows(words, false));
    // An empty list still shows its rows when the second argument is true.
    EXPECT_TRUE(DictionaryPresenter::showsRows(words, true));
    // Two words with the same text must still get different ids. Removing the first by id has to
    // leave the second, which a removal by text could not ensure.
    auto first = *DictionaryPresenter::wordFromForm("same", "");
    auto second = *DictionaryPresenter::wordFromForm("same", "");
    DictionaryPresenter::append(words, first);
    DictionaryPresenter::append(words, second);
    DictionaryPresenter::remove(words, first.id);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].id, second.id);
}
