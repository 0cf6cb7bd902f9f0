// Model transfers of the real program other than the setup's own download: a quit in the middle of
// the detector's download (the engine's model path, as Parakeet's) and of the offered model's
// background fetch ends the transfer, leaves no partial file and ends the program without the
// teardown's deadline; a partial file that a killed run left is removed at the next start, and
// nothing else in the model folders is touched.
#include "EndToEndSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <map>

namespace {

using namespace endtoend;

const std::string detectorRepository = "BrenvoInference/silero-vad-coreml";
const std::string detectorFile = "silero-vad-unified-256ms-v6.0.0.mlmodelc/model.pt";
const std::string teardownLine = "[kavel-native] shutdown complete\n";
const std::string deadlineLine = "the speech engine is still busy; ending without waiting for it";
// What the teardown deadline leaves when the engine is idle and the teardown is only slow (a loaded
// machine): the one line that may follow the shutdown's last.
const std::string slowTeardownLine = "[kavel-native] the teardown is slow; ending without waiting for it\n";

fs::path whisperModels(const ProgramHome& program) {
    return program.home() / ".cache/kavel/models";
}

fs::path engineModels(const ProgramHome& program) {
    return program.home() / "Library/Application Support/BrenvoAudio/Models";
}

/// The partial files of downloads anywhere in the home, with their sizes.
std::map<fs::path, std::uintmax_t> partialFiles(const ProgramHome& program) {
    std::map<fs::path, std::uintmax_t> found;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(program.home(), error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().extension() != ".download") continue;
        std::error_code sizeError;
        found.emplace(entry->path(), fs::file_size(entry->path(), sizeError));
    }
    return found;
}

bool partialReaches(const ProgramHome& program, std::uintmax_t bytes) {
    for (const auto& [path, size] : partialFiles(program))
        if (size >= bytes && path.filename().string().front() == '.') return true;
    return false;
}

enum class During { detectorDownload, backgroundFetch };

struct TransferCase {
    During during;
    const char* name;
};

class QuitDuringAModelTransfer : public testing::TestWithParam<TransferCase> {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !fs::exists("/usr/bin/xdotool"))
            GTEST_SKIP() << "needs the test X server (scripts/with-services)";
    }
};

// Onboarding done. The detector's model, or the offered model beside the one offered before (which
// dictates meanwhile), comes from a hub that sends half of it and then holds the connection; the
// program is told to quit while it waits for the rest.
TEST_P(QuitDuringAModelTransfer, EndsTheTransferAndTheProgramAndLeavesNoPartialFile) {
    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false})");
    testsupport::FakeModelHub hub;
    serveOfferedWhisperModel(hub, root / "whisper");
    std::uintmax_t halfSent = 0;
    if (GetParam().during == During::detectorDownload) {
        const fs::path served = root / "detector";
        testsupport::writeFile(served / detectorFile, std::string(4'000'000, 'd'));
        hub.serveRepository(detectorRepository, served);
        hub.stall(testsupport::FakeModelHub::filePath(detectorRepository, detectorFile));
        halfSent = 2'000'000;
    } else {
        fs::create_directories(whisperModels(program));
        testsupport::writeTinyWhisperModel(whisperModels(program) / "ggml-small.en-q5_1.bin");
        hub.stall(testsupport::FakeModelHub::filePath(whisperRepository, offeredModelFile));
        halfSent = fs::file_size(root / "whisper" / offeredModelFile) / 2;
    }
    const fs::path appLog = root / "kavel.log";
    BackgroundProcess app(KAVEL_APP, {}, program.environment(hub), appLog);
    ASSERT_TRUE(eventually([&] { return partialReaches(program, halfSent); }, 120)) << readAll(appLog);
    if (GetParam().during == During::backgroundFetch) {
        ASSERT_THAT(readAll(appLog), testing::HasSubstr("[whisper.cpp] model ready"));
    }

    const auto quitAt = std::chrono::steady_clock::now();
    app.signal(SIGTERM);
    const auto status = app.exited(30);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - quitAt).count();
    std::cout << "[quit] " << GetParam().name << ": ended " << took << " s after the quit\n";
    const std::string log = readAll(appLog);
    ASSERT_TRUE(status.has_value()) << "still running 30 s after the quit\n" << log;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log;
    // The transfer took the stop: the teardown had nothing to wait for.
    const size_t teardownAt = log.rfind(teardownLine);
    ASSERT_NE(teardownAt, std::string::npos) << log;
    const std::string afterTeardown = log.substr(teardownAt + teardownLine.size());
    EXPECT_TRUE(afterTeardown.empty() || afterTeardown == slowTeardownLine) << log;
    EXPECT_THAT(log, testing::Not(testing::HasSubstr(deadlineLine)));
    EXPECT_THAT(partialFiles(program), testing::IsEmpty());
    EXPECT_FALSE(fs::exists(whisperModels(program) / offeredModelFile));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, QuitDuringAModelTransfer,
                         testing::Values(TransferCase{During::detectorDownload, "DetectorDownload"},
                                         TransferCase{During::backgroundFetch, "BackgroundFetch"}),
                         [](const testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

/// Contents and modification time of a file, to tell that nothing touched it.
struct FileState {
    std::string contents;
    fs::file_time_type written;
    bool operator==(const FileState&) const = default;
};

FileState stateOf(const fs::path& file) {
    return {readAll(file), fs::last_write_time(file)};
}

// A run killed in the middle of the offered model's download leaves its partial file; so may an
// engine download (one is placed in the detector's folder). The next start removes both and
// nothing else: other hidden files, files that only end in ".download", the models, a link to a
// partial elsewhere, and a partial file of the same pattern last written after that start (a
// download of another program still under way) stay as they were.
TEST(EndToEnd, ThePartialFileOfAKilledRunIsRemovedAtTheNextStartAndNothingElseOfItsFolder) {
    if (!std::getenv("DISPLAY") || !fs::exists("/usr/bin/xdotool"))
        GTEST_SKIP() << "needs the test X server (scripts/with-services)";
    testsupport::TemporaryDirectory root;
    ProgramHome program(root.path());
    testsupport::writeFile(program.support() / "config.json",
                           R"({"has_completed_onboarding": true, "open_dashboard_on_launch": false})");
    testsupport::FakeModelHub hub;
    serveOfferedWhisperModel(hub, root / "whisper");
    hub.stall(testsupport::FakeModelHub::filePath(whisperRepository, offeredModelFile));
    const auto environment = program.environment(hub);

    const fs::path killedLog = root / "killed.log";
    {
        BackgroundProcess killed(KAVEL_APP, {}, environment, killedLog);
        const std::uintmax_t half = fs::file_size(root / "whisper" / offeredModelFile) / 2;
        ASSERT_TRUE(eventually([&] { return partialReaches(program, half); }, 120)) << readAll(killedLog);
        killed.signal(SIGKILL);
        ASSERT_TRUE(killed.exited(30).has_value());
    }
    hub.releaseStalls();
    const auto left = partialFiles(program);
    ASSERT_EQ(left.size(), 1u);
    const fs::path killedPartial = left.begin()->first;

    const fs::path detector = engineModels(program) / "silero-vad-coreml";
    const fs::path enginePartial = detector / "weights" / ".weight.bin.6F1D2C9E-0B7A-4E53-9A61-3C2F8D4B7E10.download";
    testsupport::writeFile(enginePartial, std::string(1000, 'w'));
    const fs::path models = whisperModels(program);
    const std::vector<fs::path> kept{
        models / "notes.bin",
        models / ".notes",
        models / "kept.download",
        models / ".6F1D2C9E-0B7A-4E53-9A61-3C2F8D4B7E10.download.bak",
        models / ".unfinished-6F1D2C9E-0B7A-4E53-9A61-3C2F8D4B7E10.download",
        detector / "weights" / "weight.bin",
        root / "elsewhere" / ".1B2C3D4E-5F60-4718-8A9B-0C1D2E3F4A5B.download",
    };
    for (const fs::path& file : kept) testsupport::writeFile(file, "keep " + file.filename().string());
    const fs::path link = models / ".2B2C3D4E-5F60-4718-8A9B-0C1D2E3F4A5B.download";
    fs::create_symlink(kept.back(), link);
    // Of the pattern and written later than the next start (its time is set ahead to stand for that).
    const fs::path writtenLater = models / ".ggml-small.en.bin.3C2F8D4B-7E10-4E53-9A61-6F1D2C9E0B7A.download";
    testsupport::writeFile(writtenLater, "still being written");
    fs::last_write_time(writtenLater, fs::file_time_type::clock::now() + std::chrono::hours(1));
    std::map<fs::path, FileState> before;
    for (const fs::path& file : kept) before[file] = stateOf(file);
    before[writtenLater] = stateOf(writtenLater);
    // Written before the next start, as a killed run's file is.
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    fs::last_write_time(enginePartial, earlier);

    const fs::path nextLog = root / "next.log";
    testsupport::FakeModelHub offline;  // nothing served: the next start only starts
    BackgroundProcess next(KAVEL_APP, {}, program.environment(offline), nextLog);
    const std::string removedLine = "[kavel-native] removed 2 partial model download(s) left by an earlier run\n";
    ASSERT_TRUE(
        eventually([&] { return readAll(nextLog).find(" left by an earlier run\n") != std::string::npos; }, 120))
        << readAll(nextLog);
    EXPECT_THAT(readAll(nextLog), testing::HasSubstr(removedLine));
    EXPECT_FALSE(fs::exists(fs::symlink_status(killedPartial)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(enginePartial)));
    for (const fs::path& file : kept) EXPECT_EQ(stateOf(file), before[file]) << file;
    ASSERT_TRUE(fs::exists(writtenLater)) << "a partial file written after the start was swept";
    EXPECT_EQ(stateOf(writtenLater), before[writtenLater]);
    EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
