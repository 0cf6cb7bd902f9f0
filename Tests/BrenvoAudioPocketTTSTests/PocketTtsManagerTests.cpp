/*
 * Drives the manager from outside through its life: refused before initialisation, usable after
 * it, unavailable again after cleanup. Each test works on its own synthetic repository and an
 * empty hub, so whatever is missing on disk fails instead of being downloaded. Together they also
 * cover output files, streaming, calls made during a running synthesis, and voice cloning, which
 * needs no initialisation.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsManager.h"
#include "TestSupport/AudioFixtures.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/PocketTTS/PocketTtsFixtures.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include "Platform/Log/UnifiedLog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using brenvo::PocketTTSError;
using brenvo::PocketTtsManager;

// Members are destroyed in reverse order, so environment_ goes before the hub whose address it was
// given, and the cache folder goes last.
class PocketTtsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo_ = pockettts_test::writeSyntheticRepository(cache_.path(), {.eosPositions = {14.0f}});
        environment_.set("REGISTRY_URL", hub_.baseURL());  // an empty hub: nothing can be fetched
    }
    testsupport::TemporaryDirectory cache_;
    fs::path repo_;
    testsupport::FakeModelHub hub_;
    testsupport::ScopedEnvironment environment_;
};

// With the embedding table moved away, initialisation fails on the constants. The second attempt
// must throw too: a manager that remembered the first as done would return quietly and count as
// ready.
TEST_F(PocketTtsManagerTest, InitialisationCountsOnlyWhenEverythingLoaded) {
    const fs::path table = repo_ / "constants_bin" / "text_embed_table.bin";
    fs::rename(table, cache_ / "table.bin");
    PocketTtsManager manager("alba", cache_.path());
    try {
        manager.synthesize("hi");
        ADD_FAILURE() << "synthesised before initialising";
    } catch (const PocketTTSError& error) {
        EXPECT_STREQ(error.what(), "Model PocketTTS model not initialized not found");
    }
    EXPECT_THROW(manager.initialize(), brenvo::PocketTtsConstantsLoader::LoadError);
    EXPECT_THROW(manager.initialize(), brenvo::PocketTtsConstantsLoader::LoadError);  // not ready on a retry
    EXPECT_FALSE(manager.isAvailable());

    // The same manager recovers once the file is back; no new object is needed after a failed
    // attempt.
    fs::rename(cache_ / "table.bin", table);
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    const auto result = manager.synthesizeDetailed("x");
    EXPECT_GT(result.frameCount, 0);
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
}

TEST_F(PocketTtsManagerTest, AFailedSynthesisToAFileKeepsTheEarlierFile) {
    PocketTtsManager manager("alba", cache_.path());
    manager.initialize();
    const fs::path output = cache_ / "speech.wav";
    manager.synthesizeToFile("x", output);
    const std::string first = testsupport::readFile(output);
    EXPECT_EQ(first.substr(0, 4), "RIFF");

    // The voice "nobody" is not in the cache and the hub has none.
    EXPECT_ANY_THROW(manager.synthesizeToFile("x", output, std::string("nobody")));
    // The whole content is compared, so a file that was truncated or partly rewritten before the
    // voice failed would show up.
    EXPECT_EQ(testsupport::readFile(output), first);
    // A leftover temporary would lie beside the output under a name starting with ".speech.wav.",
    // which is why the output's own folder is listed.
    for (const auto& entry : fs::directory_iterator(cache_.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".speech.wav.")) << entry.path();  // no temporary
    }

    // The unknown default is accepted here and fails only when a synthesis uses it; a voice passed
    // explicitly takes precedence over it.
    manager.setDefaultVoice("nobody");
    EXPECT_ANY_THROW(manager.synthesize("x"));
    EXPECT_FALSE(manager.synthesize("x", std::string("alba")).empty());
}

TEST_F(PocketTtsManagerTest, StreamsFramesOnceInitialised) {
    PocketTtsManager manager("alba", cache_.path());
    try {
        manager.synthesizeStreaming("x");
        ADD_FAILURE() << "streamed before initialising";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.text(), "PocketTTS model not initialized");
    }
    manager.initialize();
    // "x" normalises to "        X." (11 tokens): its steps start at position 14, where end of
    // speech fires, and a short chunk runs five frames from there.
    auto stream = manager.synthesizeStreaming("x");
    // Serves as both the expected index and the count: the indices must run 0, 1, 2, 3, 4 without
    // a gap.
    int64_t frames = 0;
    while (auto frame = stream.next()) EXPECT_EQ(frame->frameIndex, frames++);
    EXPECT_EQ(frames, 5);
    auto custom = manager.synthesizeStreaming("x", brenvo::PocketTtsVoiceData{pockettts_test::promptFrames(1), 1});
    EXPECT_TRUE(custom.next().has_value());
}

// Holds one synthesis inside the log sink and runs the other calls on a second thread. If the
// manager kept a lock during synthesis, those calls could not finish before the release.
TEST_F(PocketTtsManagerTest, ARunningSynthesisHoldsNothingElseUp) {
    PocketTtsManager manager("alba", cache_.path());
    manager.initialize();
    // The first synthesis is held at its first log line until the other calls have returned.
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are read and written under the mutex; held tells the test that the first
    // synthesis has arrived, released lets it go on.
    bool held = false, released = false;
    platform::UnifiedLog::setSink([&](const platform::LogEntry& entry) {
        // Other messages return before the mutex is touched, so the second synthesis can log
        // freely while the first is held.
        if (entry.message != "PocketTTS synthesizing: 'first'") return;
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    };
    // The async policy forces a thread of its own; a deferred call would not start until get() and
    // held would never become true.
    auto first = std::async(std::launch::async, [&] { return manager.synthesizeDetailed("first").frameCount; });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    auto others = std::async(std::launch::async, [&] {
        EXPECT_TRUE(manager.isAvailable());
        EXPECT_GT(manager.synthesizeDetailed("second").frameCount, 0);  // runs beside the first
        manager.cleanup();
        return manager.isAvailable();
    });
    // The wait is bounded and its result is only recorded, because release() must follow in either
    // case: without it first.get() would block for good.
    const bool returned = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the other calls waited for the running synthesis";
    release();
    EXPECT_GT(first.get(), 0);  // cleanup() does not stop a running synthesis
    EXPECT_FALSE(others.get());
    // The sink refers to locals of this test, so it has to be removed before they go out of scope.
    platform::UnifiedLog::setSink({});
}

TEST_F(PocketTtsManagerTest, ClonesVoicesWithoutInitialising) {
    pockettts_test::writeSyntheticMimiEncoder(repo_);
    PocketTtsManager manager("alba", cache_.path());
    EXPECT_FALSE(manager.isVoiceCloningAvailable());  // no repository known yet
    // 48000 samples are 2 s at 24 kHz, and at 12.5 frames a second that makes 25 frames.
    const auto fromSamples = manager.cloneVoice(std::vector<float>(48000, 0.25f));
    EXPECT_EQ(fromSamples.promptLength, 25);
    EXPECT_TRUE(manager.isVoiceCloningAvailable());
    EXPECT_FALSE(manager.isAvailable());

    // 32000 samples at 16 kHz also last 2 s. Without resampling to 24 kHz the recording would
    // count as a shorter one and give fewer than 25 frames.
    const fs::path recording = testsupport::makeTone(cache_.path(), "speaker", 32000, {.sampleRate = 16000});
    const fs::path saved = cache_ / "speaker.voice";
    const auto voice = manager.cloneVoiceToFile(recording, saved);
    EXPECT_EQ(voice.promptLength, 25);  // 2 s at 24 kHz
    EXPECT_EQ(PocketTtsManager::loadClonedVoice(saved), voice);

    manager.initialize();
    auto stream = manager.synthesizeStreaming("x", voice);
    EXPECT_TRUE(stream.next().has_value());
    EXPECT_FALSE(manager.synthesize("x", voice).empty());
}

}  // namespace
