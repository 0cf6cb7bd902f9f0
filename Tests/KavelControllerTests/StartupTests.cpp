/*
 * Checks what the controller does from loading its settings to shutting down: which file it reads,
 * rewrites or sets aside, which window opens, and what the warm-up leaves as readiness. make()
 * already loads and normalises the settings, so each test writes its file first; start() then does
 * the rest. Background blocks and main-thread work run only when a test calls runAll() or
 * runUntilIdle(), which lets it look at the state between two stages. The shared log gives the
 * order of calls across the fakes. controller.reset() ends a run but leaves the files, so the next
 * make() acts as a relaunch.
 */
#include "ControllerFixture.h"

#include "KavelNativeApp/Controller/NoticeTexts.h"

#include "KavelCore/KavelNotifications.h"
#include "Platform/Core/PrivateFile.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <ctime>
#include <thread>

namespace controllertest {
namespace {

namespace fs = std::filesystem;

// Parsing throws on malformed JSON, so a test that reads the settings through here also fails if
// the controller saved a damaged file.
nlohmann::json readConfig(const fs::path& file) {
    return nlohmann::json::parse(testsupport::readFile(file));
}

// Defaults live in memory only: a start without a file must not write one. Readiness stays at not
// downloaded because a first run queues no warm-up.
TEST_F(ControllerTest, MissingSettingsRunOnDefaultsAndCreateNoFile) {
    make().start();
    EXPECT_FALSE(fs::exists(configFile()));
    EXPECT_EQ(controller->config().sttBackend, "whisper");
    EXPECT_EQ(controller->appState().transcriptionReadiness(), TranscriptionReadiness::notDownloaded());
}

// A file the start cannot read is kept beside the new one, and the user is told once, after the
// window the start opens: where the file is, where the copy is, and that the settings are new.
TEST_F(ControllerTest, AnUnreadableFileAtStartIsKeptAsideAndNamedOnceInANotice) {
    // The trailing comma is the fault. The parser meets the closing brace where it wants another
    // key, and that brace is character 55, the column the notice must name.
    const std::string broken = R"({"user_name": "Ada", "has_completed_onboarding": true,})";
    writeConfig(broken);
    make().start();
    main->runUntilIdle();
    ASSERT_EQ(interface->notices.size(), 1u);
    const std::string& notice = interface->notices[0];
    EXPECT_TRUE(notice.starts_with(std::string(NoticeTexts::unreadableSettingsTitle) + ": ")) << notice;
    std::vector<fs::path> copies;
    // The copy's name carries a date and perhaps a number, so it is found by its prefix. Exactly
    // one match also shows that a single start makes a single copy.
    for (const auto& entry : fs::directory_iterator(configFile().parent_path()))
        if (entry.path().filename().string().starts_with("config.json.unreadable-")) copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(notice, std::string(NoticeTexts::unreadableSettingsTitle) + ": " +
                          NoticeTexts::unreadableSettingsAtStart(configFile().string(), copies[0].string(),
                                                                 "not valid JSON at line 1, column 55"));
    EXPECT_GT(log.index("interface.notice"), log.index("interface.showOnboarding")) << "on top of the window";
    EXPECT_EQ(controller->config().userName, "");
    // The first change after the start saves a fresh config.json. The copy must still hold the
    // broken text byte for byte, and the save must not raise a second notice.
    controller->updateConfig([](AppConfig& config) { config.darkMode = true; });
    EXPECT_EQ(testsupport::readFile(copies[0]), broken);
    EXPECT_EQ(readConfig(configFile())["dark_mode"], true);
    EXPECT_EQ(interface->notices.size(), 1u);
    controller.reset();
    make().start();
    EXPECT_EQ(interface->notices.size(), 1u) << "the next start reads the new file";
}

/// Takes every name the store gives a copy of config.json today and tomorrow (a test that runs
/// over midnight), so that no unreadable file can be moved aside.
void takeEveryCopyName(const fs::path& file) {
    // For each day this takes the plain name and then the suffixes -2 to -999, which makes 999
    // files a day.
    for (const std::time_t day : {std::time(nullptr), std::time(nullptr) + 24 * 3600}) {
        std::tm local{};
        char date[16] = {};
        // A failed ASSERT returns from this helper only; the calling test would carry on.
        ASSERT_TRUE(::localtime_r(&day, &local) && std::strftime(date, sizeof date, "%Y-%m-%d", &local));
        for (int attempt = 1; attempt < 1000; ++attempt)
            testsupport::writeFile(
                file.string() + ".unreadable-" + date + (attempt > 1 ? "-" + std::to_string(attempt) : ""), "");
    }
}

// An unreadable file that cannot be moved aside is named once, at start or later, in words of its
// own: it stays as it is, and no change is saved over it; the settings in use are kept.
TEST_F(ControllerTest, AnUnreadableFileThatCannotBeMovedAsideIsNamedOnceAndNoSaveReplacesIt) {
    takeEveryCopyName(configFile());
    writeConfig(R"({"user_name": "Ada", "has_completed_onboarding": true, "open_dashboard_on_launch": false})");
    // The file is still good here, so Ada is loaded. It breaks only afterwards, which makes the
    // notice the "later" one and leaves the loaded settings in use.
    make().start();
    const std::string broken = R"({"user_name": "Ada",)";
    writeConfig(broken);
    const std::string reason = "not valid JSON at line 1, column 20";
    // Two saves in a row: the first raises the notice and the second must stay silent. Both
    // changes hold in memory although neither reaches the file.
    for (const bool dark : {true, false}) {
        controller->updateConfig([&](AppConfig& config) { config.darkMode = dark; });
        ASSERT_EQ(interface->notices.size(), 1u);
        EXPECT_EQ(interface->notices[0],
                  std::string(NoticeTexts::unreadableSettingsTitle) + ": " +
                      NoticeTexts::unmovableSettingsLater(configFile().string(), reason, std::strerror(EEXIST)));
        EXPECT_EQ(testsupport::readFile(configFile()), broken);
        EXPECT_EQ(controller->config().userName, "Ada");
        EXPECT_EQ(controller->config().darkMode, dark);
    }

    // Now the same broken file meets a relaunch. Nothing was loaded before it, so the user name
    // falls back to empty and the notice uses the "at start" words. The later change adds no
    // second notice.
    controller.reset();
    interface->notices.clear();
    make().start();
    main->runUntilIdle();
    controller->updateConfig([](AppConfig& config) { config.darkMode = true; });
    ASSERT_EQ(interface->notices.size(), 1u);
    EXPECT_EQ(interface->notices[0],
              std::string(NoticeTexts::unreadableSettingsTitle) + ": " +
                  NoticeTexts::unmovableSettingsAtStart(configFile().string(), reason, std::strerror(EEXIST)));
    EXPECT_EQ(testsupport::readFile(configFile()), broken);
    EXPECT_EQ(controller->config().userName, "");
}

TEST_F(ControllerTest, NormalisationWritesBackOnlyTheFieldsThatCount) {
    struct Case {
        const char* json;
        bool rewritten;
    };
    // Every case must end with the same model and hotkey in memory; they differ in whether the
    // file changes. An older model, another backend, the Left Cmd hotkey or the multilingual flag
    // causes a rewrite. The last case is overridden in memory alone: auto_paste is false on disk
    // but reads as true.
    const Case cases[] = {
        {R"({"stt_backend": "whisper", "stt_model": "ggml-base"})", true},
        {R"({"stt_backend": "brenvoaudio", "stt_model": "BrenvoInference/parakeet-tdt-0.6b-v2-coreml"})", true},
        {R"({"stt_backend": "whisper", "stt_model": "ggml-small.en-q5_1"})", true},
        {R"({"stt_backend": "whisper", "stt_model": "ggml-small.en"})", false},
        {R"({"dictation_hotkey": {"keyCode": 55, "label": "Left Cmd"}})", true},
        {R"({"multilingual_transcription": true})", true},
        {R"({"launch_at_login": true, "auto_paste": false})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        writeConfig(c.json);
        // Taken before make(), because loading alone may rewrite the file; start() is not needed
        // here.
        const auto before = testsupport::readFile(configFile());
        make();
        const auto after = readConfig(configFile());
        EXPECT_EQ(testsupport::readFile(configFile()) != before, c.rewritten);
        EXPECT_EQ(controller->config().sttModel, "ggml-small.en");
        EXPECT_EQ(controller->config().dictationHotkey, (HotkeyConfig{63, "Fn"}));
        EXPECT_FALSE(controller->config().launchAtLogin);
        EXPECT_TRUE(controller->config().autoPaste);
        if (c.rewritten) {
            EXPECT_EQ(after["stt_backend"], "whisper");
        } else {
            EXPECT_EQ(after.value("launch_at_login", true), true);  // kept on disk until the next settings change
        }
        controller.reset();
    }
}

TEST_F(ControllerTest, StartMigratesCleansAudioStartsTheHotkeyAndWarmsUp) {
    writeConfig(R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false,
                    "dictation_hotkey": {"keyCode": 58, "label": "Left Option"}})");
    // These are the folders the controller itself uses. Only the dictation one is swept at start,
    // so the file in the meeting folder must survive.
    const fs::path dictation = platform::privateTemporarySubdirectory("kavel-dictation-audio");
    const fs::path meeting = platform::privateTemporarySubdirectory("kavel-meeting-mic");
    testsupport::writeFile(dictation / "a.wav", "x");
    testsupport::writeFile(dictation / "b.wav", "x");
    testsupport::writeFile(meeting / "keep.wav", "x");
    const fs::path outside = directory / "outside.wav";
    testsupport::writeFile(outside, "x");
    fs::create_symlink(outside, dictation / "link.wav");

    testing::internal::CaptureStderr();
    make().start();
    const std::string output = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(fs::exists(directory / "kavel.db"));
    // Two recordings and the link make three; the link counts as one entry.
    EXPECT_NE(output.find("[kavel-native] cleaned up 3 leftover internal dictation temp files\n"), std::string::npos);
    EXPECT_EQ(output.find("leftover temp audio files"), std::string::npos);
    // is_empty() throws on a missing path, so this also requires that the folder itself remains.
    EXPECT_TRUE(fs::is_empty(dictation));
    EXPECT_TRUE(fs::exists(outside));  // a link in the folder is removed, never followed
    EXPECT_TRUE(fs::exists(meeting / "keep.wav"));
    EXPECT_TRUE(log.has("hotkey.start 58"));
    EXPECT_EQ(indicator->hotkeyLabel, "Left Option");
    EXPECT_TRUE(hotkey->doubleTap);
    EXPECT_EQ(controller->appState().transcriptionReadiness(),
              TranscriptionReadiness::downloading(0.0, "Downloading Kavel..."));
    // The load runs in the background and its result reaches readiness through the main thread,
    // hence this order.
    background->runAll();
    main->runUntilIdle();
    EXPECT_TRUE(log.has("runtime.preload whisper"));
    EXPECT_EQ(controller->appState().transcriptionReadiness(), TranscriptionReadiness::ready());
    EXPECT_FALSE(log.has("interface.showHistory"));
    EXPECT_FALSE(log.has("interface.showOnboarding"));
}

TEST_F(ControllerTest, FirstRunOpensOnlyOnboarding) {
    // The dashboard flag is set on purpose: with onboarding not completed, it must have no effect.
    writeConfig(R"({"open_dashboard_on_launch": true})");
    make().start();
    main->runUntilIdle();
    EXPECT_TRUE(log.has("interface.showOnboarding"));
    EXPECT_FALSE(log.has("interface.showHistory"));
    EXPECT_TRUE(background->blocks.empty());  // no warm-up
}

TEST_F(ControllerTest, OnboardedRunWithDashboardOpensItAfterTheCurrentEvent) {
    writeConfig(R"({"has_completed_onboarding": true, "open_dashboard_on_launch": true})");
    make().start();
    // The window is queued on the main thread, so nothing may show until that queue runs.
    EXPECT_FALSE(log.has("interface.showHistory"));
    main->runUntilIdle();
    EXPECT_TRUE(log.has("interface.showHistory"));
}

TEST_F(ControllerTest, ShutdownDuringWarmUpStopsEverythingAndDropsTheLateResult) {
    writeConfig(R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false})");
    make().start();
    // The warm-up is still queued at this point, so its load runs only after the shutdown.
    controller->shutdown();
    main->runUntilIdle();
    EXPECT_LT(log.index("hotkey.stop"), log.index("recorder.cancel"));
    EXPECT_LT(log.index("recorder.cancel"), log.index("indicator.close"));
    EXPECT_TRUE(log.has("runtime.shutdown"));
    background->runAll();  // the cancelled warm-up's load finishes after all
    main->runUntilIdle();
    EXPECT_NE(controller->appState().transcriptionReadiness(), TranscriptionReadiness::ready());
}

TEST_F(ControllerTest, DataChangedSignalFromTheCommandLineResyncs) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (scripts/with-services)";
    make().start();
    EXPECT_TRUE(controller->appState().dictationRows().empty());
    // Writing straight to the store bypasses the controller, so the row can appear only through
    // the signal.
    store->insertDictation("written by the tool", 1.0, "", std::chrono::system_clock::now(),
                           std::chrono::system_clock::now());
    kavel::KavelNotifications::postDataDidChange();
    // Waits 3000 times 10 ms, about 30 seconds at most, and stops as soon as the row arrives.
    for (int i = 0; i < 3000 && controller->appState().dictationRows().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the signal crosses the bus
        main->runUntilIdle();
    }
    ASSERT_EQ(controller->appState().dictationRows().size(), 1u);
}

}  // namespace
}  // namespace controllertest
