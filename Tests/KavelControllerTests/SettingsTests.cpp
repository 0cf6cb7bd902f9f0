/*
 * Exercises the controller's settings, dictation history, hotkey and onboarding paths from the
 * call down to what is stored. Most changes are checked in more than one place: the controller's
 * own config, the published app state, the JSON file on disk and the event log of the fakes. The
 * main and background queues run when a test tells them to, so work posted to them has to be
 * pumped before its effect is checked. Several tests write the config file behind the controller's
 * back to see how its next save treats it.
 */
#include "ControllerFixture.h"
#include "KavelNativeApp/Controller/HotkeyMonitorControl.h"
#include "TestSupport/Hotkey/ScriptedKeySource.h"

#include "Platform/Core/DateFormat.h"

#include <nlohmann/json.hpp>

namespace controllertest {
namespace {

// Every row gets the same time, the moment of the call, so a date filter keeps or drops them
// together.
void insertDictations(kavel::DictationStore& store, int count) {
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < count; ++i) store.insertDictation("dictation " + std::to_string(i), 1.0, "", now, now);
}

TEST_F(ControllerTest, HistoryPagesFollowThePageSize) {
    // The two vectors run in parallel: entry 0 is the state after the sync, entry n the state
    // after the nth loadMore.
    struct Case {
        int rows;
        std::vector<size_t> pages;  // rows shown after the first sync and each loadMore
        std::vector<bool> more;
    };
    // A full page leaves hasMoreDictations true, since it can't tell whether another row follows.
    // With exactly 50 rows the first page is full, and it takes a second, empty read to turn the
    // flag off. With 120 rows the third read brings 20, a short page, which ends the paging at
    // once.
    const Case cases[] = {
        {50, {50, 50}, {true, false}},
        {120, {50, 100, 120}, {true, true, false}},
        {0, {0}, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        make().start();
        store->clearDictations();
        insertDictations(*store, c.rows);
        // The rows went straight into the store, past the controller, so it has to be asked to
        // read them.
        controller->syncAppState();
        for (size_t page = 0; page < c.pages.size(); ++page) {
            if (page > 0) controller->loadMoreDictations();
            EXPECT_EQ(controller->appState().dictationRows().size(), c.pages[page]);
            EXPECT_EQ(controller->appState().hasMoreDictations(), c.more[page]);
        }
        const size_t shown = controller->appState().dictationRows().size();
        controller->loadMoreDictations();  // no more pages: reads nothing
        EXPECT_EQ(controller->appState().dictationRows().size(), shown);
        controller.reset();
    }
}

// The end date names a whole day, so the controller moves it to the next day: noon on 31 December
// 2025 becomes a bound on 1 January 2026, and dictations from the evening of the 31st still count.
TEST_F(ControllerTest, DateFilterBoundsAndDelete) {
    make().start();
    insertDictations(*store, 3);
    std::tm lastDay{};
    lastDay.tm_year = 2025 - 1900;
    lastDay.tm_mon = 11;
    lastDay.tm_mday = 31;
    lastDay.tm_hour = 12;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    lastDay.tm_isdst = -1;
    const auto to = std::chrono::system_clock::from_time_t(std::mktime(&lastDay));
    controller->filterDictations(std::nullopt, to);
    ASSERT_TRUE(controller->appState().dictationToDate());
    const auto bound = platform::parseISO8601(*controller->appState().dictationToDate());
    ASSERT_TRUE(bound);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(*bound);
    std::tm local{};
    // The bound is a local date and must be read back in local time. In a zone one hour ahead of
    // UTC, midnight on 1 January is still 31 December in UTC.
    localtime_r(&seconds, &local);
    EXPECT_EQ(local.tm_year, 2026 - 1900);
    EXPECT_EQ(local.tm_mon, 0);
    EXPECT_EQ(local.tm_mday, 1);
    EXPECT_TRUE(controller->appState().dictationRows().empty());  // all rows are newer than 2026-01-01

    // Passing no bounds lifts the filter, and the three rows come back.
    controller->filterDictations(std::nullopt, std::nullopt);
    ASSERT_EQ(controller->appState().dictationRows().size(), 3u);
    controller->deleteDictation(controller->appState().dictationRows().front().id);
    EXPECT_EQ(controller->appState().dictationRows().size(), 2u);
    EXPECT_EQ(controller->appState().dictationStats().totalSessions, 2);
    controller->clearDictationHistory();
    EXPECT_TRUE(controller->appState().dictationRows().empty());
}

TEST_F(ControllerTest, SettingsChangesAreNormalisedSavedAndPublished) {
    make().start();
    // The backend and auto-paste edits are overridden by the normalisation, while dark mode passes
    // through unchanged. Turning the floating indicator off leads to a refresh, not to a close.
    controller->updateConfig([](AppConfig& config) {
        config.sttBackend = "qwen";
        config.autoPaste = false;
        config.showFloatingIndicator = false;
        config.darkMode = true;
    });
    const auto file = nlohmann::json::parse(testsupport::readFile(configFile()));
    EXPECT_EQ(file["stt_backend"], "whisper");
    EXPECT_EQ(file["stt_model"], "ggml-small.en");
    EXPECT_EQ(file["auto_paste"], true);
    EXPECT_EQ(file["dark_mode"], true);
    // Whole records are compared, so a field that was normalised in one copy but not in the other
    // would show up.
    EXPECT_EQ(controller->appState().config().toJSON(), controller->config().toJSON());
    EXPECT_TRUE(log.has("indicator.refresh"));
    EXPECT_FALSE(log.has("indicator.close"));
}

// What the floating indicator does when a drag ends: its own load, then a merge of the one key.
void saveIndicatorPosition(const std::filesystem::path& file, std::shared_ptr<MemorySecretStore> secrets,
                           CGPointCodable origin) {
    // A separate store on the same file: the running controller isn't told about this write.
    ConfigStore indicatorStore(file, std::move(secrets));
    const AppConfig base = indicatorStore.load();
    AppConfig changed = base;
    changed.indicatorOrigin = origin;
    // Passing the loaded record as the base lets the save tell the one changed key from the rest.
    indicatorStore.save(changed, base);
}

TEST_F(ControllerTest, EveryControllerSaveKeepsThePositionTheIndicatorSaved) {
    using Key = AppConfig::CodingKeys;
    // Each case pairs one way of saving with the key it is meant to change, so the test can check
    // that both this key and the indicator's position reach the file.
    struct Case {
        const char* writer;
        std::function<void(KavelController&)> save;
        Key changed;
    };
    const Case cases[] = {
        {"updateConfig", [](KavelController& c) { c.updateConfig([](AppConfig& config) { config.darkMode = true; }); },
         Key::darkMode},
        {"addCustomWord", [](KavelController& c) { c.addCustomWord(CustomWord::make("kubernetes", std::nullopt)); },
         Key::customWords},
        {"updateDictationHotkey",
         [](KavelController& c) {
             c.updateDictationHotkey(HotkeyConfig{58, "Left Option"});
         },
         Key::dictationHotkey},
        {"persistOnboardingUserNameDraft", [](KavelController& c) { c.persistOnboardingUserNameDraft("Grace"); },
         Key::userName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        // Without this, a key saved by an earlier case could still be in the file, and the
        // controller would not start from the defaults.
        std::filesystem::remove(configFile());
        make().start();
        // The order matters: the controller has already loaded its config, so its record lacks
        // this position. A save that wrote the whole record would erase it from the file.
        saveIndicatorPosition(configFile(), secrets, {310, 200});
        c.save(*controller);
        const auto file = nlohmann::json::parse(testsupport::readFile(configFile()));
        EXPECT_EQ(file["indicator_origin"], (nlohmann::json{{"x", 310.0}, {"y", 200.0}}));
        const std::string name(AppConfig::keyName(c.changed));
        // Guards the next check: if the save had changed nothing, file and controller could agree
        // on the default value.
        EXPECT_NE(controller->config().jsonValue(c.changed), AppConfig().jsonValue(c.changed));
        EXPECT_EQ(file[name], controller->config().jsonValue(c.changed));
        EXPECT_EQ(controller->config().indicatorOrigin, (CGPointCodable{310, 200}))
            << "the controller's record follows the file, so its next save keeps the position too";
        controller.reset();
    }

    // Clearing an optional removes its key; a file that cannot be read resets none of the others.
    make().start();
    controller->updateConfig([](AppConfig& config) { config.dashboardWindowFrame = WindowFrame{1, 2, 3, 4}; });
    // A merge that wrote only the values present would leave the old frame in the file, so a
    // cleared optional has to be removed explicitly.
    controller->updateConfig([](AppConfig& config) { config.dashboardWindowFrame.reset(); });
    EXPECT_FALSE(nlohmann::json::parse(testsupport::readFile(configFile())).contains("dashboard_window_frame"));
    controller->persistOnboardingUserNameDraft("Ana");
    // The name now survives only in the controller's memory, and the next save has to write it
    // back along with its own change.
    testsupport::writeFile(configFile(), "{not json");
    controller->updateConfig([](AppConfig& config) { config.maxHoldDurationSeconds = 45; });
    const auto file = nlohmann::json::parse(testsupport::readFile(configFile()));
    EXPECT_EQ(file["user_name"], "Ana");
    EXPECT_EQ(file["max_hold_duration_seconds"], 45);
    // ... and the broken file is kept, and the user told where.
    ASSERT_EQ(interface->notices.size(), 1u);
    // Cuts the path out of the notice. The first phrase is 19 characters long, so with the phrases
    // at 30 and 90 the path starts at 49 and has 90 - 30 - 19 = 41 characters.
    const std::filesystem::path copy = interface->notices[0].substr(
        interface->notices[0].find(" kept unchanged as ") + 19,
        interface->notices[0].find(", and Kavel goes on") - interface->notices[0].find(" kept unchanged as ") - 19);
    EXPECT_EQ(testsupport::readFile(copy), "{not json");
}

TEST_F(ControllerTest, CustomWordsAddAndRemoveEveryEntryOfAnId) {
    make().start();
    CustomWord word = CustomWord::make("kubernetes", std::nullopt);
    controller->addCustomWord(word);
    // The same entry, and so the same id, goes in twice: adding doesn't look for duplicates.
    controller->addCustomWord(word);
    controller->addCustomWord(CustomWord::make("gpt", std::string("GPT")));
    EXPECT_EQ(controller->config().customWords.size(), 4u);  // the default word and three added
    // Both entries with this id go, which takes the list from four to two and moves "gpt" to index
    // 1.
    controller->removeCustomWord(word.id);
    ASSERT_EQ(controller->config().customWords.size(), 2u);
    EXPECT_EQ(controller->config().customWords[1].word, "gpt");
    const auto words = controller->serializedCustomWords();
    EXPECT_EQ(words[1].at("replacement"), "GPT");
    // A word without a replacement may omit the key but must not carry an empty one. The contains
    // test comes first because at() throws on a missing key.
    EXPECT_FALSE(words[0].contains("replacement") && words[0].at("replacement").empty());
    const auto file = nlohmann::json::parse(testsupport::readFile(configFile()));
    EXPECT_EQ(file["custom_words"].size(), 2u);
}

TEST_F(ControllerTest, HotkeyChangeRestartsTheRunningMonitor) {
    make().start();
    controller->updateDictationHotkey(HotkeyConfig{58, "Left Option"});
    // One change means one stop, followed by a start with the new key code.
    EXPECT_EQ(log.count("hotkey.stop"), 1);
    EXPECT_TRUE(log.has("hotkey.start 58"));
    EXPECT_EQ(indicator->hotkeyLabel, "Left Option");
    controller->updateDictationHotkey(HotkeyConfig{55, "Left Cmd"});  // stored as Fn, and followed
    EXPECT_TRUE(log.has("hotkey.start 63"));
    EXPECT_EQ(indicator->hotkeyLabel, "Fn");
}

// A shortcut recorder stops the monitor, which would then never see the held key's release: a hold
// dictation ends as a cancel; a hands-free one goes on with the monitor, whose key ends it.
TEST_F(ControllerTest, AShortcutRecorderCancelsAHoldDictationAndLeavesAHandsFreeOne) {
    makeReady();
    controller->handlePrepare();
    controller->handleStart();
    // Gives the recorder audio that could be transcribed, so the empty paste list below shows that
    // the dictation was dropped and not merely silent.
    recorder->samples.assign(16000, 0.1f);
    controller->pauseHotkeyForShortcutRecording();
    EXPECT_FALSE(hotkey->running);
    EXPECT_TRUE(log.has("recorder.cancel"));
    EXPECT_FALSE(recorder->running);
    EXPECT_EQ(indicator->state, DictationState::idle);
    controller->resumeHotkeyAfterShortcutRecording();
    EXPECT_TRUE(hotkey->running);
    EXPECT_FALSE(log.has("recorder.stop"));
    EXPECT_TRUE(delivery->pasted.empty());

    // The first half logged a cancel, which would make the check for its absence below fail.
    log.events.clear();
    ASSERT_TRUE(controller->handleToggleStart());
    // The toggle was started on the controller directly, so the fake monitor has to be told that a
    // hands-free dictation is active. Pausing then leaves it running.
    hotkey->toggle = true;
    controller->pauseHotkeyForShortcutRecording();
    EXPECT_TRUE(hotkey->running);
    EXPECT_FALSE(log.has("recorder.cancel"));
    EXPECT_TRUE(recorder->running);
    controller->resumeHotkeyAfterShortcutRecording();
}

// Hands-free recording while Settings records a new key: the monitor runs on, so the new key's
// press is the hands-free stop, and the dictation is transcribed and pasted once.
TEST_F(ControllerTest, AHandsFreeDictationOutlivesAKeyChangeAndTheNewKeyEndsIt) {
    namespace Flag = platform::ModifierFlag;
    auto keys = std::make_shared<testsupport::ScriptedKeySource>();
    // Set before makeReady so that the controller works with the real monitor, fed by scripted key
    // events.
    realHotkey = std::make_shared<HotkeyMonitorControl>(*main, keys);
    makeReady();
    // A modifier key reports both press and release as flagsChanged, and the flags tell them
    // apart: its flag is set while it is down, and 0 means released. Running the queue lets the
    // controller react before the next event.
    const auto send = [&](uint16_t code, uint64_t flags) {
        keys->handler({platform::KeyEvent::Kind::flagsChanged, code, flags});
        main->runUntilIdle();
    };
    // Two short taps of the default key, each held for 0.1 seconds, switch the monitor to
    // hands-free.
    for (int tap = 0; tap < 2; ++tap) {
        send(63, Flag::function);
        main->advance(0.1);
        send(63, 0);
    }
    ASSERT_TRUE(realHotkey->toggleActive());
    recorder->samples.assign(16000, 0.1f);
    main->advance(1);
    // The same order as in the settings window: pause, store the new key, resume. The dictation
    // keeps recording through all three.
    controller->pauseHotkeyForShortcutRecording();
    controller->updateDictationHotkey(HotkeyConfig{62, "Right Ctrl"});
    controller->resumeHotkeyAfterShortcutRecording();
    EXPECT_EQ(keys->dictationKey, 62);
    EXPECT_FALSE(log.has("recorder.cancel"));
    // No release is sent, so the recording has to stop on the press itself.
    send(62, Flag::control);
    EXPECT_TRUE(log.has("recorder.stop")) << "the new key's press is the hands-free stop";
    // The background work runs first because its result is handed to the main queue, where the
    // paste happens.
    background->runAll();
    main->runUntilIdle();
    // Comparing the whole list also catches a second paste of the same text.
    EXPECT_EQ(delivery->pasted, std::vector<std::string>{"Hello world."});
}

TEST_F(ControllerTest, BackendChoiceResolvesToTheOfferedOne) {
    // Every other choice, the engine's Parakeet models included, resolves to the one offered option.
    EXPECT_EQ(KavelController::offeredBackends(), std::vector<BackendOption>{BackendOption::offered()});
    EXPECT_EQ(
        BackendOption::offered(),
        (BackendOption{"whisper", "ggml-small.en", "Kavel", "~490 MB",
                       "On-device English speech engine, private dictation on your computer's processor.", true}));
    AppConfig config;
    for (const auto& [backend, model] : std::vector<std::pair<std::string, std::string>>{
             {"brenvoaudio", "BrenvoInference/parakeet-tdt-0.6b-v2-coreml"},
             {"brenvoaudio", "BrenvoInference/parakeet-tdt-0.6b-v3-coreml"},
             {"whisper", "ggml-large-v3-turbo"},
             {"whisper", "ggml-small.en-q5_1"},  // offered before: its file only stands in
             {"qwen", "qwen3-asr"},
             {"nemotron", ""}}) {
        // Backend and model are replaced as a pair: "whisper" with another model resolves to the
        // offered model too, and so does an empty model name.
        config.sttBackend = backend;
        config.sttModel = model;
        EXPECT_EQ(KavelController::backendOption(config), BackendOption::offered()) << backend << " " << model;
        const AppConfig normalised = KavelController::normalizeTranscriptionConfig(config);
        EXPECT_EQ(normalised.sttBackend, "whisper");
        EXPECT_EQ(normalised.sttModel, "ggml-small.en");
    }
    // The config still holds the last pair of the loop. Normalising a second time must change
    // nothing in the whole record.
    const AppConfig once = KavelController::normalizeTranscriptionConfig(config);
    EXPECT_EQ(KavelController::normalizeTranscriptionConfig(once).toJSON(), once.toJSON());
    AppConfig otherKey;
    // This normalisation leaves the hotkey alone: code 55 stays 55 here, although
    // updateDictationHotkey stores Fn for the Left Cmd it is given in the test above.
    otherKey.dictationHotkey = {55, "Right Cmd"};
    EXPECT_EQ(KavelController::normalizeTranscriptionConfig(otherKey).dictationHotkey.keyCode, 55);
}

TEST_F(ControllerTest, OnboardingCompletesOnlyWithEveryPermission) {
    make().start();
    permissions->readiness.accessibility = PermissionState::settingsRequired;
    // With one permission missing the call has no lasting effect on completion: the flag stays
    // false and the onboarding window stays open, so the user can try again.
    controller->completeOnboarding("  Ada \n", BackendOption::offered(), HotkeyConfig{58, "Left Option"}, std::nullopt,
                                   std::nullopt);
    EXPECT_FALSE(controller->config().hasCompletedOnboarding);
    EXPECT_FALSE(log.has("interface.closeOnboarding"));

    permissions->readiness.accessibility = PermissionState::granted;
    // The same call succeeds once the permission is granted. The name is trimmed on both sides,
    // and the key is stored in the field of the chosen summary backend.
    controller->completeOnboarding("  Ada \n", BackendOption::offered(), HotkeyConfig{58, "Left Option"},
                                   MeetingSummaryBackendOption{"openrouter", "OpenRouter"}, std::string("sk-or"));
    EXPECT_TRUE(controller->config().hasCompletedOnboarding);
    EXPECT_EQ(controller->config().userName, "Ada");
    EXPECT_EQ(controller->config().openRouterAPIKey, "sk-or");
    EXPECT_TRUE(log.has("hotkey.start 58"));
    EXPECT_TRUE(log.has("interface.closeOnboarding"));
    // Runs the work waiting on the main queue before the history window is looked for.
    main->runUntilIdle();
    EXPECT_TRUE(log.has("interface.showHistory"));
    EXPECT_EQ(background->blocks.size(), 1u);  // the forced warm-up
}

TEST_F(ControllerTest, TypedNameIsSavedOncePerChange) {
    make().start();
    controller->persistOnboardingUserNameDraft(" Grace ");
    const auto first = std::filesystem::last_write_time(configFile());
    // Moves the file's time back by an hour, because two quick writes could get the same timestamp
    // on a coarse file clock. Any new write would now be visible.
    std::filesystem::last_write_time(configFile(), first - std::chrono::hours(1));
    // The first draft was stored trimmed, so this one equals the saved name and must not touch the
    // file.
    controller->persistOnboardingUserNameDraft("Grace");
    EXPECT_EQ(std::filesystem::last_write_time(configFile()), first - std::chrono::hours(1));
    EXPECT_EQ(controller->appState().config().userName, "Grace");
}

}  // namespace
}  // namespace controllertest
