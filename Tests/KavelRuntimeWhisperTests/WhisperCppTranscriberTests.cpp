#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "KavelNativeApp/Runtime/TranscriptionCoordinator.h"
#include "KavelNativeApp/Runtime/WhisperContext.h"
#include "KavelNativeApp/Runtime/WhisperCppTranscriber.h"
#include "KavelNativeApp/Runtime/WhisperCpuCode.h"
#include "Platform/Log/UnifiedLog.h"
#include "TestSupport/AudioFixtures.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/HangBound.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/PinnedToCores.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/TinyWhisperModel.h"
#include "TestSupport/Whisper/QuantisedWhisperModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <whisper.h>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <vector>

using kavel::app::SpeechSegment;
using kavel::app::TemporaryWav;
using kavel::app::WhisperCppTranscriber;
using Error = WhisperCppTranscriber::TranscriberError;
namespace fs = std::filesystem;

namespace {

const std::string repository = "ggerganov/whisper.cpp";

// The tiny model, written once per process and copied where a test needs it.
const fs::path& tinyModel() {
    static testsupport::TemporaryDirectory folder;
    static const fs::path file = [] {
        const fs::path path = folder / "tiny.bin";
        testsupport::writeTinyWhisperModel(path);
        return path;
    }();
    return file;
}

fs::path writeWav(const fs::path& folder, const std::string& name, const std::vector<float>& samples) {
    const fs::path file = folder / name;
    const auto bytes = TemporaryWav::encode(samples);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

struct Reports {
    std::mutex mutex;
    std::vector<std::pair<double, std::optional<std::string>>> items;
    kavel::app::ProgressCallback callback() {
        return [this](double fraction, std::optional<std::string> message) {
            std::lock_guard lock(mutex);
            items.emplace_back(fraction, std::move(message));
        };
    }
};

template <typename Body>
Error caught(Body body) {
    try {
        body();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "no TranscriberError";
    return Error::notLoaded();
}

class WhisperBackend : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory cache;
    testsupport::TemporaryDirectory served;
    testsupport::FakeModelHub hub;
    WhisperCppTranscriber whisper{
        {.hubAddress = hub.baseURL(), .repositoryOwner = "ggerganov", .modelsDirectory = cache.path()}};

    void loadTinyModel() {
        fs::copy_file(tinyModel(), cache / "ggml-small.en.bin");
        whisper.loadModel("ggml-small.en");
    }
};

}  // namespace

TEST_F(WhisperBackend, OnlyNamesOfTheTableLoadWithOrWithoutTheirExtension) {
    EXPECT_EQ(WhisperCppTranscriber::modelFiles().size(), 5u);
    EXPECT_EQ(WhisperCppTranscriber::modelFiles().at("ggml-large-v3-turbo-q5_0"), "ggml-large-v3-turbo-q5_0.bin");
    EXPECT_EQ(whisper.downloadAddress("ggml-small.en.bin"),
              hub.baseURL() + "/ggerganov/whisper.cpp/resolve/main/ggml-small.en.bin");

    fs::copy_file(tinyModel(), cache / "ggml-small.en.bin");
    whisper.loadModel("ggml-small.en.bin");
    EXPECT_EQ(whisper.loadedModelPath(), cache / "ggml-small.en.bin");
    whisper.loadModel("ggml-small.en");  // the same file: nothing is reloaded or fetched
    EXPECT_TRUE(hub.requests().empty());

    // A name from the settings file never becomes a path of its own, even when such a file exists.
    fs::copy_file(tinyModel(), cache / "ggml-tiny.bin");
    for (const std::string name : {"ggml-tiny", "../ggml-small.en", "/etc/passwd"}) {
        const Error error = caught([&] { whisper.loadModel(name); });
        EXPECT_EQ(error.errorCase(), Error::Case::modelDownloadFailed);
        EXPECT_STREQ(error.what(), ("Model download failed: Unknown model: " + name).c_str());
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(WhisperBackend, DownloadsFromTheHubWithScaledProgressAndLoads) {
    fs::copy_file(tinyModel(), served / "ggml-small.en.bin");
    hub.serveRepository(repository, served.path());
    Reports reports;
    whisper.loadModel("ggml-small.en", reports.callback());

    ASSERT_GE(reports.items.size(), 3u);
    EXPECT_EQ(reports.items.front(), std::make_pair(0.0, std::optional<std::string>("Downloading ggml-small.en...")));
    EXPECT_EQ(reports.items.back(), std::make_pair(0.95, std::optional<std::string>("Loading model...")));
    double last = 0;
    for (std::size_t i = 1; i + 1 < reports.items.size(); ++i) {
        EXPECT_EQ(reports.items[i].second, "Downloading ggml-small.en...");
        EXPECT_GE(reports.items[i].first, last);
        EXPECT_LE(reports.items[i].first, 0.9);
        last = reports.items[i].first;
    }
    EXPECT_DOUBLE_EQ(last, 0.9);
    EXPECT_EQ(fs::file_size(cache / "ggml-small.en.bin"), fs::file_size(tinyModel()));
    EXPECT_EQ(hub.count(testsupport::FakeModelHub::filePath(repository, "ggml-small.en.bin")), 1u);

    // Loaded: a second request reports nothing and asks the hub for nothing.
    Reports again;
    whisper.loadModel("ggml-small.en", again.callback());
    EXPECT_TRUE(again.items.empty());
    EXPECT_EQ(hub.requests().size(), 1u);
    // No partial download is left beside the model.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache.path()), fs::directory_iterator()), 1);
}

TEST_F(WhisperBackend, SizeFloorDeletesSmallFilesAndLetsTenMillionBytesThrough) {
    const std::string file = "ggml-medium.en.bin";
    hub.respond(testsupport::FakeModelHub::filePath(repository, file), 200, std::string(9'999'999, 'x'), 1);
    const Error small = caught([&] { whisper.loadModel("ggml-medium.en"); });
    EXPECT_STREQ(small.what(),
                 "Model download failed: Downloaded file is too small (9999999 bytes), likely corrupted. "
                 "Deleted \xE2\x80\x94 try again.");
    EXPECT_FALSE(fs::exists(cache / file));

    // 10,000,000 bytes pass the size check; whisper.cpp then refuses the bytes without ending the
    // process, and the unusable file is removed so the next load fetches it again.
    hub.respond(testsupport::FakeModelHub::filePath(repository, file), 200, std::string(10'000'000, 'x'), 1);
    const Error unreadable = caught([&] { whisper.loadModel("ggml-medium.en"); });
    EXPECT_EQ(unreadable.errorCase(), Error::Case::modelLoadFailed);
    EXPECT_FALSE(fs::exists(cache / file));
    EXPECT_FALSE(whisper.loadedModelPath());
}

// The stand-in dictates and the background fetch has the offered file; the engine shuts down (a
// quit) after the file is whole and before its load is done: just before whisper.cpp reads it
// (the read takes the stop), or once the context is made from it and not yet installed. Either
// way the load installs nothing, so the engine stays released.
TEST_F(WhisperBackend, AShutdownDuringTheBackgroundFetchsLoadInstallsNothing) {
    struct Case {
        const char* when;
        std::string line;  // logged on the fetch's thread, where the shutdown comes
    };
    const Case cases[] = {
        {"before the read", "[whisper.cpp] loading model: ggml-small.en ("},
        // Logged by the context once whisper.cpp has read the whole file.
        {"after the read", "whisper.cpp CPU threads: "},
    };
    fs::copy_file(tinyModel(), served / "ggml-small.en.bin");
    hub.serveRepository(repository, served.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        WhisperCppTranscriber engine({.hubAddress = hub.baseURL(), .modelsDirectory = cache / c.when});
        fs::copy_file(tinyModel(), cache / c.when / "ggml-small.en-q5_1.bin");
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> lines;
        bool fetchLoads = false, shutDown = false;
        platform::UnifiedLog::setSink([&](const platform::LogEntry& entry) {
            std::unique_lock lock(mutex);
            fetchLoads = fetchLoads || entry.message.starts_with("[whisper.cpp] loading model: ggml-small.en (");
            if (fetchLoads && !shutDown && entry.message.starts_with(c.line)) {
                shutDown = true;
                lock.unlock();
                engine.shutdown();
                lock.lock();
            }
            lines.push_back(entry.message);
            changed.notify_all();
        });
        engine.loadModelOrStandIn("ggml-small.en", {"ggml-small.en-q5_1"});
        std::unique_lock lock(mutex);
        const bool fetchEnded = changed.wait_for(lock, testsupport::hangBound, [&] {
            return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.starts_with("[whisper.cpp] switched from") ||
                       line.starts_with("[whisper.cpp] background download of ggml-small.en stopped");
            });
        });
        lock.unlock();
        platform::UnifiedLog::setSink({});
        ASSERT_TRUE(fetchEnded);
        EXPECT_TRUE(shutDown);
        EXPECT_FALSE(engine.loadedModelPath());
        EXPECT_EQ(caught([&] { engine.transcribe(cache / "ggml-small.en.bin"); }).errorCase(), Error::Case::notLoaded);
    }
}

// The engine shuts down (a quit) as soon as the stand-in dictates, before the fetch of the offered
// model has begun: no fetch begins, so nothing is asked of the hub and nothing is installed.
TEST_F(WhisperBackend, AShutdownAsTheStandInDictatesStartsNoFetch) {
    fs::copy_file(tinyModel(), cache / "ggml-small.en-q5_1.bin");
    fs::copy_file(tinyModel(), served / "ggml-small.en.bin");
    hub.serveRepository(repository, served.path());
    std::mutex mutex;
    std::vector<std::string> lines;
    platform::UnifiedLog::setSink([&](const platform::LogEntry& entry) {
        // Logged on the calling thread once the stand-in is loaded, just before the fetch would begin.
        if (entry.message.starts_with("[whisper.cpp] dictating with ggml-small.en-q5_1 while")) whisper.shutdown();
        std::lock_guard lock(mutex);
        lines.push_back(entry.message);
    });
    whisper.loadModelOrStandIn("ggml-small.en", {"ggml-small.en-q5_1"});
    // The fetch's end, whichever it is: not started, stopped, failed or switched.
    const bool fetchSettled = testsupport::holdsWithinHangBound([&] {
        std::lock_guard lock(mutex);
        return std::ranges::any_of(lines, [](const std::string& line) {
            return line.starts_with("[whisper.cpp] switched from") ||
                   line.starts_with("[whisper.cpp] background download of ggml-small.en ");
        });
    });
    platform::UnifiedLog::setSink({});
    ASSERT_TRUE(fetchSettled);
    EXPECT_EQ(hub.requestPaths(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(cache / "ggml-small.en.bin"));
    EXPECT_FALSE(whisper.loadedModelPath());
}

// A model file that does not open says nothing of its content: it is kept (it may be one the user
// placed by hand) and the error gives the system's reason. Each case runs in a process of its own:
// one that may not read the file (mode 000; run as root, that process becomes nobody), and one with
// no free descriptor (the CPU code loaded before, as by an earlier model).
TEST(WhisperModelFile, AFileThatDoesNotOpenIsKeptAndTheReasonSaid) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::string name;
        std::string reason;
    };
    std::vector<Case> cases = {{"mode 000", "Permission denied"}};
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' check of a caught exception's type needs descriptors of its own.
    cases.push_back({"no free descriptor", "Too many open files"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                std::string report;
                {
                    testsupport::TemporaryDirectory models;
                    const fs::path file = models / "ggml-small.en.bin";
                    testsupport::writeTinyWhisperModel(file);
                    WhisperCppTranscriber whisper(
                        {.hubAddress = "http://127.0.0.1:9", .modelsDirectory = models.path()});
                    std::vector<int> held;
                    if (c.name == "mode 000") {
                        fs::permissions(file, fs::perms::none);
                        // The folder stays nobody's to search and change: only the file's mode refuses.
                        if (::geteuid() == 0 &&
                            (::chown(models.path().c_str(), 65534, 65534) != 0 || ::setgroups(0, nullptr) != 0 ||
                             ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
                            std::_Exit(3);
                    } else {
                        kavel::app::WhisperCpuCode::load();
                        rlimit limit{};
                        ::getrlimit(RLIMIT_NOFILE, &limit);
                        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
                        ::setrlimit(RLIMIT_NOFILE, &limit);
                        for (int descriptor; (descriptor = ::dup(2)) >= 0;) held.push_back(descriptor);
                    }
                    std::string error = "none";
                    try {
                        whisper.loadModel("ggml-small.en");
                    } catch (const Error& failure) {
                        error = failure.what();
                    }
                    for (const int descriptor : held) ::close(descriptor);
                    report = "kept " + std::to_string(fs::exists(file)) + ", " + error;
                }
                std::fprintf(stderr, "\nreport: %s\n", report.c_str());
                std::fflush(stderr);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0),
            "report: kept 1, Model load failed: could not open the model file ggml-small\\.en\\.bin: " + c.reason +
                "\n");
    }
}

TEST_F(WhisperBackend, OnlyA2xxAnswerIsKeptAndAnyOtherNamesItsStatus) {
    const std::string file = "ggml-small.en-q5_1.bin";
    struct Case {
        int status;
        std::string body;
    };
    // An error page as large as a model would pass the size check and land under the model's name.
    const Case cases[] = {
        {404, "Entry not found"}, {401, R"({"error":"Repository not found"})"}, {503, std::string(10'000'001, 'x')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        hub.respond(testsupport::FakeModelHub::filePath(repository, file), c.status, c.body, 1);
        Reports reports;
        const Error error = caught([&] { whisper.loadModel("ggml-small.en-q5_1", reports.callback()); });
        EXPECT_EQ(error.errorCase(), Error::Case::modelDownloadFailed);
        EXPECT_EQ(std::string(error.what()),
                  "Model download failed: HTTP " + std::to_string(c.status) + " for " + whisper.downloadAddress(file));
        EXPECT_TRUE(fs::is_empty(cache.path())) << "nothing lands under the model's name";
        EXPECT_FALSE(whisper.loadedModelPath());
    }
    // The next answer is the model: it loads.
    fs::copy_file(tinyModel(), served / file);
    hub.serveRepository(repository, served.path());
    whisper.loadModel("ggml-small.en-q5_1");
    EXPECT_EQ(whisper.loadedModelPath(), cache / file);
}

TEST_F(WhisperBackend, AnErrorPageMovesNoProgressAndAGoodDownloadNeverPassesTheWhole) {
    const std::string file = "ggml-small.en-q5_1.bin";
    const std::string path = testsupport::FakeModelHub::filePath(repository, file);
    const std::pair<int, std::string> answers[] = {
        {404, "Entry not found"}, {500, std::string(4096, 'e')}, {503, std::string(200'000, 'x')}};
    for (const auto& [status, body] : answers) {
        SCOPED_TRACE(status);
        hub.respond(path, status, body, 1);
        Reports reports;
        caught([&] { whisper.loadModel("ggml-small.en-q5_1", reports.callback()); });
        // Only the announcement before the request: no byte of the model arrived.
        EXPECT_EQ(
            reports.items,
            (std::vector<std::pair<double, std::optional<std::string>>>{{0.0, "Downloading ggml-small.en-q5_1..."}}));
    }
    fs::copy_file(tinyModel(), served / file);
    hub.serveRepository(repository, served.path());
    Reports reports;
    whisper.loadModel("ggml-small.en-q5_1", reports.callback());
    ASSERT_GE(reports.items.size(), 3u);
    for (const auto& [fraction, message] : reports.items) {
        EXPECT_GE(fraction, 0.0);
        EXPECT_LE(fraction, 1.0);
    }
}

TEST(WhisperSettings, TheVariablesPointAtAnotherHubAndOwner) {
    testsupport::ScopedEnvironment environment;
    environment.unset(WhisperCppTranscriber::hubAddressVariable).unset(WhisperCppTranscriber::repositoryOwnerVariable);
    EXPECT_EQ(WhisperCppTranscriber::settingsFromEnvironment().hubAddress, "https://huggingface.co");
    EXPECT_EQ(WhisperCppTranscriber::settingsFromEnvironment().repositoryOwner, "ggerganov");
    environment.set(WhisperCppTranscriber::hubAddressVariable, "http://mirror.example:8080/hub/")
        .set(WhisperCppTranscriber::repositoryOwnerVariable, "someone");
    const WhisperCppTranscriber mirrored(WhisperCppTranscriber::settingsFromEnvironment());
    EXPECT_EQ(mirrored.downloadAddress("ggml-small.en-q5_1.bin"),
              "http://mirror.example:8080/hub/someone/whisper.cpp/resolve/main/ggml-small.en-q5_1.bin");
    environment.set(WhisperCppTranscriber::hubAddressVariable, "")
        .set(WhisperCppTranscriber::repositoryOwnerVariable, "");
    EXPECT_EQ(WhisperCppTranscriber::settingsFromEnvironment().hubAddress, "https://huggingface.co");
    EXPECT_EQ(WhisperCppTranscriber::settingsFromEnvironment().repositoryOwner, "ggerganov");
}

TEST_F(WhisperBackend, TransportFailureLeavesNoFile) {
    WhisperCppTranscriber unreachable{
        {.hubAddress = "http://127.0.0.1:9", .repositoryOwner = "ggerganov", .modelsDirectory = cache.path()}};
    EXPECT_ANY_THROW(unreachable.loadModel("ggml-small.en"));
    EXPECT_TRUE(fs::is_empty(cache.path()));
}

TEST_F(WhisperBackend, TranscribesAWavFileWithTheRealLibrary) {
    loadTinyModel();
    const auto tone = testsupport::makeTone(served.path(), "tone", 24000);
    const WhisperCppTranscriber::Transcription result = whisper.transcribe(tone);
    EXPECT_EQ(result.text, "Hello");
    EXPECT_EQ(result.segments, (std::vector<SpeechSegment>{{0.0, 1.0, " Hello"}}));
    EXPECT_GE(result.processingTime, 0.0);
}

TEST_F(WhisperBackend, AQuantisedSpeakingModelDecodesADictationsWordsAndTimestamps) {
    // The benchmarks' stand-in for real speech: about 3.3 words a second in segments of 3 s, up to
    // the end of the audio, alike from the 16-bit file and its 5-bit form.
    const fs::path f16 = cache / "ggml-small.en.bin";
    testsupport::writeWhisperModel(f16, testsupport::WhisperModelShape::quantisable().speaking(10));
    testsupport::quantiseWhisperModel(f16, cache / "ggml-small.en-q5_1.bin");
    EXPECT_LT(fs::file_size(cache / "ggml-small.en-q5_1.bin"), fs::file_size(f16) / 2);
    const auto words = [](int from, int to) {
        std::string text;
        for (int word = from; word <= to; ++word) text += " word" + std::to_string(word);
        return text;
    };
    for (const std::string model : {"ggml-small.en", "ggml-small.en-q5_1"}) {
        SCOPED_TRACE(model);
        whisper.loadModel(model);
        const auto three = whisper.transcribe(writeWav(served.path(), "3.wav", std::vector<float>(48000, 0.1f)));
        EXPECT_EQ(three.segments, (std::vector<SpeechSegment>{{0.0, 3.0, words(1, 10)}}));
        const auto ten = whisper.transcribe(writeWav(served.path(), "10.wav", std::vector<float>(160000, 0.1f)));
        EXPECT_EQ(ten.segments, (std::vector<SpeechSegment>{{0.0, 3.0, words(1, 10)},
                                                            {3.0, 6.0, words(11, 20)},
                                                            {6.0, 9.0, words(21, 30)},
                                                            {9.0, 10.0, words(31, 33)}}));
    }
}

/// The lines whisper.cpp logs while `body` runs (recognition logs from the calling thread).
template <typename Body>
std::vector<std::string> whisperLogDuring(Body body) {
    std::vector<std::string> lines;
    whisper_log_set([](ggml_log_level, const char* text,
                       void* sink) { static_cast<std::vector<std::string>*>(sink)->emplace_back(text); },
                    &lines);
    body();
    whisper_log_set(nullptr, nullptr);
    return lines;
}

TEST_F(WhisperBackend, DetectsTheLanguageOnlyWithAMultilingualModel) {
    // Detection is an extra encoder pass whose result an English-only model never uses.
    const auto speech = writeWav(served.path(), "speech.wav", std::vector<float>(24000, 0.1f));
    for (const auto& [model, multilingual] : {std::pair{"ggml-small.en", false}, {"ggml-large-v3-turbo", true}}) {
        SCOPED_TRACE(model);
        testsupport::writeWhisperModel(cache / (std::string(model) + ".bin"), {.multilingual = multilingual});
        whisper.loadModel(model);
        const auto lines = whisperLogDuring([&] { whisper.transcribe(speech); });
        EXPECT_EQ(std::ranges::any_of(
                      lines,
                      [](const std::string& line) { return line.find("auto-detected language") != std::string::npos; }),
                  multilingual);
    }
}

TEST_F(WhisperBackend, RecognisesOnTheSmallerOfFourAndTheCoresThisProcessMayUse) {
    // More threads than usable cores make whisper.cpp's pool wait at every barrier.
    const auto speech = writeWav(served.path(), "speech.wav", std::vector<float>(24000, 0.1f));
    for (const int cores : {1, 2}) {
        testsupport::PinnedToCores pinned(cores);
        SCOPED_TRACE(pinned.count());
        const int threads = std::min(4, pinned.count());
        const auto context = kavel::app::WhisperContext::fromFile(tinyModel());
        EXPECT_EQ(context->threadCount(), threads);

        // The backend's load creates its context the same way and logs the count once.
        testsupport::LogRecorder log("BrenvoAudio");
        whisper.shutdown();
        fs::copy_file(tinyModel(), cache / "ggml-small.en.bin", fs::copy_options::overwrite_existing);
        whisper.loadModel("ggml-small.en");
        EXPECT_EQ(log.count("ModelRuntime", platform::LogType::info, "whisper.cpp CPU threads: "), 1);
        EXPECT_TRUE(log.contains("ModelRuntime", platform::LogType::info,
                                 "whisper.cpp CPU threads: " + std::to_string(threads) + " (the smaller of 4 and the " +
                                     std::to_string(pinned.count()) + " usable cores)"));
        EXPECT_EQ(whisper.transcribe(speech).text, "Hello");
    }
}

TEST_F(WhisperBackend, ConcurrentRequestsQueueAndAreBothAnswered) {
    loadTinyModel();
    const auto first = writeWav(served.path(), "a.wav", std::vector<float>(24000, 0.1f));
    const auto second = writeWav(served.path(), "b.wav", std::vector<float>(24000, -0.1f));
    auto a = std::async(std::launch::async, [&] { return whisper.transcribe(first).text; });
    auto b = std::async(std::launch::async, [&] { return whisper.transcribe(second).text; });
    EXPECT_EQ(a.get(), "Hello");
    EXPECT_EQ(b.get(), "Hello");
}

namespace {

// The threads of this process.
std::set<pid_t> threadsOfThisProcess() {
    std::set<pid_t> threads;
    std::error_code error;
    for (fs::directory_iterator entry("/proc/self/task", error), end; !error && entry != end; entry.increment(error))
        threads.insert(static_cast<pid_t>(std::stol(entry->path().filename().string())));
    return threads;
}

}  // namespace

// Minutes of audio, which whisper.cpp recognises window after window, and the engine shuts down
// (a quit) once whisper.cpp computes: its worker threads exist only then. The recognition ends at
// whisper.cpp's next abort check with the abort's error, instead of giving a text once all the
// audio is done.
TEST_F(WhisperBackend, AShutdownEndsARecognitionUnderWayAtWhisperCppsNextAbortCheck) {
    // Two cores give whisper.cpp a worker thread of its own beside the recognition's.
    const testsupport::PinnedToCores pinned(2);
    if (pinned.count() < 2) GTEST_SKIP() << "needs two usable cores (whisper.cpp's workers show that it computes)";
    loadTinyModel();
    const auto minutes = writeWav(served.path(), "minutes.wav", std::vector<float>(10 * 60 * 16000, 0.1f));
    const std::set<pid_t> before = threadsOfThisProcess();
    std::promise<pid_t> recognitionThread;
    auto recognition = std::async(std::launch::async, [&] {
        recognitionThread.set_value(::gettid());
        return whisper.transcribe(minutes).text;
    });
    const pid_t recognising = recognitionThread.get_future().get();
    ASSERT_TRUE(testsupport::holdsWithinHangBound([&] {
        const std::set<pid_t> now = threadsOfThisProcess();
        return std::any_of(now.begin(), now.end(),
                           [&](pid_t thread) { return thread != recognising && !before.contains(thread); });
    })) << "whisper.cpp never computed";
    whisper.shutdown();
    ASSERT_EQ(recognition.wait_for(testsupport::hangBound), std::future_status::ready)
        << "the recognition went on after the shutdown";
    try {
        ADD_FAILURE() << "the recognition ended with a text: " << recognition.get();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "whisper.cpp transcription aborted: the engine shut down");
    }
    EXPECT_FALSE(whisper.loadedModelPath());
}

TEST_F(WhisperBackend, RefusesShortFilesAndWorksOnlyWhileLoaded) {
    const auto header = writeWav(served.path(), "empty.wav", {});
    EXPECT_STREQ(caught([&] { whisper.transcribe(header); }).what(), "Whisper model not loaded.");

    loadTinyModel();
    const Error tooSmall = caught([&] { whisper.transcribe(header); });
    EXPECT_EQ(tooSmall.errorCase(), Error::Case::audioLoadFailed);
    EXPECT_STREQ(tooSmall.what(), "Audio load failed: WAV file too small");

    // 45 bytes: a header and half a sample, so no samples at all.
    const fs::path odd = served / "odd.wav";
    fs::copy_file(header, odd);
    std::ofstream(odd, std::ios::binary | std::ios::app).put('\x01');
    EXPECT_THROW(whisper.transcribe(odd), std::invalid_argument);
    EXPECT_THROW(whisper.transcribe(served / "missing.wav"), std::filesystem::filesystem_error);

    whisper.shutdown();
    EXPECT_FALSE(whisper.loadedModelPath());
    EXPECT_STREQ(caught([&] { whisper.transcribe(header); }).what(), "Whisper model not loaded.");
}

TEST_F(WhisperBackend, CoordinatorKeepsWhispersOwnSegmentTimes) {
    fs::copy_file(tinyModel(), cache / "ggml-small.en.bin");
    testsupport::TemporaryDirectory home;
    testsupport::ScopedEnvironment environment;
    environment.set("HOME", home.path().string()).set("REGISTRY_URL", "http://127.0.0.1:9");
    environment.set("TMPDIR", home.path().string()).unset("XDG_RUNTIME_DIR");
    kavel::app::TranscriptionCoordinator coordinator(
        {.whisper = {.hubAddress = hub.baseURL(), .repositoryOwner = "ggerganov", .modelsDirectory = cache.path()}});
    const kavel::app::BackendOption option{.backend = "whisper", .model = "ggml-small.en"};
    coordinator.preloadOnboarding(option);
    const auto result =
        coordinator.transcribeDictation(std::vector<float>(24000, 0.2f), option, false,
                                        {{{"word", std::string("hello")}, {"replacement", std::string("Hi")}}});
    EXPECT_EQ(result.text, "Hi");
    EXPECT_EQ(result.segments, (std::vector<SpeechSegment>{{0.0, 1.0, " Hello"}}));
    coordinator.shutdown();
    coordinator.waitForShutdown();
    EXPECT_FALSE(coordinator.whisperTranscriber().loadedModelPath());
}
