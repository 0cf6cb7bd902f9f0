/*
 * Gives controller tests a whole KavelController whose surroundings they can steer and inspect. A
 * test sets fields on the fakes or swaps in real ports, then calls make or makeReady, which
 * gathers everything into ControllerServices. Most fakes write to the fixture's one EventLog, so
 * the order of calls can be compared across ports. Nothing runs by itself: background blocks wait
 * in ManualExecutor, and main-queue work and timers wait for the virtual clock to be run or
 * advanced.
 */
#pragma once
// Fakes of every controller port, recording what the controller asked of them in one event list,
// and a fixture that builds a controller over them with a real config.json and kavel.db in a
// temporary folder, HOME and TMPDIR pointing there, and virtual clocks for both executors.
#include "KavelNativeApp/Controller/KavelController.h"
#include "TestSupport/MemorySecretStore.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace controllertest {

using namespace kavel::app;

// Events are whole strings with their argument included, and has, count and index compare them
// exactly. A search for "hotkey.start" therefore does not find "hotkey.start 0".
struct EventLog {
    std::vector<std::string> events;
    void add(std::string event) { events.push_back(std::move(event)); }
    bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
    long count(const std::string& event) const { return std::count(events.begin(), events.end(), event); }
    /// Position of the first event, or -1.
    long index(const std::string& event) const {
        // Comparing two positions tells which call came first; -1 sorts before every real
        // position, so check that an event exists before relying on its order.
        auto it = std::find(events.begin(), events.end(), event);
        return it == events.end() ? -1 : it - events.begin();
    }
};

/// A background queue whose blocks run only when the test says so, in any order it picks.
class ManualExecutor final : public platform::MainExecutor {
public:
    void post(std::function<void()> block) override { blocks.push_back(std::move(block)); }
    // The delay is ignored: the block joins the queue at once and waits for run like any other.
    // The returned task has no tie to the block, so cancelling it does not take the block out of
    // the queue.
    std::shared_ptr<platform::ScheduledTask> postAfter(double, std::function<void()> block) override {
        post(std::move(block));
        return std::make_shared<platform::ScheduledTask>();
    }
    // The block is moved out and erased before it is called, so it can post further blocks without
    // disturbing the one being run. An index past the end throws from at.
    void run(size_t index) {
        auto block = std::move(blocks.at(index));
        blocks.erase(blocks.begin() + static_cast<long>(index));
        block();
    }
    // Runs the oldest block first and goes on with those posted along the way, until the queue is
    // empty. A block that keeps reposting itself would keep this loop going.
    void runAll() {
        while (!blocks.empty()) run(0);
    }
    std::deque<std::function<void()>> blocks;
};

// Answers through replaceable functions. Preloads and shutdown go to the event log, while
// transcriptions are tracked by their sample count instead.
struct FakeRuntime : SpeechRuntime {
    explicit FakeRuntime(EventLog& log) : log(log) {}
    EventLog& log;
    // When unset, a preload returns at once without reporting progress, which is enough for
    // makeReady to reach the ready state.
    std::function<void(const RuntimeBackend&, PreloadProgress)> onPreload;
    // The spaces around the default text are deliberate test data: the controller is expected to
    // trim them before it stores or pastes.
    std::function<std::string(const std::vector<float>&)> onTranscribe = [](const std::vector<float>&) {
        return std::string(" Hello world. ");
    };
    std::vector<size_t> transcribedSizes;
    SerializedCustomWords lastCustomWords;
    // When unset, makeLiveDictation returns null, meaning that no live dictation is available.
    std::function<std::unique_ptr<LiveDictation>()> onLive;

    void preload(const RuntimeBackend& backend, PreloadProgress progress) override {
        log.add("runtime.preload " + backend.backend);
        if (onPreload) onPreload(backend, std::move(progress));
    }
    void preloadOnboarding(const RuntimeBackend& backend, PreloadProgress progress) override {
        log.add("runtime.preloadOnboarding " + backend.backend);
        if (onPreload) onPreload(backend, std::move(progress));
    }
    std::string transcribeDictation(const std::vector<float>& samples, const RuntimeBackend&, bool,
                                    const SerializedCustomWords& words) override {
        // Noted before onTranscribe runs, so a transcription that throws is counted too.
        transcribedSizes.push_back(samples.size());
        lastCustomWords = words;
        return onTranscribe(samples);
    }
    void shutdown() override { log.add("runtime.shutdown"); }
    std::unique_ptr<LiveDictation> makeLiveDictation() override { return onLive ? onLive() : nullptr; }
    std::string filterFillerWords(const std::string& text) override { return text; }
};

// Plays back whatever the test puts into samples. The test fills them after start, and they stay
// there for later recordings until replaced.
struct FakeRecorder : DictationRecorder {
    explicit FakeRecorder(EventLog& log) : log(log) {}
    EventLog& log;
    bool failPrepare = false, failStart = false, running = false;
    std::vector<float> samples;
    void prepare() override {
        // The event is logged before the failure is thrown, here and in start, so the log shows
        // the attempt even when it fails.
        log.add("recorder.prepare");
        if (failPrepare) throw std::runtime_error("No audio input available");
    }
    void start() override {
        log.add("recorder.start");
        if (failStart) throw std::runtime_error("engine refused");
        running = true;
    }
    std::optional<std::vector<float>> stop() override {
        log.add("recorder.stop");
        // No value stands for "nothing recorded", either because no recording runs or because the
        // test left the samples empty.
        if (!running || samples.empty()) return std::nullopt;
        running = false;
        // Returns a copy, so a following dictation can reuse the same samples without setting them
        // again.
        return samples;
    }
    void cancel() override {
        log.add("recorder.cancel");
        running = false;
    }
    std::vector<float> currentSamples() const override { return samples; }
    size_t currentSampleCount() const override { return samples.size(); }
    // A constant that tests can recognise when it comes back through the indicator's power
    // provider.
    float currentPower() const override { return -20.0f; }
};

// Keeps the settings the controller hands over and lets a test fire the key callbacks inherited
// from HotkeyControl directly.
struct FakeHotkey : HotkeyControl {
    explicit FakeHotkey(EventLog& log) : log(log) {}
    EventLog& log;
    uint16_t keyCode = 0;
    bool doubleTap = false, running = false, toggle = false;
    void setTargetKeyCode(uint16_t code) override { keyCode = code; }
    void setDoubleTapEnabled(bool enabled) override { doubleTap = enabled; }
    void start() override {
        // The key code is part of the event, so a test can tell which key was active when
        // listening began; set the code before calling start.
        log.add("hotkey.start " + std::to_string(keyCode));
        running = true;
    }
    void stop() override {
        log.add("hotkey.stop");
        running = false;
    }
    bool isRunning() const override { return running; }
    bool toggleActive() const override { return toggle; }
    void setToggleActive(bool active) override { toggle = active; }
    bool releaseHold() override {
        log.add("hotkey.releaseHold");
        // Ending a hold takes the same path as letting go of the key: onStop runs synchronously,
        // before releaseHold returns.
        if (onStop) onStop();
        return true;
    }
    bool keyDown = false;  // after a hold that releaseHold ended
    bool keyDownAfterEndedHold() const override { return keyDown; }
};

// Records each text handed over for delivery and reports whatever outcome the test has chosen.
struct FakeDelivery : TextDelivery {
    explicit FakeDelivery(EventLog& log) : log(log) {}
    EventLog& log;
    PasteResult result = PasteResult::pasted;
    // The application in front when a dictation begins. Its identifier is not "kavel", so
    // isExternalTarget accepts it as a place to paste into.
    std::optional<DesktopTarget> front = DesktopTarget{42, 4242, std::string("xterm")};
    std::vector<std::string> pasted, copied, typed;
    std::vector<std::optional<DesktopTarget>> targets;
    PasteResult paste(const std::string& text, const std::optional<DesktopTarget>& target) override {
        log.add("paste");
        // Text and target are recorded whatever result says, so pasted counts attempts and not
        // successes. Both lists grow together and share their indexes.
        pasted.push_back(text);
        targets.push_back(target);
        return result;
    }
    // Reports copied regardless of result, which applies to paste alone.
    PasteResult copyOnly(const std::string& text) override {
        copied.push_back(text);
        return PasteResult::copied;
    }
    void typeText(const std::string& text) override { typed.push_back(text); }
    std::optional<DesktopTarget> frontmostApplication() override { return front; }
    bool isExternalTarget(const DesktopTarget& target) override { return target.identifier != "kavel"; }
};

// Remembers what the recording indicator was last told to show. State stays empty until the
// controller first sets one, which differs from having been set to idle.
struct FakeIndicator : IndicatorControl {
    explicit FakeIndicator(EventLog& log) : log(log) {}
    EventLog& log;
    std::vector<std::string> warnings;  // "icon text"
    std::optional<DictationState> state;
    bool toggleDictation = false;
    std::string hotkeyLabel;
    std::function<float()> power;
    void setState(DictationState s, const AppConfig&) override { state = s; }
    void refresh(const AppConfig&) override { log.add("indicator.refresh"); }
    void showWarning(const std::string& text, const std::string& icon, double seconds) override {
        // Every warning must last 2.5 seconds; any other duration fails the running test here.
        EXPECT_EQ(seconds, 2.5);
        // Icon and text are joined with a space, so one string such as "! Nothing to paste yet"
        // covers both in a comparison.
        warnings.push_back(icon + " " + text);
    }
    void setPowerProvider(std::function<float()> provider) override { power = std::move(provider); }
    void setIsToggleDictation(bool on) override { toggleDictation = on; }
    void setHotkeyLabel(const std::string& label) override { hotkeyLabel = label; }
    void close() override { log.add("indicator.close"); }
};

// Status item, notices and window openings are logged, while menu rebuilds are counted. The
// history and preferences refreshes leave no trace.
struct FakeInterface : InterfaceControls {
    explicit FakeInterface(EventLog& log) : log(log) {}
    EventLog& log;
    bool statusItem = false;
    std::string statusTitle;
    int menuRebuilds = 0;
    void createStatusItem() override {
        log.add("interface.statusItem");
        statusItem = true;
    }
    bool hasStatusItem() const override { return statusItem; }
    void setStatusTitle(const std::string& title) override { statusTitle = title; }
    void rebuildMenu() override { ++menuRebuilds; }
    void refreshHistoryWindow() override {}
    void refreshPreferencesWindow() override {}
    void showHistoryWindow() override { log.add("interface.showHistory"); }
    void showOnboardingWindow() override { log.add("interface.showOnboarding"); }
    void closeOnboardingWindow() override { log.add("interface.closeOnboarding"); }
    std::vector<std::string> notices;  // "title: text"
    void showNotice(const std::string& title, const std::string& text) override {
        log.add("interface.notice");
        notices.push_back(title + ": " + text);
    }
};

// Everything is granted by default. A test changes readiness and the controller sees it at its
// next call to current.
struct FakePermissions : PermissionProvider {
    explicit FakePermissions(EventLog& log) : log(log) {}
    EventLog& log;
    PermissionReadiness readiness{PermissionState::granted, PermissionState::granted, PermissionState::granted};
    // Counts the calls to current, which lets a test prove that permissions were read again, or
    // were not.
    int checks = 0;
    // Holds the controller's callback until the test calls it, so the time between asking and
    // answering can be examined.
    std::function<void()> microphoneAnswer;
    PermissionReadiness current() override {
        ++checks;
        return readiness;
    }
    void requestMicrophone(std::function<void()> answered) override {
        log.add("permissions.requestMicrophone");
        microphoneAnswer = std::move(answered);
    }
    void requestAccessibility() override { log.add("permissions.requestAccessibility"); }
    bool opensSettings = true;
    bool openSettingsPane(const std::string& anchor) override {
        log.add("permissions.open " + anchor);
        return opensSettings;
    }
};

// Has no event log; tests read its fields. The recording flag also answers exists, so a meeting
// here exists exactly while it records.
struct FakeMeetings : MeetingControl {
    bool recording = false;
    int stops = 0;
    // Empty until the controller asks for a pause in meeting detection, afterwards the latest time
    // it asked for.
    std::optional<platform::MainExecutor::Clock::time_point> suppressedUntil;
    bool isRecording() const override { return recording; }
    bool exists() const override { return recording; }
    void discardWithConfirmation() override {}
    void discard() override {}
    void stop() override { ++stops; }
    void suppressDetectionUntil(platform::MainExecutor::Clock::time_point until) override { suppressedUntil = until; }
    void shutdown() override {}
};

struct FakeActivations : ActivationObserver {
    explicit FakeActivations(EventLog& log) : log(log) {}
    EventLog& log;
    void start() override { log.add("activations.start"); }
    void stop() override { log.add("activations.stop"); }
};

class ControllerTest : public ::testing::Test {
protected:
    // Member initialisers run before this body, the store's among them, so they build their paths
    // from directory and not from the environment set here. The controller comes later, in make,
    // and finds the variables in place.
    ControllerTest() {
        environment.set("HOME", directory.path().string())
            .set("TMPDIR", directory.path().string())
            .set("KAVEL_SUPPORT_DIR", (directory / "support").string());
        std::filesystem::create_directories(directory / "support");
    }

    std::filesystem::path configFile() const { return directory / "support/config.json"; }

    /// Writes config.json with onboarding completed (unless the test's JSON says otherwise).
    void writeConfig(const std::string& json) { testsupport::writeFile(configFile(), json); }

    /// Puts the offered whisper model's file where the settings look for the downloaded model.
    void markModelDownloaded() { testsupport::writeFile(directory / ".cache/kavel/models/ggml-small.en.bin", "x"); }

    KavelController& make() {
        // Each real port that is set wins over its fake, so set them before calling make; changing
        // a pointer afterwards does not affect the controller already built. A second call builds
        // the new controller before the old one is destroyed, and both use the same executors and
        // store.
        ControllerServices services;
        services.main = main;
        services.background = background;
        // Kept in a local because makeRealIndicator needs the very store that the controller uses.
        // That store does not exist before this point, which is why that indicator is given as a
        // function.
        auto configStore = std::make_shared<ConfigStore>(configFile(), secrets);
        services.configStore = configStore;
        services.dictationStore = store;
        services.runtime = realRuntime ? realRuntime : runtime;
        services.recorder = realRecorder ? realRecorder : std::shared_ptr<DictationRecorder>(recorder);
        services.hotkey = realHotkey ? realHotkey : std::shared_ptr<HotkeyControl>(hotkey);
        services.delivery = realDelivery ? realDelivery : std::shared_ptr<TextDelivery>(delivery);
        if (realIndicator)
            services.indicator = realIndicator;
        else if (makeRealIndicator)
            services.indicator = makeRealIndicator(*configStore);
        else
            services.indicator = indicator;
        services.interface = realInterface ? realInterface : std::shared_ptr<InterfaceControls>(interface);
        services.permissions = realPermissions ? realPermissions : std::shared_ptr<PermissionProvider>(permissions);
        services.meetings = meetings;
        services.activations = activations;
        controller = std::make_unique<KavelController>(RuntimePaths{directory.path(), {}, {}, {}}, std::move(services));
        return *controller;
    }

    /// A started controller whose backend is ready.
    KavelController& makeReady() {
        writeConfig(R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false})");
        make().start();
        // Background work goes first, then the main queue, where its results arrive. In the
        // opposite order the controller would not be ready yet.
        background->runAll();
        main->runUntilIdle();
        // An EXPECT because the ASSERT macros return without a value, which a function returning a
        // reference does not allow.
        EXPECT_EQ(controller->appState().transcriptionReadiness(), TranscriptionReadiness::ready());
        return *controller;
    }

    /// Holds the key for `seconds` of virtual time with `sampleCount` samples recorded, then releases.
    void dictate(double seconds, size_t sampleCount) {
        controller->handlePrepare();
        controller->handleStart();
        // Samples are filled in after the start and are independent of the time held, so a test
        // can combine 0.29 s with 8000 samples or a full second with none.
        recorder->samples.assign(sampleCount, 0.1f);
        main->advance(seconds);
        controller->handleStop();
        // The transcription runs on the background queue; delivery and the return to idle then
        // follow on the main queue.
        background->runAll();
        main->runUntilIdle();
    }

    // Declared first and so destroyed last, since the database, the config file and the
    // environment paths lie inside it.
    testsupport::TemporaryDirectory directory;
    testsupport::ScopedEnvironment environment;
    // The fakes keep a reference to this log, so it has to stay declared above them.
    EventLog log;
    std::shared_ptr<testsupport::VirtualClockExecutor> main = std::make_shared<testsupport::VirtualClockExecutor>();
    std::shared_ptr<ManualExecutor> background = std::make_shared<ManualExecutor>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<kavel::DictationStore> store = std::make_shared<kavel::DictationStore>(directory / "kavel.db");
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>(log);
    /// When set, the controller runs on these instead of the fakes.
    std::shared_ptr<SpeechRuntime> realRuntime;
    std::shared_ptr<HotkeyControl> realHotkey;
    std::shared_ptr<InterfaceControls> realInterface;
    std::shared_ptr<PermissionProvider> realPermissions;
    std::shared_ptr<DictationRecorder> realRecorder;
    std::shared_ptr<TextDelivery> realDelivery;
    std::shared_ptr<IndicatorControl> realIndicator;
    /// The indicator on the controller's own settings store.
    std::function<std::shared_ptr<IndicatorControl>(ConfigStore&)> makeRealIndicator;
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>(log);
    std::shared_ptr<FakeHotkey> hotkey = std::make_shared<FakeHotkey>(log);
    std::shared_ptr<FakeDelivery> delivery = std::make_shared<FakeDelivery>(log);
    std::shared_ptr<FakeIndicator> indicator = std::make_shared<FakeIndicator>(log);
    std::shared_ptr<FakeInterface> interface = std::make_shared<FakeInterface>(log);
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>(log);
    std::shared_ptr<FakeMeetings> meetings = std::make_shared<FakeMeetings>();
    std::shared_ptr<FakeActivations> activations = std::make_shared<FakeActivations>(log);
    // Declared last so that it is destroyed first, while the ports, the executors and the log it
    // may still use are alive.
    std::unique_ptr<KavelController> controller;
};

}  // namespace controllertest
