#include "BrenvoAudio/ASR/Qwen3/Qwen3StreamingManager.h"

#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrError.h"
#include "BrenvoAudio/ASR/Qwen3/Qwen3AsrManager.h"
#include "Qwen3TestModels.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace brenvo {
namespace {

using namespace qwen3test;
using platform::LogType;

// A loaded recogniser whose decoder answers every pass with "hello world".
std::shared_ptr<Qwen3AsrManager> loadedRecogniser(const testsupport::TemporaryDirectory& dir) {
    Qwen3Fixture fixture;
    fixture.tokens = {helloToken, worldToken, 151645};
    auto manager = std::make_shared<Qwen3AsrManager>();
    manager->loadModels(writeQwen3Folder(dir / "int8", fixture), platform::ml::ComputeUnits::all);
    return manager;
}

std::vector<float> seconds(double s) {
    return std::vector<float>(static_cast<std::size_t>(s * 16000), 0.01f);
}

TEST(Qwen3StreamingManager, PassesWhenBothThresholdsAreMet) {
    testsupport::TemporaryDirectory dir;
    Qwen3StreamingManager stream(loadedRecogniser(dir), {});
    testsupport::LogRecorder logs("BrenvoAudio");
    std::vector<int> passes;
    for (int piece = 1; piece <= 8; ++piece) {
        if (auto result = stream.addAudio(seconds(0.5))) {
            passes.push_back(piece);
            EXPECT_EQ(result->transcript, "hello world");
            EXPECT_DOUBLE_EQ(result->audioDuration, piece * 0.5);
            EXPECT_FALSE(result->isFinal);
        }
    }
    EXPECT_EQ(passes, (std::vector<int>{4, 8}));
    EXPECT_EQ(stream.currentTranscript(), "hello world");
    EXPECT_DOUBLE_EQ(stream.currentAudioDuration(), 4.0);
    EXPECT_TRUE(
        logs.contains("Qwen3StreamingManager", LogType::debug, "Streaming update: 4.0s audio -> \"hello world...\""));

    // Straight after a pass there is nothing new: no pass, the last transcript, and an empty wrapper.
    const auto final = stream.finish();
    EXPECT_EQ(final, (Qwen3StreamingResult{"hello world", 4.0, true}));
    EXPECT_TRUE(logs.contains("Qwen3StreamingManager", LogType::info, "Streaming finished: 4.0s audio"));
    EXPECT_EQ(stream.currentTranscript(), "");
    EXPECT_DOUBLE_EQ(stream.currentAudioDuration(), 0.0);
}

TEST(Qwen3StreamingManager, KeepsAtMostTheLongestAudio) {
    testsupport::TemporaryDirectory dir;
    // A short limit keeps the test quick; the rule is the same as for the default 30 s.
    Qwen3StreamingConfig config;
    config.maxAudioSeconds = 5.0;
    Qwen3StreamingManager stream(loadedRecogniser(dir), config);
    testsupport::LogRecorder logs("BrenvoAudio");
    int passes = 0;
    for (int piece = 0; piece < 8; ++piece) {  // 16 s in 2 s pieces
        if (auto result = stream.addAudio(seconds(2.0))) {
            ++passes;
            EXPECT_LE(result->audioDuration, 5.0);
        }
        EXPECT_LE(stream.currentAudioDuration(), 5.0);
    }
    EXPECT_EQ(passes, 8);
    // 6 s → 5 s once, then 7 s → 5 s at every later pass.
    EXPECT_EQ(
        logs.count("Qwen3StreamingManager", LogType::debug, "Trimmed 16000 samples to stay under 5.000000s limit"), 1);
    EXPECT_EQ(
        logs.count("Qwen3StreamingManager", LogType::debug, "Trimmed 32000 samples to stay under 5.000000s limit"), 5);
}

TEST(Qwen3StreamingManager, FinishTranscribesWaitingAudio) {
    testsupport::TemporaryDirectory dir;
    auto recogniser = loadedRecogniser(dir);
    {
        // Too little for a pass: none is made.
        Qwen3StreamingManager stream(recogniser, {});
        EXPECT_EQ(stream.addAudio(seconds(0.5)), std::nullopt);
        EXPECT_EQ(stream.finish(), (Qwen3StreamingResult{"", 0.5, true}));
    }
    {
        Qwen3StreamingConfig config;
        config.chunkSeconds = 10.0;
        config.language = Qwen3AsrConfig::Language::english;
        Qwen3StreamingManager stream(recogniser, config);
        EXPECT_EQ(stream.addAudio(seconds(1.5)), std::nullopt);
        EXPECT_EQ(stream.finish(), (Qwen3StreamingResult{"hello world", 1.5, true}));
        // reset() and configure() between streams
        stream.addAudio(seconds(1.0));
        stream.reset();
        EXPECT_DOUBLE_EQ(stream.currentAudioDuration(), 0.0);
        config.chunkSeconds = 0.5;
        stream.configure(config);
        EXPECT_NE(stream.addAudio(seconds(1.0)), std::nullopt);
    }
}

TEST(Qwen3StreamingManager, AFailedPassKeepsTheNewAudioForTheNextCall) {
    testsupport::TemporaryDirectory dir;
    auto recogniser = std::make_shared<Qwen3AsrManager>();  // not loaded yet: every pass fails
    Qwen3StreamingManager stream(recogniser, {});
    try {
        stream.addAudio(seconds(2.0));
        FAIL() << "expected the recogniser's error";
    } catch (const Qwen3AsrError& error) {
        EXPECT_STREQ(error.what(), "Generation failed: Models not loaded");
    }
    EXPECT_THROW(stream.finish(), Qwen3AsrError);  // leaves everything as it was
    EXPECT_DOUBLE_EQ(stream.currentAudioDuration(), 2.0);

    Qwen3Fixture fixture;
    fixture.tokens = {worldToken, 151645};
    recogniser->loadModels(writeQwen3Folder(dir / "int8", fixture), platform::ml::ComputeUnits::all);
    const auto result = stream.addAudio({0.0f});  // one sample is enough: the count of new samples was kept
    ASSERT_NE(result, std::nullopt);
    EXPECT_EQ(result->transcript, "world");
}

}  // namespace
}  // namespace brenvo
