/*
 * Drives a TranscriptionCoordinator end to end against synthetic models: preparation, dictation
 * buffers, meeting files, diarization, shutdown and cancellation. A typical test builds a
 * RuntimeEnvironment first, because that points HOME, the hub address and the temporary folder at
 * private places, then creates a coordinator, prepares a backend and compares the answer with the
 * tokens encoded in the audio. Progress reports are posted to an injected main queue in some
 * tests, which then have to run that queue before they look at the reports. Standard error is
 * captured around a call where the log is part of the expected behaviour. The concurrency tests
 * use a pipe or a stalled hub to hold an operation at a known point.
 */
#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrModels.h"
#include "KavelNativeApp/Runtime/FillerWordFilter.h"
#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "KavelNativeApp/Runtime/TranscriptionCoordinator.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/DomainError.h"
#include "Qwen3TestModels.h"
#include "RuntimeFixture.h"
#include "TestSupport/CapturedStream.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/HangBound.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/Nemotron/NemotronTestModels.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <thread>

using namespace kavel::app;
using kavel::app::testing::Detector;
using kavel::app::testing::parakeetAudio;
using kavel::app::testing::parakeetText;
using kavel::app::testing::RuntimeEnvironment;

namespace {

const BackendOption parakeetV2{.backend = "brenvoaudio", .model = "BrenvoInference/parakeet-tdt-0.6b-v2-coreml"};
const BackendOption parakeetV3{.backend = "brenvoaudio", .model = "BrenvoInference/parakeet-tdt-0.6b-v3-coreml"};

// Turns a throwing call into text that can be compared with EXPECT_EQ. The placeholder for success
// means that a call which unexpectedly works shows up as a mismatch. Something thrown that is not
// a std::exception passes through and fails the test.
template <typename Body>
std::string errorOf(Body body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// True while thread `tid` of this process waits in the kernel (a futex) for a mutex of `object`
// that thread `owner` holds: a call queued behind that lock, not in any other wait of its way.
// The futex word is the mutex's first field, and glibc keeps the holder's thread id in it too.
template <typename Object>
bool waitsForALockOf(pid_t tid, const Object& object, pid_t owner) {
    // For a blocked thread the kernel prints the system call number in decimal, followed by its
    // arguments in hexadecimal. The first argument of a futex call is the address of the word
    // waited on, so two reads are enough.
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(syscall >> number) || number != SYS_futex) return false;  // "running" reads as no number
    std::uintptr_t address = 0;
    if (!(syscall >> std::hex >> address)) return false;
    const auto start = reinterpret_cast<std::uintptr_t>(&object);
    // The whole mutex has to lie inside the object, otherwise the cast below would read foreign
    // memory. With a 40-byte mutex in a 400-byte object, offsets 0 to 360 pass. A mutex the object
    // only points to lies outside and does not count.
    if (address < start || address + sizeof(pthread_mutex_t) > start + sizeof(Object)) return false;
    // Comparing the owner rules out a wait on some other lock inside the same object, which would
    // say nothing about the two threads being queued one behind the other.
    return reinterpret_cast<const pthread_mutex_t*>(address)->__data.__owner == owner;
}

// Records progress reports in the order they arrive. The callback keeps a pointer to this object,
// so the object must stay in place and alive until the last posted report has run.
struct Progress {
    std::vector<std::pair<double, std::optional<std::string>>> reports;
    ProgressCallback callback() {
        return [this](double fraction, std::optional<std::string> message) { reports.emplace_back(fraction, message); };
    }
};

}  // namespace

TEST(TranscriptionCoordinator, PreloadWarmsDetectorDiarizerAndParakeetWithProgressOnTheMainQueue) {
    // Comes before the coordinator in each test that loads models, so that HOME already leads to
    // the synthetic models when they are looked up.
    RuntimeEnvironment environment;
    // This queue runs nothing by itself. Reports posted to it wait for runUntilIdle, which lets
    // the test tell a posted report from one delivered directly.
    auto main = std::make_shared<testsupport::VirtualClockExecutor>();
    TranscriptionCoordinator coordinator({.mainQueue = main});
    // Creating a coordinator loads nothing: there is no detector yet, and a request fails with the
    // backend's own message instead of loading the models on demand.
    EXPECT_EQ(coordinator.getVadManager(), nullptr);
    EXPECT_EQ(errorOf([&] { coordinator.transcribeDictation(parakeetAudio({10}), parakeetV2, false, {}); }),
              "BrenvoAudio models not loaded. Call loadModels() first.");

    testsupport::CapturedStream standardError(STDERR_FILENO);
    Progress progress;
    coordinator.preload(parakeetV2, progress.callback());
    EXPECT_TRUE(progress.reports.empty());  // posted, not yet run by the main loop
    main->runUntilIdle();
    const std::string log = standardError.finish();
    EXPECT_THAT(log, ::testing::HasSubstr("[kavel-native] Silero VAD loaded\n"));
    EXPECT_THAT(log, ::testing::HasSubstr("[kavel-native] Speaker diarization loaded\n"));
    EXPECT_THAT(log, ::testing::HasSubstr("[brenvoaudio] downloading/loading models (version: v2)...\n"));
    EXPECT_THAT(log, ::testing::HasSubstr("[brenvoaudio] models ready\n"));

    // Guards the indexing below: the first report and the last two are checked separately, and
    // size() - 2 would wrap around on a shorter list.
    ASSERT_GE(progress.reports.size(), 3u);
    EXPECT_EQ(progress.reports.front(), std::make_pair(0.0, std::optional<std::string>("Preparing Kavel...")));
    EXPECT_EQ(progress.reports[progress.reports.size() - 2],
              std::make_pair(0.97, std::optional<std::string>("Loading Kavel...")));
    EXPECT_EQ(progress.reports.back(), std::make_pair(1.0, std::optional<std::string>("Kavel ready")));
    // Covers what lies between the first report and the last two. With five reports it checks
    // indices 1 and 2. Writing i + 2 < size() avoids an unsigned subtraction.
    for (std::size_t i = 1; i + 2 < progress.reports.size(); ++i) {
        EXPECT_EQ(progress.reports[i].second, "Downloading Kavel...");
    }
    EXPECT_EQ(coordinator.brenvoTranscriber().loadedVersion(), brenvo::AsrModelVersion::v2);

    // A second preparation re-creates nothing and reports nothing.
    const auto vad = coordinator.getVadManager();
    // Without this check the comparison at the end could pass with two null pointers and prove
    // nothing about the detector being kept.
    ASSERT_NE(vad, nullptr);
    Progress again;
    coordinator.preload(parakeetV2, again.callback());
    main->runUntilIdle();
    EXPECT_TRUE(again.reports.empty());
    EXPECT_EQ(coordinator.getVadManager(), vad);
}

// Follows one buffer through the Parakeet path: the samples become a file, the file is recognised,
// the text is filtered and the file is removed, whether or not the recognition succeeded.
TEST(TranscriptionCoordinator, BuffersBecomeTemporaryFilesThatParakeetRecognises) {
    RuntimeEnvironment environment;
    TranscriptionCoordinator coordinator;
    coordinator.preloadOnboarding(parakeetV2);
    EXPECT_EQ(coordinator.getVadManager(), nullptr);  // onboarding loads only the backend

    testsupport::LogRecorder log;
    testsupport::CapturedStream standardError(STDERR_FILENO);
    const auto result = coordinator.transcribeDictation(parakeetAudio({10, 12, 13}), parakeetV2, false, {});
    const std::string errors = standardError.finish();
    EXPECT_THAT(errors, ::testing::HasSubstr("[kavel-native] transcribing with BrenvoAudio: "));
    EXPECT_THAT(errors, ::testing::Not(::testing::HasSubstr("w10")));
    // The filter also capitalises the start, so the pieces of token 20 come back as "W20" further
    // down, while the segments keep the raw pieces.
    EXPECT_EQ(result.text, FillerWordFilter::apply(parakeetText({10, 12, 13})));
    ASSERT_EQ(result.segments.size(), 3u);
    EXPECT_EQ(result.segments[0].text, " w10");
    // Pieces keep their own spacing: " w10" brings a leading space and "p13" has none because it
    // continues a word. carriesOwnSpacing marks segments that can be joined without adding spaces.
    EXPECT_EQ(result.segments[2].text, "p13");
    EXPECT_TRUE(result.segments[2].carriesOwnSpacing);
    EXPECT_LT(result.segments[0].start, result.segments[1].start);
    EXPECT_TRUE(environment.dictationFiles().empty());
    // The recognised words reach only the unified log (info), never standard error.
    EXPECT_TRUE(log.contains(std::string(runtimeLog::category), platform::LogType::info,
                             "[kavel-native] BrenvoAudio result: " + parakeetText({10, 12, 13}) + " (took "));

    // Any id that is not another backend's goes to Parakeet too.
    for (const std::string id : {"", "BrenvoAudio", "unknown"}) {
        // The model text is empty as well, so the choice of Parakeet here rests on the backend id
        // alone, and the v2 models loaded above answer.
        const BackendOption other{.backend = id, .model = ""};
        EXPECT_EQ(coordinator.transcribeDictation(parakeetAudio({20}), other, false, {}).text, "W20") << id;
    }

    // A failed recognition fails the request and leaves no file either.
    EXPECT_EQ(errorOf([&] { coordinator.transcribeDictation(std::vector<float>(8000, 0.0f), parakeetV2, false, {}); }),
              "Invalid audio data provided. Must be at least 1 second of 16kHz audio.");
    // The request above is refused because 8000 samples are half a second at 16 kHz, under the
    // minimum of one second.
    EXPECT_TRUE(environment.dictationFiles().empty());
}

TEST(TranscriptionCoordinator, ModelTextChoosesTheParakeetVersion) {
    RuntimeEnvironment environment;
    TranscriptionCoordinator coordinator;
    // The match is case-sensitive and v3 is the fallback, so "parakeet-V2" selects v3. The
    // versions alternate, so each preparation has to replace the loaded models and a stale version
    // cannot pass for the right one.
    const struct {
        const char* model;
        brenvo::AsrModelVersion version;
    } cases[] = {
        {"BrenvoInference/parakeet-tdt-0.6b-v3-coreml", brenvo::AsrModelVersion::v3},
        {"BrenvoInference/parakeet-tdt-0.6b-v2-coreml", brenvo::AsrModelVersion::v2},
        {"parakeet-V2", brenvo::AsrModelVersion::v3},
    };
    // The last case leaves v3 loaded, which the request after the loop depends on.
    for (const auto& c : cases) {
        coordinator.preloadOnboarding({.backend = "brenvoaudio", .model = c.model});
        EXPECT_EQ(coordinator.brenvoTranscriber().loadedVersion(), c.version) << c.model;
    }
    // v3 models have their own vocabulary range (blank 8192): token 5000 is a word there.
    EXPECT_EQ(coordinator.transcribeDictation(parakeetAudio({5000}), parakeetV3, false, {}).text, "W5000");
}

// A preparation rejects an id it does not know, whereas a transcription request with such an id
// falls back to Parakeet. The full preparation loads the detector before it looks at the backend,
// so the detector survives the failure.
TEST(TranscriptionCoordinator, UnknownBackendFailsAfterTheDetectorOnlyInPreload) {
    RuntimeEnvironment environment;
    TranscriptionCoordinator coordinator;
    const BackendOption bogus{.backend = "bogus", .model = ""};
    // Caught by type here because errorOf keeps only the message, and the domain and code are
    // checked too.
    try {
        coordinator.preloadOnboarding(bogus);
        ADD_FAILURE() << "no error";
    } catch (const platform::DomainError& error) {
        EXPECT_EQ(error.domain(), "Kavel");
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(error.what(), "Unknown transcription backend: bogus");
    }
    // Onboarding with an id like this goes straight to the backend, so no detector has been
    // loaded. The preload below leaves one behind.
    EXPECT_EQ(coordinator.getVadManager(), nullptr);
    EXPECT_EQ(errorOf([&] { coordinator.preload(bogus); }), "Unknown transcription backend: bogus");
    EXPECT_NE(coordinator.getVadManager(), nullptr);
}

TEST(TranscriptionCoordinator, DetectorAndDiarizerFailuresAreOnlyLogged) {
    // This home holds neither a detector nor a diarizer, and the hub does not answer, so both
    // loads fail while the Parakeet models are still found.
    RuntimeEnvironment environment(Detector::none);
    TranscriptionCoordinator coordinator;
    testsupport::CapturedStream standardError(STDERR_FILENO);
    coordinator.preload(parakeetV2);
    const std::string log = standardError.finish();
    EXPECT_THAT(log, ::testing::HasSubstr("[kavel-native] VAD load failed (non-critical): "));
    EXPECT_THAT(log, ::testing::HasSubstr("[kavel-native] Diarization load failed (non-critical): "));
    EXPECT_EQ(coordinator.getVadManager(), nullptr);
    // Without a diarizer the answer is empty instead of an error, even for a path that does not
    // exist.
    EXPECT_FALSE(coordinator.diarizeSystemAudio("/nonexistent.wav"));

    // Without a detector every chunk is recognised.
    const auto chunk =
        kavel::app::testing::writeWavFile(environment.temporaryRoot() / "chunk.wav", parakeetAudio({30}));
    EXPECT_EQ(coordinator.transcribeMeetingChunk(chunk, parakeetV2, false, {}).text, "W30");
}

// Checks that the coordinator looks at the diarizer's state after it has its turn, not before. The
// first call is parked inside the diarization, the second is queued behind it, and the models are
// then removed before either goes on.
TEST(TranscriptionCoordinator, ADiarizationWaitsForTheRunningOneBeforeAskingTheDiarizer) {
    RuntimeEnvironment environment;
    // Created here and handed in, so that the test keeps a pointer and can clean up the models
    // without going through the coordinator.
    auto diarizer = std::make_shared<brenvo::DiarizerManager>(brenvo::DiarizerConfig::defaultConfig());
    diarizer->initialize(brenvo::DiarizerModels::download());
    TranscriptionCoordinator coordinator({.diarizer = diarizer});

    // The first diarization holds the diarizer while it waits for its audio on a pipe.
    const std::filesystem::path pipe = environment.temporaryRoot() / "system.wav";
    const auto other =
        kavel::app::testing::writeWavFile(environment.temporaryRoot() / "other.wav", std::vector<float>(16000, 0.1f));
    // Opening a pipe for reading blocks until a writer opens it, and reading blocks until data or
    // the end arrives. That keeps the first call inside its diarization for as long as the test
    // needs.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The thread passes its kernel id out before it makes the call, since the lock check reads
    // both /proc and the mutex owner by that id.
    std::promise<pid_t> firstThread;
    auto first = std::async(std::launch::async, [&] {
        firstThread.set_value(::gettid());
        return coordinator.diarizeSystemAudio(pipe);
    });
    const pid_t holder = firstThread.get_future().get();
    // A non-blocking open for writing fails while nobody has the pipe open for reading, so success
    // proves that the first call has reached its audio. The loop gives it up to 500 times 10 ms,
    // about five seconds.
    int writer = -1;
    for (int attempt = 0; attempt < 500 && writer < 0; ++attempt) {
        writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);  // succeeds once the reader is there
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(writer, 0);
    std::promise<pid_t> secondThread;
    auto second = std::async(std::launch::async, [&] {
        secondThread.set_value(::gettid());
        return coordinator.diarizeSystemAudio(other);
    });
    // The second call is queued once its thread waits for the lock of the coordinator that the
    // first one holds (it waits for its audio meanwhile).
    const pid_t queued = secondThread.get_future().get();
    ASSERT_TRUE(testsupport::holdsWithinHangBound([&] { return waitsForALockOf(queued, coordinator, holder); }))
        << "the second diarization never waited for the first";

    // Nobody uses the diarizer now: the first call waits for audio, the second for the first.
    // The second must see the diarizer as it is once its turn comes.
    diarizer->cleanup();
    // A header that announces no audio, followed by closing the only writer, gives the first
    // reader its end of file. It then finishes and releases the lock the second call waits for.
    const auto header = TemporaryWav::header(0);
    ASSERT_EQ(::write(writer, header.data(), header.size()), static_cast<ssize_t>(header.size()));
    ::close(writer);
    try {
        first.get();  // the models went away under it: whatever it answers
    } catch (const std::exception&) {
    }
    std::optional<brenvo::DiarizationResult> result;
    // The diarizer has no models left by now, so the right answer is an empty result. A check made
    // before the wait would have found them loaded and gone on to use them.
    EXPECT_NO_THROW(result = second.get());
    EXPECT_FALSE(result);
}

TEST(TranscriptionCoordinator, NewerBackendsStayBehindThePlatformGate) {
    RuntimeEnvironment environment;
    // Plays the part of a system too old for the newer backends, whatever system the test runs on.
    TranscriptionCoordinator closed({.newerBackendsSupported = false});
    const BackendOption nemotron{.backend = "nemotron", .model = ""};
    const BackendOption qwen{.backend = "qwen", .model = ""};
    const auto file =
        kavel::app::testing::writeWavFile(environment.temporaryRoot() / "meeting.wav", parakeetAudio({10}));
    // The wording depends on the entry point: a preparation names the program, a transcription
    // names the backend that was asked for.
    EXPECT_EQ(errorOf([&] { closed.preload(nemotron); }), "Kavel requires macOS 15 or later.");
    EXPECT_EQ(errorOf([&] { closed.preloadOnboarding(qwen); }), "Kavel requires macOS 15 or later.");
    EXPECT_EQ(errorOf([&] { closed.transcribeDictation(parakeetAudio({10}), qwen, false, {}); }),
              "Qwen3 ASR requires macOS 15 or later.");
    EXPECT_EQ(errorOf([&] { closed.transcribeMeeting(file, qwen, true, {}); }),
              "Qwen3 ASR requires macOS 15 or later.");
    EXPECT_EQ(errorOf([&] { closed.transcribeMeeting(file, nemotron, false, {}); }),
              "Nemotron requires macOS 15 or later.");
    // Shutting down has to work on a coordinator that has loaded nothing as well.
    closed.shutdown();

    // Open (as on Linux): requests reach the backends, which are not loaded. A Qwen3 buffer is
    // handed over as samples: no file is written.
    TranscriptionCoordinator open;
    EXPECT_EQ(errorOf([&] { open.transcribeDictation(parakeetAudio({10}), qwen, false, {}); }),
              "Qwen3 ASR models not loaded. Call loadModels() first.");
    EXPECT_TRUE(environment.dictationFiles().empty());
    EXPECT_EQ(errorOf([&] { open.transcribeMeeting(file, nemotron, false, {}); }),
              NemotronStreamingTranscriber::TranscriberError::notLoaded().what());
    EXPECT_EQ(open.getNemotronTranscriber(), open.nemotronTranscriber());
}

// A shutdown unloads the backends but leaves the coordinator usable: requests fail as they did
// before the first preparation, and a new preparation brings them back.
TEST(TranscriptionCoordinator, ShutdownReturnsBackendsToTheirCreatedState) {
    RuntimeEnvironment environment;
    TranscriptionCoordinator coordinator;
    coordinator.preload(parakeetV2);
    coordinator.shutdown();
    // Waits for the unloading to end, so that the checks below do not run against backends that
    // are still being released.
    coordinator.waitForShutdown();
    EXPECT_EQ(errorOf([&] { coordinator.transcribeDictation(parakeetAudio({10}), parakeetV2, false, {}); }),
              "BrenvoAudio models not loaded. Call loadModels() first.");
    EXPECT_FALSE(coordinator.whisperTranscriber().loadedModelPath());
    EXPECT_NE(coordinator.getVadManager(), nullptr);  // the detector stays for the process
    coordinator.preload(parakeetV2);
    EXPECT_EQ(coordinator.transcribeDictation(parakeetAudio({10}), parakeetV2, false, {}).text, "W10");
}

TEST(TranscriptionCoordinator, OverlappingParakeetRequestsAreAnsweredInTurn) {
    RuntimeEnvironment environment;
    TranscriptionCoordinator coordinator;
    coordinator.preloadOnboarding(parakeetV2);
    // The recogniser keeps one decoder state for every request: run at once they would mix.
    const std::vector<std::vector<int>> sequences{{10, 12}, {40, 41, 42}, {100}, {200, 202, 204, 206}};
    std::vector<std::future<bool>> requests;
    for (int thread = 0; thread < 3; ++thread) {
        // The thread number is captured by value because the loop goes on changing its variable
        // while the tasks run. Thread 1, for example, takes sequences 1, 2, 3 and 0, so different
        // sequences overlap.
        requests.push_back(std::async(std::launch::async, [&, thread] {
            bool allRight = true;
            for (int round = 0; round < 4; ++round) {
                const auto& tokens = sequences[(thread + round) % sequences.size()];
                const auto text = coordinator.transcribeDictation(parakeetAudio(tokens), parakeetV2, false, {}).text;
                allRight = allRight && text == FillerWordFilter::apply(parakeetText(tokens));
            }
            return allRight;
        }));
    }
    // The comparisons are gathered in the workers and checked here. get() also rethrows an
    // exception from a worker in the test's own thread.
    for (auto& request : requests) EXPECT_TRUE(request.get());
}

// Exercises the static conversions alone, so neither models nor an environment are needed.
TEST(TranscriptionCoordinator, BackendAnswersBecomeResults) {
    using Timing = brenvo::TokenTiming;
    // The full text is trimmed, while each timing becomes a segment with its piece untouched. "
    // hello", " wor" and "ld" therefore still join to " hello world".
    brenvo::ASRResult timed(" hello world ", 1.0f, 2.0, 0.1,
                            std::vector<Timing>{Timing(" hello", 1, 0.1, 0.4, 1.0f), Timing(" wor", 2, 0.5, 0.7, 1.0f),
                                                Timing("ld", 3, 0.7, 0.9, 1.0f)});
    const auto fromTimings = TranscriptionCoordinator::resultFromParakeet(timed);
    EXPECT_EQ(fromTimings.text, "hello world");
    EXPECT_EQ(fromTimings.segments, (std::vector<SpeechSegment>{
                                        {0.1, 0.4, " hello", true}, {0.5, 0.7, " wor", true}, {0.7, 0.9, "ld", true}}));

    // Without timings one segment stands for the whole answer, from 0 to the audio's 2.5 seconds,
    // and it carries the trimmed text.
    const brenvo::ASRResult untimed("hello\n", 1.0f, 2.5, 0.1, std::vector<Timing>{});
    EXPECT_EQ(TranscriptionCoordinator::resultFromParakeet(untimed).segments,
              (std::vector<SpeechSegment>{{0.0, 2.5, "hello"}}));
    // Text that is only white space gives a fully empty result, not a blank segment of 2.5
    // seconds.
    EXPECT_EQ(TranscriptionCoordinator::resultFromParakeet(brenvo::ASRResult(" \n\t", 1.0f, 2.5, 0.1)),
              SpeechTranscriptionResult{});

    // The same rule wins over segments passed in: blank text drops them.
    EXPECT_EQ(TranscriptionCoordinator::resultFromText("  \n", {{0, 1, "x"}}), SpeechTranscriptionResult{});
    EXPECT_EQ(TranscriptionCoordinator::resultFromText(" hello ", {{0, 1.5, "hello"}}).segments,
              (std::vector<SpeechSegment>{{0, 1.5, "hello"}}));
}

TEST(TranscriptionCoordinator, NemotronIsWarmedAndRecognisesWholeFiles) {
    RuntimeEnvironment environment;
    testsupport::FakeModelHub hub;
    hub.serveRepository(std::string(NemotronModelMirror::repository),
                        testsupport::writeNemotronRepository(environment.temporaryRoot() / "repository"));
    // Nemotron gets its hub address and cache folder through the options, so it can download here
    // although the environment's own hub address leads nowhere.
    TranscriptionCoordinator coordinator(
        {.nemotron = {.hubAddress = hub.baseURL(), .cacheDirectory = environment.temporaryRoot() / "nemotron-560ms"}});
    const BackendOption nemotron{.backend = "nemotron", .model = ""};
    testsupport::CapturedStream standardError(STDERR_FILENO);
    coordinator.preloadOnboarding(nemotron);  // for Nemotron, onboarding prepares everything
    const std::string log = standardError.finish();
    EXPECT_THAT(log,
                ::testing::HasSubstr("[kavel-native] Nemotron warmup: running silent chunk for ANE compilation...\n"));
    EXPECT_THAT(log, ::testing::HasSubstr("[kavel-native] Nemotron warmup complete\n"));
    EXPECT_NE(coordinator.getVadManager(), nullptr);

    // A whole-text answer spans the audio it came from, so meeting times stay meaningful.
    std::vector<float> samples = testsupport::nemotronChunk({10, std::nullopt, 11});
    // Pads the spoken chunk with silence to exactly two chunks. The silence counts towards the
    // span: two chunks of 0.56 seconds give the end time 1.12 below.
    samples.resize(2 * NemotronStreamingTranscriber::chunkSamples, 0.0f);
    const auto result = coordinator.transcribeDictation(samples, nemotron, false, {});
    // Only the full text is capitalised by the filter; the segment keeps the words as recognised.
    EXPECT_EQ(result.text, "Hello world");
    EXPECT_EQ(result.segments, (std::vector<SpeechSegment>{{0.0, 1.12, "hello world"}}));
    EXPECT_TRUE(environment.dictationFiles().empty());
}

TEST(TranscriptionCoordinator, Qwen3LoadFailuresLeaveItUnloaded) {
    RuntimeEnvironment environment;  // no Qwen3 models, and the hub cannot be reached
    TranscriptionCoordinator coordinator;
    // Taken before the preparation, so that the checks afterwards look at the very object the
    // coordinator tried to load.
    const auto qwen = coordinator.qwen3Transcriber();
    EXPECT_EQ(coordinator.qwen3Transcriber(), qwen);
    Progress progress;
    EXPECT_ANY_THROW(coordinator.preloadOnboarding({.backend = "qwen", .model = ""}, progress.callback()));
    EXPECT_FALSE(qwen->isLoaded());
    EXPECT_EQ(errorOf([&] { qwen->transcribe(std::vector<float>(16000, 0.0f), false); }),
              "Qwen3 ASR models not loaded. Call loadModels() first.");
}

TEST(TranscriptionCoordinator, Qwen3LoadsWarmsAndRecognisesBuffers) {
    RuntimeEnvironment environment;
    testsupport::TemporaryDirectory home;  // a home of its own: only the Qwen3 models in its cache
    testsupport::ScopedEnvironment pinned;
    // Set after the environment, which sets HOME too, and before the cache directory is asked for
    // below, so that the model files land in this home.
    pinned.set("HOME", home.path().string());
    qwen3test::Qwen3Fixture fixture;
    // The two middle tokens make up the expected "Hello world"; the outer two leave nothing in the
    // text.
    fixture.tokens = {151704, qwen3test::helloToken, qwen3test::worldToken, 151645};
    qwen3test::writeQwen3Folder(brenvo::Qwen3AsrModels::defaultCacheDirectory(brenvo::Qwen3AsrVariant::int8), fixture);

    auto main = std::make_shared<testsupport::VirtualClockExecutor>();
    TranscriptionCoordinator coordinator({.mainQueue = main});
    const BackendOption qwen{.backend = "qwen", .model = ""};
    Progress progress;
    coordinator.preloadOnboarding(qwen, progress.callback());
    main->runUntilIdle();
    // Protects the index size() - 2 below from wrapping around.
    ASSERT_GE(progress.reports.size(), 2u);
    // Loading has already reported 1.0 when the warm-up starts, so the last two reports differ
    // only in their message.
    EXPECT_EQ(progress.reports[progress.reports.size() - 2],
              std::make_pair(1.0, std::optional<std::string>("Warming up Kavel...")));
    EXPECT_EQ(progress.reports.back(), std::make_pair(1.0, std::optional<std::string>("Kavel ready")));

    // Loaded: a second load only says so, directly.
    Progress again;
    coordinator.qwen3Transcriber()->loadModels(again.callback());
    EXPECT_EQ(again.reports, (std::vector<std::pair<double, std::optional<std::string>>>{{1.0, "Kavel ready"}}));

    // Samples go straight to the recogniser; the one segment spans the audio.
    const auto result = coordinator.transcribeDictation(std::vector<float>(24000, 0.01f), qwen, false, {});
    EXPECT_EQ(result.text, "Hello world");
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].start, 0.0);
    // The 24000 samples at 16 kHz last 1.5 seconds.
    EXPECT_EQ(result.segments[0].end, 1.5);
    EXPECT_TRUE(environment.dictationFiles().empty());
}

namespace {

namespace fs = std::filesystem;

// The model download that a case interrupts. A full preparation tries the detector and the
// diarizer before its backend, so the later kinds need the earlier loads to fail quickly.
enum class Transfer { detector, diarizer, parakeet, qwen, nemotron };

struct TransferCase {
    Transfer transfer;
    const char* name;
};

/// The hidden partial files of downloads below `folder`.
std::vector<fs::path> partialFilesBelow(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    // The walk takes an error code because a download may create, rename or remove files while it
    // runs. An error, such as a missing folder, ends it with what was found so far.
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().extension() == ".download") found.push_back(entry->path());
    }
    return found;
}

class AStoppedPreparation : public ::testing::TestWithParam<TransferCase> {};

}  // namespace

// Each model transfer of a preparation is under way, its file half sent by a hub that then holds
// the connection, when the program quits (cancelPreparations): the preparation ends with the
// cancellation, and the transfer's partial file is gone.
TEST_P(AStoppedPreparation, EndsItsTransferAndLeavesNoPartialFile) {
    RuntimeEnvironment environment;
    testsupport::TemporaryDirectory home;  // an empty model cache: everything is downloaded
    testsupport::FakeModelHub hub;
    testsupport::ScopedEnvironment pinned;
    // Replaces the environment's HOME and hub address, so that the downloads go to the fake hub
    // and their files land in this empty home.
    pinned.set("HOME", home.path().string());
    pinned.set("REGISTRY_URL", hub.baseURL());

    // One big file in a model the transfer needs; the other repositories are unknown to the hub,
    // so their loads fail at once and the preparation reaches the transfer under test.
    const auto serve = [&](const std::string& repository, const std::string& file) {
        const fs::path folder = environment.temporaryRoot() / "served" / repository;
        // The size matters to halfSent below, which takes 200000 bytes, half of this file, as the
        // sign that the transfer is under way.
        testsupport::writeFile(folder / file, std::string(400000, 'm'));
        hub.serveRepository(repository, folder);
        hub.stall(testsupport::FakeModelHub::filePath(repository, file));
    };
    const auto remote = [](brenvo::Repo repo) { return brenvo::Repo(repo).remotePath(); };
    BackendOption backend = parakeetV2;
    bool onboarding = false;
    // Each case serves a single repository. For the diarizer, the detector's load fails first and
    // is only logged, so the preparation moves on to the stalled file.
    switch (GetParam().transfer) {
        case Transfer::detector:
            serve(remote(brenvo::Repo::vad), "silero-vad-unified-256ms-v6.0.0.mlmodelc/model.pt");
            break;
        case Transfer::diarizer:
            serve(remote(brenvo::Repo::diarizer), "pyannote_segmentation.mlmodelc/model.pt");
            break;
        case Transfer::parakeet:
            serve(remote(brenvo::Repo::parakeetV2), "Preprocessor.mlmodelc/model.pt");
            onboarding = true;  // the backend alone
            break;
        case Transfer::qwen:
            serve(remote(brenvo::Repo::qwen3AsrInt8), "int8/qwen3_asr_audio_encoder.mlmodelc/model.pt");
            backend = {.backend = "qwen", .model = ""};
            break;
        case Transfer::nemotron:
            serve(std::string(NemotronModelMirror::repository),
                  std::string(NemotronModelMirror::remoteFolder) + "/preprocessor.mlmodelc/model.pt");
            backend = {.backend = "nemotron", .model = ""};
            break;
    }
    // Kept below the home so that the one search for partial files covers Nemotron's downloads
    // too.
    const fs::path nemotronCache = home.path() / "nemotron-560ms";
    TranscriptionCoordinator coordinator({.nemotron = {.hubAddress = hub.baseURL(), .cacheDirectory = nemotronCache}});
    testsupport::CapturedStream quiet(STDERR_FILENO);
    // Runs on its own thread because the stalled download blocks the preparation until it is
    // cancelled.
    auto preparation = std::async(std::launch::async, [&] {
        onboarding ? coordinator.preloadOnboarding(backend) : coordinator.preload(backend);
    });
    const auto halfSent = [&] {
        for (const auto& file : partialFilesBelow(home.path())) {
            std::error_code error;
            if (fs::file_size(file, error) >= 200000) return true;
        }
        return false;
    };
    bool underWay = false;
    // Polls for up to 1200 times 25 ms, about 30 seconds, and stops as soon as half the file is on
    // disk.
    for (int i = 0; i < 1200 && !(underWay = halfSent()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // Called even if the transfer was never seen, so that the preparation can end before a failed
    // assertion leaves the test.
    coordinator.cancelPreparations();
    const bool ended = preparation.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The capture ends before the first assertion, so that each failure message can include the
    // log.
    const std::string log = quiet.finish();
    ASSERT_TRUE(underWay) << log;
    ASSERT_TRUE(ended) << log;
    EXPECT_THROW(preparation.get(), platform::CancellationError) << log;
    EXPECT_THAT(partialFilesBelow(home.path()), ::testing::IsEmpty());
    // Released only after the checks: the hub still held the connection while the preparation
    // ended, so the cancellation ended it and not a completed download.
    hub.releaseStalls();
}

// The last argument names each case after its transfer, which gives test names ending in
// "/Detector" or "/Qwen" instead of a bare index.
INSTANTIATE_TEST_SUITE_P(
    TranscriptionCoordinator, AStoppedPreparation,
    ::testing::Values(TransferCase{Transfer::detector, "Detector"}, TransferCase{Transfer::diarizer, "Diarizer"},
                      TransferCase{Transfer::parakeet, "Parakeet"}, TransferCase{Transfer::qwen, "Qwen"},
                      TransferCase{Transfer::nemotron, "Nemotron"}),
    [](const ::testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });
