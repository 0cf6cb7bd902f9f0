// The controller's own share of a dictation's release-to-pasted time: stop the recorder, hand the
// buffer to the runtime (which answers at once: the prediction is left out), store the row in a
// real kavel.db, re-sync the application state, paste (the delivery port returns at once: the
// paste's fixed 0.12 s wait is left out) and log. Reported as `shareOfFixedWaits`, the time over
// those 0.12 s (target 10 % or less), beside a bare insert of the same row in the same database.
#include "KavelNativeApp/Controller/KavelController.h"
#include "TestSupport/MemorySecretStore.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>

namespace {

using namespace kavel::app;

// Divisor of the shareOfFixedWaits counter. The 10 % target therefore allows 0.012 s of controller
// work per dictation.
constexpr double fixedWaitSeconds = 0.12;

struct Runtime : SpeechRuntime {
    void preload(const RuntimeBackend&, PreloadProgress) override {}
    void preloadOnboarding(const RuntimeBackend&, PreloadProgress) override {}
    std::string transcribeDictation(const std::vector<float>&, const RuntimeBackend&, bool,
                                    const SerializedCustomWords&) override {
        // The same text as BareInsert stores, so the two benchmarks write rows with equal text.
        return "Hello from the benchmark.";
    }
    void shutdown() override {}
    std::unique_ptr<LiveDictation> makeLiveDictation() override { return nullptr; }
    std::string filterFillerWords(const std::string& text) override { return text; }
};
// The length handed over is fixed at 48,000 samples, however long the recording ran on the
// executor's clock.
struct Recorder : DictationRecorder {
    std::vector<float> samples = std::vector<float>(48000, 0.1f);
    bool running = false;
    void prepare() override {}
    void start() override { running = true; }
    std::optional<std::vector<float>> stop() override {
        running = false;
        // Returns a copy, so the buffer is still there for the next iteration. Copying those
        // 48,000 floats (192,000 bytes) falls inside the timed part of ReleaseToPasted.
        return samples;
    }
    void cancel() override { running = false; }
    std::vector<float> currentSamples() const override { return samples; }
    size_t currentSampleCount() const override { return samples.size(); }
    float currentPower() const override { return -30; }
};
// Raises no key events: the benchmark calls the controller's handlers itself.
struct Hotkey : HotkeyControl {
    void setTargetKeyCode(uint16_t) override {}
    void setDoubleTapEnabled(bool) override {}
    void start() override {}
    void stop() override {}
    bool isRunning() const override { return true; }
    bool toggleActive() const override { return false; }
    void setToggleActive(bool) override {}
    bool releaseHold() override { return false; }
    bool keyDownAfterEndedHold() const override { return false; }
};
// Reports the same external target every time and a successful paste, so each dictation meets the
// same answers here.
struct Delivery : TextDelivery {
    PasteResult paste(const std::string&, const std::optional<DesktopTarget>&) override { return PasteResult::pasted; }
    PasteResult copyOnly(const std::string&) override { return PasteResult::copied; }
    void typeText(const std::string&) override {}
    std::optional<DesktopTarget> frontmostApplication() override { return DesktopTarget{7, 70, std::string("editor")}; }
    bool isExternalTarget(const DesktopTarget&) override { return true; }
};
// Drops every call, the power provider included, so no drawing cost enters the figure.
struct Indicator : IndicatorControl {
    void setState(DictationState, const AppConfig&) override {}
    void refresh(const AppConfig&) override {}
    void showWarning(const std::string&, const std::string&, double) override {}
    void setPowerProvider(std::function<float()>) override {}
    void setIsToggleDictation(bool) override {}
    void setHotkeyLabel(const std::string&) override {}
    void close() override {}
};
struct Interface : InterfaceControls {
    void createStatusItem() override {}
    bool hasStatusItem() const override { return true; }
    void setStatusTitle(const std::string&) override {}
    void rebuildMenu() override {}
    void refreshHistoryWindow() override {}
    void refreshPreferencesWindow() override {}
    void showHistoryWindow() override {}
    void showOnboardingWindow() override {}
    void closeOnboardingWindow() override {}
    void showNotice(const std::string&, const std::string&) override {}
};
// Grants all three permissions. The microphone callback runs before requestMicrophone returns, so
// the caller must be ready for it by then.
struct Permissions : PermissionProvider {
    PermissionReadiness current() override {
        return {PermissionState::granted, PermissionState::granted, PermissionState::granted};
    }
    void requestMicrophone(std::function<void()> answered) override { answered(); }
    void requestAccessibility() override {}
    bool openSettingsPane(const std::string&) override { return true; }
};

// Members are destroyed in reverse order, so the temporary directory, declared first, outlives the
// store whose database lies in it.
struct Fixture {
    testsupport::TemporaryDirectory directory;
    testsupport::ScopedEnvironment environment;
    std::shared_ptr<testsupport::VirtualClockExecutor> main = std::make_shared<testsupport::VirtualClockExecutor>();
    std::shared_ptr<kavel::DictationStore> store;
    std::unique_ptr<KavelController> controller;
    // Duplicate of the process's real stderr, held so the destructor can put it back.
    int savedStderr = -1;

    Fixture() {
        // Set before the store and the controller are made, so that a path taken from these
        // variables while they are built lands in the temporary directory.
        environment.set("HOME", directory.path().string()).set("TMPDIR", directory.path().string());
        testsupport::writeFile(directory / "config.json",
                               R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false})");
        store = std::make_shared<kavel::DictationStore>(directory / "kavel.db");
        ControllerServices services;
        services.main = main;
        // One executor serves both roles, so a single runUntilIdle covers main and background
        // work, and the timed part needs no wait for another thread.
        services.background = main;
        services.configStore =
            std::make_shared<ConfigStore>(directory / "config.json", std::make_shared<MemorySecretStore>());
        services.dictationStore = store;
        services.runtime = std::make_shared<Runtime>();
        services.recorder = std::make_shared<Recorder>();
        services.hotkey = std::make_shared<Hotkey>();
        services.delivery = std::make_shared<Delivery>();
        services.indicator = std::make_shared<Indicator>();
        services.interface = std::make_shared<Interface>();
        services.permissions = std::make_shared<Permissions>();
        // The controller's log lines are part of its work; they go to /dev/null here.
        savedStderr = ::dup(STDERR_FILENO);
        // After dup2, descriptor 2 refers to /dev/null by itself, so this first descriptor can be
        // closed at once. The redirection holds for the whole process until the fixture is
        // destroyed.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
        // The services are moved away, but the fixture keeps its own shared pointers to the
        // executor and the store, which the benchmarks go on using.
        controller = std::make_unique<KavelController>(RuntimePaths{directory.path(), {}, {}, {}}, std::move(services));
        controller->start();
        // Start-up work is drained here, so it can't spill into the first timed release.
        main->runUntilIdle();
    }
    ~Fixture() {
        // The controller goes before stderr is restored, so anything it logs while being destroyed
        // still ends in /dev/null.
        controller.reset();
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
    }
};

// Keeps two clocks: the library's, paused during the recording, and its own sum, which feeds the
// counter. Each call builds a new fixture and so starts with a new database, which the iterations
// of that call share.
void ReleaseToPasted(benchmark::State& state) {
    Fixture f;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.controller->handlePrepare();
        f.controller->handleStart();
        // Moves the executor's clock by three seconds between start and stop, matching the
        // duration BareInsert stores.
        f.main->advance(3.0);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        f.controller->handleStop();
        // Runs what handleStop left queued. It must stay before the clock is read, or that work
        // would go uncounted.
        f.main->runUntilIdle();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Mean seconds per dictation over the fixed wait: 100 iterations taking 0.6 s in all give
    // 0.006 s each, and 0.006 / 0.12 = 0.05, or 5 %.
    state.counters["shareOfFixedWaits"] = seconds / static_cast<double>(state.iterations()) / fixedWaitSeconds;
}

// Uses the full fixture, so the row goes into a database set up the same way as in
// ReleaseToPasted. The time is read once before the loop, which leaves only the insert to be
// measured; all rows carry the same start and end.
void BareInsert(benchmark::State& state) {
    Fixture f;
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state) f.store->insertDictation("Hello from the benchmark.", 3.0, "", now, now);
}

}  // namespace

// No iteration count is set, so the library picks one by running the function with growing counts
// until the time is long enough.
BENCHMARK(ReleaseToPasted)->Unit(benchmark::kMillisecond);
BENCHMARK(BareInsert)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
