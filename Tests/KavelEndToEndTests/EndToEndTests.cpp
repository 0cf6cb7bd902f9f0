// The main roads with the real program: a new user's onboarding and first dictation, and meetings,
// with the desktop program as a process under the test X server and PulseAudio, the offered
// whisper model (a tiny generated one) fetched from a loopback hub, and kavel.db read back by
// kavel-cli.
#include "EndToEndSupport.h"
#include "TestSupport/HangBound.h"
#include "TestSupport/UnixSocketPeer.h"
#include "TestSupport/Whisper/QuantisedWhisperModel.h"
#include "WindowPing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace {

using namespace endtoend;

// A new user's first run, with every part real: the desktop program as a process, the X server and
// window manager, onboarding driven with the pointer and keyboard (the setup fetches the offered
// whisper model from the loopback hub), the PulseAudio microphone (looping espeak-ng speech), the
// hotkey held through XTest, whisper.cpp on the tiny model, the paste into another program's text
// field, and the row in kavel.db read back by kavel-cli.
TEST(EndToEnd, ANewUserSetsUpTheOfferedEngineThenHoldsTheKeyAndTheTextIsPastedAndStored) {
    if (!std::getenv("DISPLAY") || !std::getenv("KAVEL_TEST_PULSE") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server and PulseAudio (scripts/with-services)";

    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::FakeModelHub hub;
    serveOfferedWhisperModel(hub, root / "whisper");

    const fs::path pasted = root / "pasted.txt";
    BackgroundProcess target(KAVEL_PASTE_TARGET, {pasted.string()}, {}, root / "target.log");
    ASSERT_TRUE(eventually([] { return xdotool({"search", "--name", "Kavel Paste Target"}).status == 0; }, 20));

    auto environment = program.environment(hub);
    const fs::path appLog = root / "kavel.log";
    BackgroundProcess app(KAVEL_APP, {}, environment, appLog);
    ASSERT_TRUE(app.running());
    ASSERT_TRUE(eventually(
        [] {
            return xdotool({"search", "--name", "Welcome to Kavel"}).status == 0;
        },
        30))
        << readAll(appLog);
    const std::string onboarding = firstWindow("Welcome to Kavel");
    xdotool({"windowactivate", "--sync", onboarding});
    // The window is 720 × 620; the primary button sits at the right end of the bottom bar, the name
    // field in the middle of the first step. A page shows when the program gets to draw it (much
    // later on a busy machine) and a click or a key before that is lost, so each is made again
    // until what it does shows: the name in config.json, the setup's request to the hub.
    const auto primary = [&] { click(onboarding, 640, 584); };
    const auto named = [&] { return program.config().value("user_name", "") == "Ada"; };
    ASSERT_TRUE(eventually(
        [&] {
            click(onboarding, 360, 336);
            xdotool({"key", "ctrl+a"});
            xdotool({"type", "--delay", "50", "Ada"});
            return eventually(named, 3);
        },
        60))
        << readAll(appLog);
    const std::string offeredPath = testsupport::FakeModelHub::filePath(whisperRepository, offeredModelFile);
    ASSERT_TRUE(eventually(
        [&] {
            primary();  // Continue, then Set Up Kavel (disabled while the setup runs)
            return eventually([&] { return hub.count(offeredPath) > 0; }, 3);
        },
        60))
        << readAll(appLog);
    ASSERT_TRUE(eventually([&] { return readAll(appLog).find("[whisper.cpp] model ready") != std::string::npos; }, 60))
        << readAll(appLog);
    EXPECT_EQ(hub.count(offeredPath), 1u);
    EXPECT_EQ(fs::file_size(program.home() / ".cache/kavel/models" / offeredModelFile),
              fs::file_size(root / "whisper" / offeredModelFile));
    // A successful setup moves on to the permissions by itself; the test desktop grants all three.
    // Then Continue, and on the shortcut step "Change Shortcut" (under the key, in the middle of
    // the window), Left Alt, and Finish. A page shows when the program gets to draw it (much later
    // on a busy machine), and a click before that is lost: the log tells when the recorder
    // listens, and until it does the primary button moves the onboarding on. Each click is judged
    // once the program has handled it (a second click on "Change Shortcut" would end the
    // recording a late first one started).
    const auto recorderEvents = [&](const std::string& what) { return count(readAll(appLog), "[hotkey] " + what); };
    const auto storedKey = [&] {
        return program.config().value("dictation_hotkey", nlohmann::json::object()).value("keyCode", 0);
    };
    const auto onboarded = [&] { return program.config().value("has_completed_onboarding", false); };
    const double hangBound = testsupport::hangBound.count();
    ASSERT_TRUE(eventually(
        [&] {
            if (onboarded()) return true;
            if (xdotool({"search", "--onlyvisible", "--name", "Welcome to Kavel"}).status != 0) return false;
            const size_t listening = recorderEvents("paused while a shortcut is recorded");
            const auto recorderListens = [&] {
                return recorderEvents("paused while a shortcut is recorded") > listening;
            };
            for (int y : {338, 326, 350}) {
                click(onboarding, 360, y);
                if (!handledEarlierInput(onboarding) || recorderListens()) break;
            }
            if (!recorderListens()) {
                primary();
                handledEarlierInput(onboarding);
                return false;
            }
            const size_t ended = recorderEvents("resumed after recording a shortcut");
            xdotool({"key", "Alt_L"});
            eventually([&] { return recorderEvents("resumed after recording a shortcut") > ended; }, hangBound);
            primary();  // Finish
            return eventually(onboarded, hangBound);
        },
        4 * hangBound))
        << readAll(program.support() / "config.json") << readAll(appLog);
    EXPECT_EQ(program.config()["dictation_hotkey"], (nlohmann::json{{"keyCode", 58}, {"label", "Left Option"}}));
    EXPECT_EQ(program.config()["stt_backend"], "whisper");
    EXPECT_EQ(program.config()["stt_model"], "ggml-small.en");
    // Finishing warms the engine up again; with no detector or diarizer on the hub it is ready right
    // after their loads fail.
    ASSERT_TRUE(eventually(
        [&] { return readAll(appLog).find("[kavel-native] Diarization load failed") != std::string::npos; }, 60))
        << readAll(appLog);
    // Finishing opens Settings, which takes the focus when it shows: typing waits for it.
    ASSERT_TRUE(eventually([&] { return showsWindow(app.pid(), "^Kavel$"); }, 30)) << readAll(appLog);

    // Text typed before the dictation: the paste must add to it at the cursor, not replace it. A
    // key that went elsewhere (a window that took the focus meanwhile) is typed again, in full.
    const std::string before = "Typed first. ";
    ASSERT_TRUE(eventually(
        [&] {
            xdotool({"windowactivate", "--sync", firstWindow("Kavel Paste Target")});
            xdotool({"key", "ctrl+a"});
            xdotool({"type", "--delay", "20", before});
            return eventually([&] { return readAll(pasted) == before; }, 5);
        },
        60))
        << readAll(pasted);
    // The speech loop of the test microphone lasts 4 s, so a 4.5 s hold always records some of it.
    const auto dictate = [&](const std::string& key) {
        const std::string previous = readAll(pasted);
        ASSERT_TRUE(pressUntilRecording(key, appLog)) << readAll(appLog);
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));
        // The Menu key would open the text field's context menu, unless Kavel keeps it to itself.
        EXPECT_EQ(visibleWindowsOf(target.pid()), 1u) << "a context menu opened";
        ASSERT_EQ(xdotool({"keyup", key}).status, 0);
        ASSERT_TRUE(eventually([&] { return readAll(pasted) != previous; }, 30)) << readAll(appLog);
    };
    dictate("Alt_L");
    const auto storedTexts = [&] {
        const auto listed = program.cli({"dictations", "list"});
        EXPECT_EQ(listed.status, 0) << listed.standardError;
        std::string texts;  // oldest first, as they were pasted
        const auto rows = nlohmann::json::parse(listed.standardOutput);
        for (const auto& row : rows["data"]) {
            const auto stored = program.cli({"dictations", "get", std::to_string(row["id"].get<int64_t>())});
            EXPECT_EQ(stored.status, 0) << stored.standardError;
            texts.insert(0, nlohmann::json::parse(stored.standardOutput)["data"]["rawText"].get<std::string>());
        }
        return texts;
    };
    // The paste may arrive in pieces: what matters is that, once whole, one text went everywhere
    // (the tiny model's words are whatever it decodes).
    std::string after;
    const auto pastedAsStored = [&] {
        after = readAll(pasted);
        return after.starts_with(before) && after.substr(before.size()) == storedTexts();
    };
    EXPECT_TRUE(eventually(pastedAsStored, 30)) << after << "\nstored: " << storedTexts();
    EXPECT_FALSE(after.substr(before.size()).empty());

    // Back to Menu in Settings, which onboarding opened: the tab sits at the foot of the sidebar,
    // "Change" at the right of the shortcut row. The log tells when a click reached it; until one
    // does (the page may not be drawn yet), the tab and the row are looked for again.
    const size_t listening = recorderEvents("paused while a shortcut is recorded");
    const auto recorderListens = [&] { return recorderEvents("paused while a shortcut is recorded") > listening; };
    // Each click is judged once the program has handled it: a click on "Change" that a busy
    // program handles late is not followed by one that ends its recording again.
    const bool changeClicked = eventually(
        [&] {
            const auto shown = xdotool({"search", "--onlyvisible", "--name", "^Kavel$"}).standardOutput;
            const std::string dashboard = shown.substr(0, shown.find('\n'));
            if (dashboard.empty()) return false;
            xdotool({"windowactivate", "--sync", dashboard});
            const ScreenRect geometry = windowGeometry(dashboard);
            for (int y = geometry.height - 110; y <= geometry.height - 75; y += 12) click(dashboard, 120, y);
            if (!handledEarlierInput(dashboard)) return false;
            for (int y = 250; y <= 520 && !recorderListens(); y += 12) {
                click(dashboard, geometry.width - 110, y);
                if (!handledEarlierInput(dashboard)) return false;
            }
            return recorderListens();
        },
        4 * hangBound);
    ASSERT_TRUE(changeClicked) << "no click reached \"Change\"";
    const size_t resumedBefore = recorderEvents("resumed after recording a shortcut");
    xdotool({"key", "Menu"});
    ASSERT_TRUE(eventually([&] { return storedKey() == 63; }, hangBound)) << readAll(program.support() / "config.json");
    EXPECT_EQ(program.config()["dictation_hotkey"], (nlohmann::json{{"keyCode", 63}, {"label", "Fn"}}));
    // The key is stored before the monitor starts again on it, and a Menu press before that goes
    // to the focused window (its context menu opens): the hold waits for the monitor's restart,
    // logged after the recorder's resume.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string log = readAll(appLog);
            const size_t resumed = log.rfind("[hotkey] resumed after recording a shortcut");
            return recorderEvents("resumed after recording a shortcut") > resumedBefore &&
                   log.find("[hotkey] event monitors started", resumed) != std::string::npos;
        },
        30))
        << readAll(appLog);

    xdotool({"windowactivate", "--sync", firstWindow("Kavel Paste Target")});
    dictate("Menu");
    EXPECT_TRUE(eventually(pastedAsStored, 30)) << after << "\nstored: " << storedTexts();
    const std::string log = readAll(appLog);
    EXPECT_THAT(log, testing::HasSubstr("[kavel-native] recording start\n"));
    EXPECT_THAT(log, testing::HasSubstr("[kavel-native] dictation timing: backend=Kavel, "));
}

// Nothing on screen starts a meeting, so the test hook's SIGUSR1 toggles one. The first meeting
// is stopped and stored, and its notice shows; the second is still recording when SIGTERM arrives,
// and the orderly shutdown stops and stores it before the program exits with 0.
TEST(EndToEnd, MeetingsAreStoppedAndStoredAlsoWhenTheProgramIsTerminated) {
    if (!std::getenv("DISPLAY") || !std::getenv("KAVEL_TEST_PULSE") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server and PulseAudio (scripts/with-services)";

    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    fs::create_directories(program.support());
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false})");
    testsupport::FakeModelHub hub;
    serveOfferedWhisperModel(hub, root / "whisper");

    auto environment = program.environment(hub);
    // No language-model keys: the notes are the raw transcript and nothing leaves the machine.
    environment.insert(environment.end(), {"KAVEL_TEST_HOOKS=1", "OPENAI_API_KEY=", "OPENROUTER_API_KEY="});
    const fs::path appLog = root / "kavel.log";
    BackgroundProcess app(KAVEL_APP, {}, environment, appLog);
    ASSERT_TRUE(app.running());
    ASSERT_TRUE(eventually([&] { return readAll(appLog).find("[whisper.cpp] model ready") != std::string::npos; }, 60))
        << readAll(appLog);

    const auto meetingCount = [&] {
        const auto listed = program.cli({"meetings", "list"});
        return listed.status == 0 ? nlohmann::json::parse(listed.standardOutput)["data"].size() : size_t{0};
    };
    const auto startedMeetings = [&] {
        const std::string log = readAll(appLog);
        size_t count = 0;
        for (size_t at = log.find("[meeting] "); at != std::string::npos; at = log.find("[meeting] ", at + 1))
            if (log.compare(at, 17, "[meeting] started") == 0 || log.compare(at, 23, "[meeting] VAD not avail") == 0)
                ++count;
        return count;
    };

    app.signal(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return startedMeetings() == 1; }, 20)) << readAll(appLog);
    // The test microphone's speech loop lasts 4 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    app.signal(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return meetingCount() == 1; }, 60)) << readAll(appLog);
    EXPECT_TRUE(eventually(
        [] {
            return xdotool({"search", "--name", "Transcription complete"}).status == 0;
        },
        10))
        << "the completion notice is not on screen";

    const auto listed = nlohmann::json::parse(program.cli({"meetings", "list"}).standardOutput)["data"];
    const auto first = program.cli({"meetings", "get", std::to_string(listed[0]["id"].get<int64_t>())});
    ASSERT_EQ(first.status, 0) << first.standardError;
    const auto meeting = nlohmann::json::parse(first.standardOutput)["data"];
    EXPECT_EQ(meeting["title"], "Meeting");
    EXPECT_THAT(meeting["rawTranscript"].get<std::string>(),
                testing::ContainsRegex(R"(\[[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\] You: [^ ])"))
        << first.standardOutput;

    app.signal(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return startedMeetings() == 2; }, 20)) << readAll(appLog);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const int status = app.end();
    ASSERT_TRUE(WIFEXITED(status)) << readAll(appLog);
    EXPECT_EQ(WEXITSTATUS(status), 0) << readAll(appLog);
    const std::string log = readAll(appLog);
    EXPECT_THAT(log, testing::HasSubstr("[kavel-native] SIGTERM received, quitting\n"));
    EXPECT_THAT(log, testing::HasSubstr("[kavel-native] stopping the meeting before quitting\n"));
    EXPECT_THAT(log, testing::HasSubstr("[kavel-native] shutdown complete\n"));
    EXPECT_EQ(meetingCount(), 2u) << log;
}

// Left Alt as the dictation key. openbox binds Alt+Escape, so the Escape of each cancel happens
// under its grab (and the binding takes the focus away); xdotool releases Alt twice. The
// cancelled dictations reach neither the text field nor kavel.db: the closing hold is the only
// text pasted and the only row stored.
TEST(EndToEnd, EscapeCancelsEveryDictationAndNothingOfItIsPastedOrStored) {
    if (!std::getenv("DISPLAY") || !std::getenv("KAVEL_TEST_PULSE") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server and PulseAudio (scripts/with-services)";

    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false,
                               "dictation_hotkey": {"keyCode": 58, "label": "Left Option"}})");
    testsupport::FakeModelHub hub;
    serveOfferedWhisperModel(hub, root / "whisper");
    const fs::path pasted = root / "pasted.txt";
    BackgroundProcess target(KAVEL_PASTE_TARGET, {pasted.string()}, {}, root / "target.log");
    ASSERT_TRUE(eventually([] { return xdotool({"search", "--name", "Kavel Paste Target"}).status == 0; }, 20));
    const fs::path appLog = root / "kavel.log";
    BackgroundProcess app(KAVEL_APP, {}, program.environment(hub), appLog);
    ASSERT_TRUE(app.running());
    ASSERT_TRUE(eventually([&] { return readAll(appLog).find("[whisper.cpp] model ready") != std::string::npos; }, 60))
        << readAll(appLog);
    const auto activateTarget = [&] {
        const auto window = xdotool({"search", "--name", "Kavel Paste Target"}).standardOutput;
        xdotool({"windowactivate", "--sync", window.substr(0, window.find('\n'))});
    };
    const auto logged = [&](const std::string& line) { return occurrences(readAll(appLog), line); };

    activateTarget();
    for (size_t hold = 1; hold <= 2; ++hold) {
        ASSERT_TRUE(pressUntilRecording("Alt_L", appLog)) << readAll(appLog);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        xdotool({"key", "Escape"});
        xdotool({"keyup", "Alt_L"});
        ASSERT_TRUE(eventually([&] { return logged("[hotkey] escape → cancel hold\n") == hold; }, 10))
            << "hold " << hold << "\n"
            << readAll(appLog);
    }
    activateTarget();
    // Both taps from one xdotool run: two runs are as far apart as the machine is busy, and the
    // second tap must follow the first within the double-tap window.
    xdotool({"key", "Alt_L", "Alt_L"});
    ASSERT_TRUE(eventually([&] { return logged("[kavel-native] toggle dictation start\n") == 1; }, 10))
        << readAll(appLog);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(eventually([&] { return logged("[hotkey] escape → cancel toggle\n") == 1; }, 10)) << readAll(appLog);

    activateTarget();
    ASSERT_TRUE(pressUntilRecording("Alt_L", appLog)) << readAll(appLog);
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    ASSERT_EQ(xdotool({"keyup", "Alt_L"}).status, 0);
    ASSERT_TRUE(eventually([&] { return !readAll(pasted).empty(); }, 30)) << readAll(appLog);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a late paste would show by now
    const std::string text = readAll(pasted);
    const auto listed = program.cli({"dictations", "list"});
    ASSERT_EQ(listed.status, 0) << listed.standardError;
    const auto rows = nlohmann::json::parse(listed.standardOutput)["data"];
    ASSERT_EQ(rows.size(), 1u) << listed.standardOutput;
    const auto stored = program.cli({"dictations", "get", std::to_string(rows[0]["id"].get<int64_t>())});
    EXPECT_THAT(stored.standardOutput, testing::HasSubstr(nlohmann::json(text).dump()));
    const std::string log = readAll(appLog);
    EXPECT_EQ(occurrences(log, "[kavel-native] stop\n"), 1u) << log;
    EXPECT_THAT(log.substr(log.rfind("[kavel-native] stop\n")),
                testing::Not(testing::HasSubstr("[kavel-native] cancel\n")))
        << "the hold's second release from xdotool";
}

// "Max hold duration" at 15 s and Left Alt held for 20 s in real time: the recording ends at 15 s
// while the key is still down, its text is pasted and stored once with 15 s of audio, and the
// key's release later ends nothing more.
TEST(EndToEnd, AHoldLongerThanTheMaxHoldDurationEndsAtItAndIsPastedAndStoredOnce) {
    if (!std::getenv("DISPLAY") || !std::getenv("KAVEL_TEST_PULSE") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server and PulseAudio (scripts/with-services)";

    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false,
                               "max_hold_duration_seconds": 15,
                               "dictation_hotkey": {"keyCode": 58, "label": "Left Option"}})");
    testsupport::FakeModelHub hub;
    serveOfferedWhisperModel(hub, root / "whisper");
    const fs::path pasted = root / "pasted.txt";
    BackgroundProcess target(KAVEL_PASTE_TARGET, {pasted.string()}, {}, root / "target.log");
    ASSERT_TRUE(eventually([] { return xdotool({"search", "--name", "Kavel Paste Target"}).status == 0; }, 20));
    const fs::path appLog = root / "kavel.log";
    BackgroundProcess app(KAVEL_APP, {}, program.environment(hub), appLog);
    ASSERT_TRUE(app.running());
    ASSERT_TRUE(eventually([&] { return readAll(appLog).find("[whisper.cpp] model ready") != std::string::npos; }, 60))
        << readAll(appLog);
    const auto window = xdotool({"search", "--name", "Kavel Paste Target"}).standardOutput;
    xdotool({"windowactivate", "--sync", window.substr(0, window.find('\n'))});
    const auto logged = [&](const std::string& line) { return occurrences(readAll(appLog), line); };

    ASSERT_TRUE(pressUntilRecording("Alt_L", appLog)) << readAll(appLog);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return logged("[kavel-native] stop\n") == 1; }, 15 + testsupport::hangBound.count()))
        << readAll(appLog);
    const double stoppedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(logged("[kavel-native] hold reached the max hold duration (15.0s)\n"), 1u) << readAll(appLog);
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, 20.0 - stoppedAfter)));
    ASSERT_EQ(xdotool({"keyup", "Alt_L"}).status, 0);
    ASSERT_TRUE(eventually([&] { return !readAll(pasted).empty(); }, 30)) << readAll(appLog);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // a second paste would show by now

    const std::string text = readAll(pasted);
    const auto listed = program.cli({"dictations", "list"});
    ASSERT_EQ(listed.status, 0) << listed.standardError;
    const auto rows = nlohmann::json::parse(listed.standardOutput)["data"];
    ASSERT_EQ(rows.size(), 1u) << listed.standardOutput;
    const auto stored = nlohmann::json::parse(
        program.cli({"dictations", "get", std::to_string(rows[0]["id"].get<int64_t>())}).standardOutput)["data"];
    EXPECT_EQ(stored["rawText"].get<std::string>(), text);
    // The recording's own length: not before the limit. That it stopped there, not at the key's
    // release, the stop logged while the key was still down shows (a busy machine stops it late).
    EXPECT_GE(stored["durationSeconds"].get<double>(), 14.5);
    const std::string log = readAll(appLog);
    EXPECT_EQ(occurrences(log, "[kavel-native] stop\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "[kavel-native] cancel\n"), 0u) << log;
    EXPECT_EQ(occurrences(log, "[kavel-native] recording start\n"), 1u) << log;
}

TEST(EndToEnd, WithoutADisplayTheProgramSaysSoAndLeavesNothingBehind) {
    testsupport::TemporaryDirectory root;
    testsupport::ProcessOptions options;
    options.environment = {{"DISPLAY", std::nullopt}, {"HOME", root.path().string()}, {"TMPDIR", root.path().string()}};
    options.workingDirectory = root.path();
    const auto result = testsupport::runProcess(KAVEL_APP, {}, options);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.standardError, testing::HasSubstr("Kavel needs an X11 display"));
    EXPECT_TRUE(fs::is_empty(root.path()));
}

// Two starts with one home, as an autostart entry and a start from the menu give: the second asks
// the running program to open its dashboard and ends with 0 before it touches anything, so one
// tray icon stays and a hold is pasted once and stored once.
TEST(EndToEnd, ASecondStartOpensTheRunningDashboardAndEndsSoAHoldIsPastedAndStoredOnce) {
    if (!std::getenv("DISPLAY") || !std::getenv("KAVEL_TEST_PULSE") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server, tray host and PulseAudio (scripts/with-services)";
    KAVEL_REQUIRE_TRAY_HOST();

    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false,
                               "dictation_hotkey": {"keyCode": 58, "label": "Left Option"}})");
    testsupport::FakeModelHub hub;
    serveOfferedWhisperModel(hub, root / "whisper");
    const fs::path pasted = root / "pasted.txt";
    BackgroundProcess target(KAVEL_PASTE_TARGET, {pasted.string()}, {}, root / "target.log");
    ASSERT_TRUE(eventually([] { return xdotool({"search", "--name", "Kavel Paste Target"}).status == 0; }, 20));
    auto environment = program.environment(hub);
    const fs::path firstLog = root / "first.log";
    BackgroundProcess first(KAVEL_APP, {}, environment, firstLog);
    ASSERT_TRUE(first.running());
    ASSERT_TRUE(
        eventually([&] { return readAll(firstLog).find("[whisper.cpp] model ready") != std::string::npos; }, 60))
        << readAll(firstLog);
    ASSERT_TRUE(eventually([] { return trayIconsOf("Kavel") == 1; }, 20));
    EXPECT_FALSE(showsWindow(first.pid(), "^Kavel$"));
    const size_t firstLines = lineCount(readAll(firstLog));

    const fs::path secondLog = root / "second.log";
    BackgroundProcess second(KAVEL_APP, {}, environment, secondLog);
    const auto status = second.exited(30);
    ASSERT_TRUE(status.has_value()) << "the second start kept running\n" << readAll(secondLog);
    ASSERT_TRUE(WIFEXITED(*status)) << readAll(secondLog);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << readAll(secondLog);
    // It said so, and nothing else: no database, hotkey, microphone or tray icon of its own.
    EXPECT_EQ(readAll(secondLog), "[kavel-native] Kavel is already running (process " + std::to_string(first.pid()) +
                                      "): asked it to open its window; this start ends\n");
    EXPECT_TRUE(eventually([&] { return showsWindow(first.pid(), "^Kavel$"); }, 20)) << readAll(firstLog);
    EXPECT_THAT(readAll(firstLog), testing::HasSubstr("[kavel-native] another start asked to open Kavel\n"));
    EXPECT_GT(lineCount(readAll(firstLog)), firstLines);
    EXPECT_EQ(trayIconsOf("Kavel"), 1u);

    const auto window = xdotool({"search", "--name", "Kavel Paste Target"}).standardOutput;
    xdotool({"windowactivate", "--sync", window.substr(0, window.find('\n'))});
    ASSERT_TRUE(pressUntilRecording("Alt_L", firstLog)) << readAll(firstLog);
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    ASSERT_EQ(xdotool({"keyup", "Alt_L"}).status, 0);
    ASSERT_TRUE(eventually([&] { return !readAll(pasted).empty(); }, 30)) << readAll(firstLog);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // a second paste would show by now
    const std::string text = readAll(pasted);
    const auto listed = program.cli({"dictations", "list"});
    ASSERT_EQ(listed.status, 0) << listed.standardError;
    const auto rows = nlohmann::json::parse(listed.standardOutput)["data"];
    ASSERT_EQ(rows.size(), 1u) << listed.standardOutput;
    const auto stored = program.cli({"dictations", "get", std::to_string(rows[0]["id"].get<int64_t>())});
    EXPECT_EQ(nlohmann::json::parse(stored.standardOutput)["data"]["rawText"].get<std::string>(), text);
    EXPECT_EQ(occurrences(readAll(firstLog), "[kavel-native] recording start\n"), 1u);
}

// A run killed outright keeps its lock file on disk, but the lock and the name it listened on went
// with it: the next start runs. While the first run is not done, a later start brings back its
// onboarding window, which the window manager had closed.
TEST(EndToEnd, AKilledRunBlocksNoLaterStartAndALaterStartReopensTheUnfinishedOnboarding) {
    if (!std::getenv("DISPLAY") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server (scripts/with-services)";

    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::FakeModelHub hub;
    auto environment = program.environment(hub);
    const std::string welcome = "^Welcome to Kavel$";

    BackgroundProcess killed(KAVEL_APP, {}, environment, root / "killed.log");
    ASSERT_TRUE(eventually([&] { return showsWindow(killed.pid(), welcome); }, 30)) << readAll(root / "killed.log");
    killed.signal(SIGKILL);
    ASSERT_TRUE(killed.exited(10).has_value());
    EXPECT_TRUE(fs::exists(program.support() / "Kavel.lock"));

    const fs::path runningLog = root / "running.log";
    BackgroundProcess running(KAVEL_APP, {}, environment, runningLog);
    ASSERT_TRUE(eventually([&] { return showsWindow(running.pid(), welcome); }, 30)) << readAll(runningLog);
    EXPECT_FALSE(running.exited(0).has_value()) << readAll(runningLog);
    const auto found =
        xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(running.pid()), "--name", welcome});
    closeThroughWindowManager(found.standardOutput.substr(0, found.standardOutput.find('\n')));
    ASSERT_TRUE(eventually([&] { return !showsWindow(running.pid(), welcome); }, 10)) << "the window stayed open";

    const fs::path laterLog = root / "later.log";
    BackgroundProcess later(KAVEL_APP, {}, environment, laterLog);
    const auto status = later.exited(30);
    ASSERT_TRUE(status.has_value()) << "the later start kept running\n" << readAll(laterLog);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << readAll(laterLog);
    EXPECT_THAT(readAll(laterLog), testing::HasSubstr("(process " + std::to_string(running.pid()) + ")"));
    EXPECT_TRUE(eventually([&] { return showsWindow(running.pid(), welcome); }, 20)) << readAll(runningLog);
}

/// Where the running program listens, as its lock file says (its second line).
fs::path listeningSocket(const ProgramHome& program) {
    const std::string lock = readAll(program.support() / "Kavel.lock");
    const size_t first = lock.find('\n');
    const size_t second = first == std::string::npos ? first : lock.find('\n', first + 1);
    return second == std::string::npos ? fs::path() : fs::path(lock.substr(first + 1, second - first - 1));
}

// The running program is stopped (as a busy one takes no connection) and its queue of waiting
// starts fills up: a later start neither hangs nor stays silent, but ends within its bound and
// says why.
TEST(EndToEnd, ALaterStartFindingTheRunningOnesQueueFullEndsWithinItsBoundAndSaysWhy) {
    if (!std::getenv("DISPLAY") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server (scripts/with-services)";

    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::FakeModelHub hub;
    auto environment = program.environment(hub);
    const fs::path runningLog = root / "running.log";
    BackgroundProcess running(KAVEL_APP, {}, environment, runningLog);
    ASSERT_TRUE(eventually([&] { return showsWindow(running.pid(), "^Welcome to Kavel$"); }, 90))
        << readAll(runningLog);
    const fs::path socket = listeningSocket(program);
    ASSERT_FALSE(socket.empty()) << readAll(program.support() / "Kavel.lock");

    running.signal(SIGSTOP);
    std::vector<int> queued;
    for (int peer; queued.size() < 1000 && (peer = testsupport::connectToUnixSocketAtOnce(socket)) >= 0;)
        queued.push_back(peer);
    const fs::path laterLog = root / "later.log";
    std::optional<int> status;
    {
        BackgroundProcess later(KAVEL_APP, {}, environment, laterLog);
        status = later.exited(90);
    }
    running.signal(SIGCONT);
    for (const int peer : queued) ::close(peer);
    ASSERT_LT(queued.size(), 1000u) << "the queue never filled";
    ASSERT_TRUE(status.has_value()) << "the later start hung\n" << readAll(laterLog);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << readAll(laterLog);
    const std::string holder = "Kavel (process " + std::to_string(running.pid()) + ")";
    EXPECT_THAT(readAll(laterLog), testing::HasSubstr("[kavel-native] " + holder +
                                                      " cannot be reached (its queue of waiting starts is full: it "
                                                      "is busy or stopped); this start waits 10 s for it to end\n"));
    EXPECT_THAT(readAll(laterLog), testing::HasSubstr("[kavel-native] " + holder +
                                                      " is still running and does not answer; this start "
                                                      "ends\n"));
    const int ended = running.end();
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << readAll(runningLog);
}

// A named pipe where the lock file belongs: the program does not take it for one but keeps its lock
// in its private folder, and says so once, on screen and in its log. A second start still finds it
// there and only asks it to open its window, so one tray icon stays and a hold is pasted once and
// stored once.
TEST(EndToEnd, ANamedPipeAtTheLockIsSaidOnceAndASecondStartStillHandsOverSoAHoldIsPastedAndStoredOnce) {
    if (!std::getenv("DISPLAY") || !std::getenv("KAVEL_TEST_PULSE") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server, tray host and PulseAudio (scripts/with-services)";
    KAVEL_REQUIRE_TRAY_HOST();

    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false,
                               "dictation_hotkey": {"keyCode": 58, "label": "Left Option"}})");
    const fs::path lock = program.support() / "Kavel.lock";
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    const fs::path standIn = program.support() / "Kavel.instance" / "Kavel.lock";
    testsupport::FakeModelHub hub;
    serveOfferedWhisperModel(hub, root / "whisper");
    auto environment = program.environment(hub);
    const fs::path firstLog = root / "first.log";
    BackgroundProcess first(KAVEL_APP, {}, environment, firstLog);
    ASSERT_TRUE(first.running());
    ASSERT_TRUE(
        eventually([&] { return readAll(firstLog).find("[whisper.cpp] model ready") != std::string::npos; }, 60))
        << readAll(firstLog);
    ASSERT_TRUE(eventually([] { return trayIconsOf("Kavel") == 1; }, 20));
    const std::string notice = "^Kavel keeps its lock file elsewhere$";
    const auto notices = [&] {
        return lineCount(
            xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(first.pid()), "--name", notice})
                .standardOutput);
    };
    const fs::path pasted = root / "pasted.txt";
    BackgroundProcess target(KAVEL_PASTE_TARGET, {pasted.string()}, {}, root / "target.log");
    ASSERT_TRUE(eventually([] { return xdotool({"search", "--name", "Kavel Paste Target"}).status == 0; }, 20));

    const fs::path secondLog = root / "second.log";
    BackgroundProcess second(KAVEL_APP, {}, environment, secondLog);
    const auto status = second.exited(30);
    ASSERT_TRUE(status.has_value()) << "the second start kept running\n" << readAll(secondLog);
    ASSERT_TRUE(WIFEXITED(*status)) << readAll(secondLog);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << readAll(secondLog);
    EXPECT_EQ(readAll(secondLog), "[kavel-native] Kavel is already running (process " + std::to_string(first.pid()) +
                                      "): asked it to open its window; this start ends\n");
    EXPECT_TRUE(eventually([&] { return showsWindow(first.pid(), "^Kavel$"); }, 20)) << readAll(firstLog);
    EXPECT_EQ(trayIconsOf("Kavel"), 1u);
    EXPECT_TRUE(eventually([&] { return notices() == 1; }, 20)) << "shown " << notices() << " times";
    const std::string said = "[kavel-native] single instance: " + lock.string() +
                             " is a named pipe, not a regular file: the lock is kept in " + standIn.string() +
                             " instead\n";
    EXPECT_EQ(occurrences(readAll(firstLog), said), 1u) << readAll(firstLog);
    EXPECT_TRUE(fs::is_fifo(lock));

    const auto window = xdotool({"search", "--name", "Kavel Paste Target"}).standardOutput;
    xdotool({"windowactivate", "--sync", window.substr(0, window.find('\n'))});
    ASSERT_TRUE(pressUntilRecording("Alt_L", firstLog)) << readAll(firstLog);
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    ASSERT_EQ(xdotool({"keyup", "Alt_L"}).status, 0);
    ASSERT_TRUE(eventually([&] { return !readAll(pasted).empty(); }, 30)) << readAll(firstLog);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // a second paste would show by now
    const std::string text = readAll(pasted);
    const auto listed = program.cli({"dictations", "list"});
    ASSERT_EQ(listed.status, 0) << listed.standardError;
    const auto rows = nlohmann::json::parse(listed.standardOutput)["data"];
    ASSERT_EQ(rows.size(), 1u) << listed.standardOutput;
    const auto stored = program.cli({"dictations", "get", std::to_string(rows[0]["id"].get<int64_t>())});
    EXPECT_EQ(nlohmann::json::parse(stored.standardOutput)["data"]["rawText"].get<std::string>(), text);
    EXPECT_EQ(occurrences(readAll(firstLog), "[kavel-native] recording start\n"), 1u);
    EXPECT_EQ(occurrences(readAll(firstLog), said), 1u);
    EXPECT_EQ(notices(), 1u);
    const int ended = first.end();
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << readAll(firstLog);
}

// Without a runtime folder and with a umask of 002 the support folder is open to the group, so the
// socket goes into a private folder of the program's own: a later start still hands over.
TEST(EndToEnd, WithAGroupWritableSupportFolderAndNoRuntimeFolderALaterStartHandsOver) {
    if (!std::getenv("DISPLAY") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server (scripts/with-services)";

    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::FakeModelHub hub;
    auto environment = program.environment(hub);
    environment.push_back("XDG_RUNTIME_DIR=");
    struct Umask {
        mode_t previous = ::umask(002);
        ~Umask() { ::umask(previous); }
    } umask002;  // the programs started here inherit it
    const fs::path runningLog = root / "running.log";
    BackgroundProcess running(KAVEL_APP, {}, environment, runningLog);
    ASSERT_TRUE(eventually([&] { return showsWindow(running.pid(), "^Welcome to Kavel$"); }, 90))
        << readAll(runningLog);
    EXPECT_EQ(fs::status(program.support()).permissions() & fs::perms::group_write, fs::perms::group_write)
        << "the case needs a support folder the group may write to";
    EXPECT_THAT(readAll(runningLog), testing::Not(testing::HasSubstr("single instance:")));

    const fs::path laterLog = root / "later.log";
    BackgroundProcess later(KAVEL_APP, {}, environment, laterLog);
    const auto status = later.exited(90);
    ASSERT_TRUE(status.has_value()) << "the later start kept running\n" << readAll(laterLog);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << readAll(laterLog);
    EXPECT_THAT(readAll(laterLog),
                testing::HasSubstr("[kavel-native] Kavel is already running (process " + std::to_string(running.pid()) +
                                   "): asked it to open its window; this start ends\n"));
    EXPECT_TRUE(
        eventually([&] { return readAll(runningLog).find("another start asked to open") != std::string::npos; }, 20))
        << readAll(runningLog);
}

/// The names in the models folder.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// A 5-bit model that speaks "Word1 word2 word3" (few decoder steps, quick on busy cores), made
/// once per run of the suite (it takes seconds).
const fs::path& quantisedSpeakingModel() {
    static testsupport::TemporaryDirectory folder;
    static const fs::path model = [] {
        testsupport::writeWhisperModel(folder / "f16.bin", testsupport::WhisperModelShape::quantisable().speaking(1));
        testsupport::quantiseWhisperModel(folder / "f16.bin", folder / "ggml-small.en-q5_1.bin");
        fs::remove(folder / "f16.bin");
        return folder / "ggml-small.en-q5_1.bin";
    }();
    return model;
}

/// The rows of `dictations list`, newest first (none when the tool fails).
nlohmann::json storedDictations(const ProgramHome& program) {
    const auto listed = program.cli({"dictations", "list"});
    return listed.status == 0 ? nlohmann::json::parse(listed.standardOutput)["data"] : nlohmann::json::array();
}

/// A hold of Left Alt (the dictation key of the config) through XTest, 4.5 s from the start of
/// the recording (a busy machine may start it late): the text of the row it stored.
std::string holdLeftAltAndReadTheStoredText(const ProgramHome& program, const fs::path& log) {
    const size_t before = storedDictations(program).size();
    EXPECT_TRUE(pressUntilRecording("Alt_L", log)) << readAll(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(xdotool({"keyup", "Alt_L"}).status, 0);
    if (!eventually([&] { return storedDictations(program).size() == before + 1; }, 60)) {
        ADD_FAILURE() << "nothing stored\n" << readAll(log);
        return "";
    }
    const auto id = storedDictations(program)[0]["id"].get<int64_t>();
    const auto stored = program.cli({"dictations", "get", std::to_string(id)});
    return nlohmann::json::parse(stored.standardOutput)["data"]["rawText"].get<std::string>();
}

// A user of the model offered before, as the README told offline users to place it: the quantised
// small model chosen in config.json and on disk. Without the hub the program dictates with that
// file; the next start, with the hub back, dictates with it at once, fetches the offered file in
// the background and switches to it. The stand-in speaks "Word1 word2 word3", the offered model
// "Hello", so each stored text names the model that recognised it.
TEST(EndToEnd, AnUpgradeDictatesWithTheModelOfferedBeforeAndSwitchesOnceTheOfferedOneIsFetched) {
    if (!std::getenv("DISPLAY") || !std::getenv("KAVEL_TEST_PULSE") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server and PulseAudio (scripts/with-services)";

    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    const fs::path models = program.home() / ".cache/kavel/models";
    fs::create_directories(models);
    fs::copy_file(quantisedSpeakingModel(), models / "ggml-small.en-q5_1.bin");
    const auto standInSize = fs::file_size(models / "ggml-small.en-q5_1.bin");
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false,
                               "dictation_hotkey": {"keyCode": 58, "label": "Left Option"},
                               "stt_backend": "whisper", "stt_model": "ggml-small.en-q5_1"})");

    const auto rows = [&] { return storedDictations(program); };
    const auto hold = [&](const fs::path& log) { return holdLeftAltAndReadTheStoredText(program, log); };
    const auto ready = [](const fs::path& log) {
        return eventually([&] { return readAll(log).find("[whisper.cpp] model ready") != std::string::npos; }, 60);
    };

    const std::string closedHub = "http://127.0.0.1:9";  // nothing listens there
    const fs::path offlineLog = root / "offline.log";
    {
        BackgroundProcess app(KAVEL_APP, {}, program.environment(closedHub), offlineLog);
        ASSERT_TRUE(ready(offlineLog)) << readAll(offlineLog);
        ASSERT_TRUE(eventually(
            [&] {
                return readAll(offlineLog).find("[whisper.cpp] background download of ggml-small.en failed (") !=
                       std::string::npos;
            },
            30))
            << readAll(offlineLog);
        EXPECT_THAT(hold(offlineLog), testing::StartsWith("Word1 word2 word3"));  // again for a longer hold
        const int status = app.end();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(offlineLog);
    }
    std::string log = readAll(offlineLog);
    EXPECT_THAT(log, testing::HasSubstr("[whisper.cpp] dictating with ggml-small.en-q5_1 while ggml-small.en "
                                        "downloads in the background\n"));
    EXPECT_THAT(log, testing::HasSubstr("; dictation stays on ggml-small.en-q5_1\n"));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("speech engine failed")));
    // The stored choice is the offered engine; the stand-in is the disk's business, not the file's.
    EXPECT_EQ(program.config()["stt_model"], "ggml-small.en");
    EXPECT_EQ(filesIn(models), std::vector<std::string>{"ggml-small.en-q5_1.bin"}) << "no partial download is left";

    testsupport::FakeModelHub hub;
    serveOfferedWhisperModel(hub, root / "whisper");
    auto environment = program.environment(hub);
    const fs::path onlineLog = root / "online.log";
    BackgroundProcess app(KAVEL_APP, {}, environment, onlineLog);
    ASSERT_TRUE(ready(onlineLog)) << readAll(onlineLog);
    const std::string switched =
        "[whisper.cpp] switched from ggml-small.en-q5_1 to ggml-small.en: download complete and verified, later "
        "dictations use it\n";
    ASSERT_TRUE(eventually([&] { return readAll(onlineLog).find(switched) != std::string::npos; }, 60))
        << readAll(onlineLog);
    log = readAll(onlineLog);
    EXPECT_LT(log.find("[whisper.cpp] model ready"), log.find(switched)) << "ready before the download ended";
    EXPECT_EQ(hub.count(testsupport::FakeModelHub::filePath(whisperRepository, offeredModelFile)), 1u);
    EXPECT_EQ(fs::file_size(models / offeredModelFile), fs::file_size(root / "whisper" / offeredModelFile));
    EXPECT_EQ(fs::file_size(models / "ggml-small.en-q5_1.bin"), standInSize);
    EXPECT_EQ(hold(onlineLog), "Hello");
    EXPECT_EQ(hold(onlineLog), "Hello");
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_THAT(readAll(onlineLog), testing::Not(testing::HasSubstr("speech engine failed")));
}

enum class Damage { cutShort, noModel };

struct DamageCase {
    Damage damage;
    const char* name;
};

class ADamagedOfferedModel : public testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !std::getenv("KAVEL_TEST_PULSE") || !fs::exists("/usr/bin/xdotool"))
            GTEST_SKIP() << "needs the test X server and PulseAudio (scripts/with-services)";
    }
};

// The offered file is on disk but unusable (a download cut short, or 12 MB that are no model),
// beside a good file of the model offered before, and the hub cannot be reached: the program
// dictates with the good file, as when the offered one is absent, and the damaged file is gone,
// to be fetched again.
TEST_P(ADamagedOfferedModel, GivesWayToTheWorkingFileBesideItAndAHoldDictates) {
    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    const fs::path models = program.home() / ".cache/kavel/models";
    fs::create_directories(models);
    fs::copy_file(quantisedSpeakingModel(), models / "ggml-small.en-q5_1.bin");
    const fs::path damaged = models / offeredModelFile;
    if (GetParam().damage == Damage::cutShort) {
        testsupport::writeTinyWhisperModel(damaged);
        fs::resize_file(damaged, 12'000'000);
    } else {
        testsupport::writeFile(damaged, std::string(12'000'000, 'x'));
    }
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false,
                               "dictation_hotkey": {"keyCode": 58, "label": "Left Option"}})");
    const std::string closedHub = "http://127.0.0.1:9";  // nothing listens there
    const fs::path appLog = root / "kavel.log";
    BackgroundProcess app(KAVEL_APP, {}, program.environment(closedHub), appLog);
    const std::string fetchFailed = "[whisper.cpp] background download of ggml-small.en failed (";
    ASSERT_TRUE(eventually([&] { return readAll(appLog).find(fetchFailed) != std::string::npos; }, 120))
        << readAll(appLog);
    EXPECT_THAT(holdLeftAltAndReadTheStoredText(program, appLog), testing::StartsWith("Word1 word2 word3"));
    const std::string log = readAll(appLog);
    EXPECT_THAT(log, testing::HasSubstr("[whisper.cpp] ggml-small.en did not load: "));
    EXPECT_THAT(log, testing::HasSubstr("[whisper.cpp] dictating with ggml-small.en-q5_1 while ggml-small.en "
                                        "downloads in the background\n"));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("speech engine failed")));
    EXPECT_EQ(filesIn(models), std::vector<std::string>{"ggml-small.en-q5_1.bin"});
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ADamagedOfferedModel,
                         testing::Values(DamageCase{Damage::cutShort, "CutShort"},
                                         DamageCase{Damage::noModel, "NoModel"}),
                         [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// The start rewrites config.json when it normalises the stored hotkey; a key of another version
// and a value this one cannot read stay in the file as they were.
TEST(EndToEnd, TheStartsRewriteOfTheSettingsKeepsKeysAndValuesItDoesNotKnow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test X server (scripts/with-services)";

    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::writeFile(program.support() / "config.json",
                           R"({"dictation_hotkey": {"keyCode": 55, "label": "Left Cmd"}, "idle_timeout": "300",
                               "a_later_setting": {"kept": [1, 2]}, "user_name": "Ada",
                               "a_later_count": 123456789012345678901234567890})");
    testsupport::FakeModelHub hub;
    auto environment = program.environment(hub);
    const fs::path appLog = root / "kavel.log";
    BackgroundProcess app(KAVEL_APP, {}, environment, appLog);
    ASSERT_TRUE(eventually(
        [&] { return program.config().value("dictation_hotkey", nlohmann::json()).value("keyCode", 0) == 63; }, 30))
        << readAll(program.support() / "config.json") << readAll(appLog);
    const nlohmann::json written = program.config();
    EXPECT_EQ(written["dictation_hotkey"], (nlohmann::json{{"keyCode", 63}, {"label", "Fn"}}));
    EXPECT_EQ(written["idle_timeout"], "300");
    EXPECT_EQ(written["a_later_setting"], (nlohmann::json{{"kept", {1, 2}}}));
    EXPECT_EQ(written["user_name"], "Ada");
    EXPECT_EQ(written["stt_model"], "ggml-small.en");
    EXPECT_THAT(readAll(program.support() / "config.json"),
                testing::HasSubstr("\"a_later_count\": 123456789012345678901234567890,\n"))
        << "a number past 64 bits keeps its digits";
}

/// The copies of config.json that could not be read, beside it.
std::vector<fs::path> unreadableCopies(const ProgramHome& program) {
    std::vector<fs::path> copies;
    for (const std::string& name : filesIn(program.support()))
        if (name.starts_with("config.json.unreadable-")) copies.push_back(program.support() / name);
    return copies;
}

// A hand edit that left a trailing comma, and a file nested past the JSON depth limit: the program
// starts on fresh settings, keeps the file beside the new one, and says so in the log and once on
// screen. The first-run window's name field is the settings change that follows (its typed name is
// saved at once): the copy still holds every byte of the old file.
TEST(EndToEnd, ASettingsFileThatCannotBeReadIsKeptAsideAndNamedOnScreenAndNoSaveWritesOverIt) {
    if (!std::getenv("DISPLAY") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server (scripts/with-services)";

    const std::string trailingComma = R"({
  "custom_words": [{"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "word": "kubernetes"}],
  "has_completed_onboarding": true,
  "user_name": "Ada",
})";
    const std::string tooDeep =
        R"({"user_name": "Ada", "deep": )" + std::string(4081, '[') + std::string(4081, ']') + "}";
    const struct {
        const char* name;
        std::string text;
        std::string reason;
    } cases[] = {{"trailing comma", trailingComma, "not valid JSON at line 5, column 1"},
                 {"nested too deep", tooDeep, "nested deeper than 64 levels"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TemporaryDirectory root;
        ProgramHome program(root.path());
        const fs::path file = program.support() / "config.json";
        testsupport::writeFile(file, c.text);
        testsupport::FakeModelHub hub;
        auto environment = program.environment(hub);
        const fs::path appLog = root / "kavel.log";
        BackgroundProcess app(KAVEL_APP, {}, environment, appLog);
        const std::string notice = "read its settings$";
        ASSERT_TRUE(eventually([&] { return showsWindow(app.pid(), notice); }, 90)) << readAll(appLog);
        const auto copies = unreadableCopies(program);
        ASSERT_EQ(copies.size(), 1u) << readAll(appLog);
        EXPECT_EQ(readAll(copies[0]), c.text);
        EXPECT_THAT(readAll(appLog), testing::HasSubstr("[config] " + file.string() + " could not be read (" +
                                                        c.reason + "): moved it to " + copies[0].string()));

        // OK, the box's default button, closes it.
        const auto found =
            xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(app.pid()), "--name", notice});
        const std::string box = found.standardOutput.substr(0, found.standardOutput.find('\n'));
        ASSERT_TRUE(eventually(
            [&] {
                xdotool({"windowactivate", "--sync", box});
                xdotool({"key", "--window", box, "Return"});
                return eventually([&] { return !showsWindow(app.pid(), notice); }, 2);
            },
            90))
            << "the notice stayed";

        // The first run's name field, in the middle of the first step (as a new user's run types it).
        ASSERT_TRUE(eventually([&] { return showsWindow(app.pid(), "^Welcome to Kavel$"); }, 90)) << readAll(appLog);
        const std::string onboarding = firstWindow("^Welcome to Kavel$");
        ASSERT_TRUE(eventually(
            [&] {
                xdotool({"windowactivate", "--sync", onboarding});
                click(onboarding, 360, 336);
                xdotool({"type", "--delay", "50", "Bo"});
                return eventually([&] { return program.config().value("user_name", "").ends_with("Bo"); }, 5);
            },
            90))
            << readAll(file) << readAll(appLog);
        EXPECT_EQ(readAll(copies[0]), c.text) << "the save left the copy as it was";
        // The settings started afresh: a file of the usual size, with nothing of the old one.
        EXPECT_LT(fs::file_size(file), 4096u);
        EXPECT_FALSE(program.config().value("has_completed_onboarding", true));
        EXPECT_EQ(program.config().value("custom_words", nlohmann::json::array()).size(), 1u);
        EXPECT_EQ(unreadableCopies(program), copies);
        EXPECT_FALSE(showsWindow(app.pid(), notice)) << "shown once";
        EXPECT_EQ(occurrences(readAll(appLog), "[config] "), 1u) << readAll(appLog);
        const int status = app.end();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(appLog);
    }
}

/// The floating pill of the program `pid`: its visible window of an idle pill's size (48 × 24, or
/// 232 × 32 under the pointer).
std::optional<ScreenRect> pillOf(pid_t pid) {
    const std::string found = xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)}).standardOutput;
    for (size_t at = 0; at < found.size();) {
        const size_t end = std::min(found.find('\n', at), found.size());
        const ScreenRect window = windowGeometry(found.substr(at, end - at));
        at = end + 1;
        if ((window.width == 48 && window.height == 24) || (window.width == 232 && window.height == 32)) return window;
    }
    return std::nullopt;
}

// A hand edit leaves a trailing comma in config.json while Kavel runs, and the user then drags
// the pill: the file the drag saves holds the user's settings and the pill's new place (the
// broken one is kept aside), and the next start opens no Welcome window but dictates at once.
TEST(EndToEnd, APillDraggedAfterTheSettingsFileBrokeSavesTheUsersSettingsWithItsNewPlace) {
    if (!std::getenv("DISPLAY") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server (scripts/with-services)";

    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    const fs::path file = program.support() / "config.json";
    testsupport::writeFile(file, R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false,
        "user_name": "Ada", "indicator_origin": {"x": 400, "y": 300},
        "custom_words": [{"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "word": "kubernetes"}]})");
    testsupport::FakeModelHub hub;
    serveOfferedWhisperModel(hub, root / "whisper");
    auto environment = program.environment(hub);
    const auto ready = [](const fs::path& log) {
        return readAll(log).find("[whisper.cpp] model ready") != std::string::npos;
    };
    const fs::path appLog = root / "kavel.log";
    BackgroundProcess app(KAVEL_APP, {}, environment, appLog);
    ASSERT_TRUE(eventually([&] { return ready(appLog) && pillOf(app.pid()); }, 90)) << readAll(appLog);

    // The hand edit: a comma after the last member, saved whole as an editor does.
    std::string broken = readAll(file);
    broken.insert(broken.rfind('}'), ",");
    fs::rename(testsupport::writeFile(program.support() / "config.json.edited", broken), file);

    // The drag, through XTest: press on the pill's middle, move by steps, let go.
    const auto moved = [&] {
        const nlohmann::json now = program.config();
        return now.is_object() && now.contains("indicator_origin") &&
               now["indicator_origin"].value("x", 400.0) != 400.0;
    };
    ASSERT_TRUE(eventually(
        [&] {
            const std::optional<ScreenRect> pill = pillOf(app.pid());
            if (!pill) return false;
            xdotool({"mousemove", std::to_string(pill->centreX()), std::to_string(pill->centreY())});
            xdotool({"mousedown", "1"});
            for (int step = 0; step < 6; ++step) xdotool({"mousemove_relative", "--", "10", "8"});
            xdotool({"mouseup", "1"});
            return eventually(moved, 5);
        },
        90))
        << readAll(file) << readAll(appLog);
    const nlohmann::json saved = program.config();
    EXPECT_EQ(saved.value("user_name", ""), "Ada");
    EXPECT_TRUE(saved.value("has_completed_onboarding", false));
    EXPECT_NE(saved.dump().find("kubernetes"), std::string::npos) << saved.dump();
    EXPECT_GT(saved["indicator_origin"]["x"].get<double>(), 430.0) << saved.dump();
    const auto copies = unreadableCopies(program);
    ASSERT_EQ(copies.size(), 1u) << readAll(appLog);
    EXPECT_EQ(readAll(copies[0]), broken);
    EXPECT_TRUE(eventually([&] { return showsWindow(app.pid(), "read its settings$"); }, 30)) << "the user is told";
    const int status = app.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(appLog);

    // The next start is a returning user's: it warms the model up instead of welcoming, and puts
    // the pill where it was dragged.
    const fs::path nextLog = root / "next.log";
    BackgroundProcess next(KAVEL_APP, {}, environment, nextLog);
    const std::string welcome = "^Welcome to Kavel$";
    ASSERT_TRUE(
        eventually([&] { return (ready(nextLog) && pillOf(next.pid())) || showsWindow(next.pid(), welcome); }, 90))
        << readAll(nextLog);
    EXPECT_FALSE(showsWindow(next.pid(), welcome)) << readAll(file);
    const std::optional<ScreenRect> pill = pillOf(next.pid());
    ASSERT_TRUE(pill);
    EXPECT_NEAR(pill->centreX(), saved["indicator_origin"]["x"].get<double>(), 1.0);
    EXPECT_EQ(unreadableCopies(program), copies);
}

}  // namespace
