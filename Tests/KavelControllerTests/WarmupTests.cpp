#include "ControllerFixture.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/HangBound.h"
#include "TestSupport/TinyWhisperModel.h"
#include "WhisperRuntime.h"

#include <chrono>
#include <thread>

namespace controllertest {
namespace {

using R = TranscriptionReadiness;

TEST_F(ControllerTest, ProgressMessagesMapToReadiness) {
    make();
    struct Case {
        double fraction;
        std::optional<std::string> message;
        R expected;
    };
    const Case cases[] = {
        {0.9, "Warming up Kavel...", R::warmingUp()},
        {0.3, "Loading Kavel...", R::downloading(0.3, "Loading Kavel...")},
        {0.5, "", R::downloading(0.5, "Downloading Kavel...")},
        {0.5, std::nullopt, R::downloading(0.5, "Downloading Kavel...")},
        {1.0, "Kavel ready", R::ready()},
        {1.0, "READY", R::ready()},
        // "ready" inside a longer word is not readiness.
        {0.4, "already cached", R::downloading(0.4, "already cached")},
        {1.2, "Downloading Kavel...", R::downloading(1.2, "Downloading Kavel...")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.value_or("<none>"));
        controller->handlePreloadProgress(c.fraction, c.message);
        EXPECT_EQ(controller->appState().transcriptionReadiness(), c.expected);
    }
}

TEST_F(ControllerTest, OnlyTheNewestWarmUpDecidesReadiness) {
    struct Case {
        const char* name;
        bool firstFails, secondFails;
        bool firstFinishesLast;
        bool cancelByShutdown;
        R expected;
    };
    const Case cases[] = {
        {"older success finishes last", false, true, true, false, R::failed("load failed 2")},
        {"older failure after newer success", true, false, true, false, R::ready()},
        {"in order", false, false, false, false, R::ready()},
        {"newer fails", false, true, false, false, R::failed("load failed 2")},
        {"shutdown cancels", false, false, false, true, R::warmingUp()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        markModelDownloaded();
        make();
        int call = 0;
        runtime->onPreload = [&](const RuntimeBackend&, PreloadProgress progress) {
            const int me = c.firstFinishesLast ? 3 - ++call : ++call;  // which warm-up this load belongs to
            progress(0.5, std::string("Kavel ready"));  // a progress line from a stale load is dropped too
            if ((me == 1 && c.firstFails) || (me == 2 && c.secondFails))
                throw std::runtime_error("load failed " + std::to_string(me));
        };
        controller->warmTranscriptionBackend(std::nullopt, true);
        controller->warmTranscriptionBackend(std::nullopt, true);
        EXPECT_EQ(controller->appState().transcriptionReadiness(), R::warmingUp());
        if (c.cancelByShutdown) controller->shutdown();
        if (c.firstFinishesLast) {
            background->run(1);
            main->runUntilIdle();
            background->run(0);
        } else {
            background->runAll();
        }
        main->runUntilIdle();
        EXPECT_EQ(controller->appState().transcriptionReadiness(), c.expected);
        controller.reset();
    }
}

TEST_F(ControllerTest, UnforcedWarmUpSkipsAReadyBackend) {
    makeReady();
    const auto preloads = log.count("runtime.preload whisper");
    controller->warmTranscriptionBackend(std::nullopt, false);
    EXPECT_TRUE(background->blocks.empty());
    controller->warmTranscriptionBackend(std::nullopt, true);
    background->runAll();
    main->runUntilIdle();
    EXPECT_EQ(log.count("runtime.preload whisper"), preloads + 1);
}

TEST_F(ControllerTest, OnboardingDownloadReportsFirstAndLast) {
    make();
    runtime->onPreload = [](const RuntimeBackend&, PreloadProgress progress) {
        progress(0.4, std::string("Downloading Kavel..."));
    };
    std::vector<std::pair<double, std::optional<std::string>>> reports;
    std::optional<std::optional<std::string>> outcome;
    controller->downloadModelForOnboarding(
        BackendOption{"qwen", "x", "", "", "", false},
        [&](double fraction, std::optional<std::string> message) { reports.emplace_back(fraction, message); },
        [&](std::optional<std::string> error) { outcome = error; });
    background->runAll();
    main->runUntilIdle();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports.front(), std::make_pair(0.0, std::optional<std::string>("Preparing Kavel...")));
    // Field by field: GCC 12 with the sanitizers sees a false use of an uninitialised string in a
    // pair holding an empty optional.
    EXPECT_EQ(reports.back().first, 1.0);
    EXPECT_FALSE(reports.back().second);
    EXPECT_TRUE(log.has("runtime.preloadOnboarding whisper"));  // only the offered backend
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);

    runtime->onPreload = [](const RuntimeBackend&, PreloadProgress) {
        throw std::runtime_error("Unknown transcription backend: x");
    };
    controller->downloadModelForOnboarding(BackendOption::offered(), {},
                                           [&](std::optional<std::string> error) { outcome = error; });
    background->runAll();
    main->runUntilIdle();
    EXPECT_EQ(*outcome, std::optional<std::string>("Unknown transcription backend: x"));
    // A failed setup is failed readiness, not the last download figure.
    EXPECT_EQ(controller->appState().transcriptionReadiness(), R::failed("Unknown transcription backend: x"));
}

// A download reports every few kilobytes (the offered 488 MB file some thirty thousand times), and
// each figure the main thread takes redraws the pages and rebuilds the status menu. Here 1,000
// reports come within one second of the controller's clock: the menu and the setup page take at
// most ten figures a second, and the newest one once its time is up.
TEST_F(ControllerTest, ADownloadReportingEveryMillisecondReachesTheMenuAndThePageTenTimesASecond) {
    for (const bool onboarding : {false, true}) {
        SCOPED_TRACE(onboarding ? "onboarding setup" : "warm-up");
        writeConfig(onboarding ? R"({})" : R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false})");
        make().start();
        main->runUntilIdle();
        ASSERT_TRUE(interface->statusItem);
        int pageReports = 0;
        int rebuilds = -1;
        std::optional<R> shownAfterTheLast;
        runtime->onPreload = [&](const RuntimeBackend&, PreloadProgress progress) {
            const int before = interface->menuRebuilds;
            for (int i = 1; i <= 1000; ++i) {
                progress(i / 1000.0 * 0.9, std::string("Downloading ggml-small.en..."));
                main->advance(0.001);
            }
            main->advance(0.1);
            rebuilds = interface->menuRebuilds - before;
            shownAfterTheLast = controller->appState().transcriptionReadiness();
        };
        if (onboarding) {
            controller->downloadModelForOnboarding(BackendOption::offered(),
                                                   [&](double, std::optional<std::string>) { ++pageReports; }, {});
        }
        background->runAll();
        main->runUntilIdle();
        EXPECT_GE(rebuilds, 9);
        EXPECT_LE(rebuilds, 12);
        if (onboarding) {
            EXPECT_GE(pageReports, 10);
            EXPECT_LE(pageReports, 14);  // with "Preparing Kavel..." before and the end after
        }
        EXPECT_EQ(shownAfterTheLast, R::downloading(0.9, "Downloading ggml-small.en..."));
        EXPECT_EQ(controller->appState().transcriptionReadiness(), R::ready());
        controller.reset();
    }
}

const char* const setupFailedWarning = "\u22ef Kavel setup failed. Open Settings to retry";

// A loader that queues its report on the main thread itself (as the engine's loaders do) delivers
// it after the outcome: the failure stands until a retry starts.
TEST_F(ControllerTest, AFailedLoadStaysFailedUntilARetryEvenWhenAReportArrivesLate) {
    for (const bool onboarding : {false, true}) {
        SCOPED_TRACE(onboarding ? "onboarding setup" : "warm-up");
        writeConfig(onboarding ? R"({})" : R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false})");
        make().start();
        std::vector<std::pair<double, std::optional<std::string>>> viewReports;
        runtime->onPreload = [&](const RuntimeBackend&, PreloadProgress progress) {
            main->post([progress] { progress(0.0, std::string("Downloading ggml-small.en-q5_1...")); });
            throw std::runtime_error("Could not connect to the server.");
        };
        if (onboarding) {
            controller->downloadModelForOnboarding(BackendOption::offered(),
                                                   [&](double fraction, std::optional<std::string> message) {
                                                       viewReports.emplace_back(fraction, message);
                                                   },
                                                   {});
        }
        background->runAll();
        main->runUntilIdle();
        EXPECT_EQ(controller->appState().transcriptionReadiness(), R::failed("Could not connect to the server."));
        if (onboarding) {
            EXPECT_EQ(viewReports.size(), 1u) << "only the first report: the late one is dropped";
        }

        controller->handlePrepare();
        controller->handleStart();
        ASSERT_FALSE(indicator->warnings.empty());
        EXPECT_EQ(indicator->warnings.back(), setupFailedWarning);

        // A retry starts a new load, and with it a new readiness.
        runtime->onPreload = {};
        controller->warmTranscriptionBackend(std::nullopt, true);
        EXPECT_EQ(controller->appState().transcriptionReadiness(), R::downloading(0.0, "Downloading Kavel..."));
        background->runAll();
        main->runUntilIdle();
        EXPECT_EQ(controller->appState().transcriptionReadiness(), R::ready());
        controller.reset();
        indicator->warnings.clear();
    }
}

// The real coordinator: the offered whisper model from a hub that refuses, or from no usable hub
// address at all. Start-up's warm-up and the onboarding setup both end in failed readiness.
TEST_F(ControllerTest, AnUnreachableHubLeavesTheSetupFailed) {
    environment.set("REGISTRY_URL", "http://127.0.0.1:9");  // the detector and diarizer fail at once too
    for (const std::string hub : {"http://127.0.0.1:9", "", "not a hub address"}) {
        for (const bool onboarding : {false, true}) {
            SCOPED_TRACE(hub + (onboarding ? " / onboarding setup" : " / warm-up"));
            const auto models = directory / ("models" + std::to_string(onboarding));
            realRuntime = makeWhisperRuntime(main, hub, models);
            writeConfig(onboarding ? R"({})"
                                   : R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false})");
            make().start();
            std::optional<std::optional<std::string>> outcome;
            if (onboarding) {
                controller->downloadModelForOnboarding(BackendOption::offered(), {},
                                                       [&](std::optional<std::string> error) { outcome = error; });
            }
            background->runAll();
            main->runUntilIdle();
            const R readiness = controller->appState().transcriptionReadiness();
            EXPECT_EQ(readiness.kind, R::Case::failed);
            if (onboarding) {
                ASSERT_TRUE(outcome && *outcome);
                EXPECT_EQ(readiness, R::failed(**outcome));
            }
            controller->handlePrepare();
            ASSERT_FALSE(indicator->warnings.empty());
            EXPECT_EQ(indicator->warnings.back(), setupFailedWarning);
            EXPECT_TRUE(std::filesystem::is_empty(models)) << "nothing lands under the model's name";
            controller.reset();
            realRuntime.reset();
            indicator->warnings.clear();
        }
    }
}

// The model offered before is on disk and the offered one downloads (the hub holds it half sent):
// the engine is ready on the file on disk and a dictation is recognised with it, and the background
// fetch never puts the ready state back to "downloading", also when it fails.
TEST_F(ControllerTest, AWhisperFileOnDiskDictatesWhileTheOfferedOneDownloadsAndReadinessStaysReady) {
    const auto models = directory / ".cache/kavel/models";
    std::filesystem::create_directories(models);
    std::filesystem::create_directories(directory / "served");
    testsupport::writeTinyWhisperModel(models / "ggml-small.en-q5_1.bin");
    testsupport::writeTinyWhisperModel(directory / "served/ggml-small.en.bin");
    testsupport::FakeModelHub hub;
    hub.serveRepository("ggerganov/whisper.cpp", directory / "served");
    const std::string offeredFile = testsupport::FakeModelHub::filePath("ggerganov/whisper.cpp", "ggml-small.en.bin");
    hub.stall(offeredFile);
    environment.set("REGISTRY_URL", "http://127.0.0.1:9");  // no detector or diarizer
    realRuntime = makeWhisperRuntime(main, hub.baseURL(), models);
    writeConfig(R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false,
                    "stt_backend": "whisper", "stt_model": "ggml-small.en-q5_1"})");
    make();
    EXPECT_EQ(controller->appState().transcriptionReadiness(), R::warmingUp());
    std::vector<R> seen;
    QObject::connect(&controller->appState(), &AppState::transcriptionReadinessChanged,
                     [&] { seen.push_back(controller->appState().transcriptionReadiness()); });
    controller->start();
    background->runAll();
    main->runUntilIdle();
    ASSERT_EQ(controller->appState().transcriptionReadiness(), R::ready());
    const auto downloads = [](const R& readiness) {
        return readiness.message.find("Downloading") != std::string::npos;
    };
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), downloads))
        << "nothing is downloaded before the engine is ready";

    ASSERT_TRUE(testsupport::holdsWithinHangBound([&] { return hub.count(offeredFile) == 1; }))
        << "the offered file is fetched";
    dictate(1.5, 24000);
    EXPECT_EQ(delivery->pasted, std::vector<std::string>{"Hello"});
    hub.releaseStalls();  // the transfer breaks off: the file on disk stays in use
    ASSERT_TRUE(testsupport::holdsWithinHangBound([&] {
        std::error_code error;
        return std::distance(std::filesystem::directory_iterator(models, error),
                             std::filesystem::directory_iterator()) == 1;
    })) << "the partial file is removed";
    main->runUntilIdle();
    dictate(1.5, 24000);
    EXPECT_EQ(delivery->pasted, (std::vector<std::string>{"Hello", "Hello"}));
    const auto firstReady = std::find(seen.begin(), seen.end(), R::ready());
    ASSERT_NE(firstReady, seen.end());
    EXPECT_TRUE(std::all_of(firstReady, seen.end(), [](const R& readiness) { return readiness == R::ready(); }));
    EXPECT_EQ(controller->appState().transcriptionReadiness(), R::ready());
}

}  // namespace
}  // namespace controllertest
