/*
 * Feeds synthetic microphone audio through the streaming dictation controller and checks the
 * running and final transcripts. A test builds the helper, calls start(), delivers samples in one
 * block and calls stop(), which works off what was captured, including an incomplete last chunk,
 * and returns the text. Partial texts arrive through a callback and are cumulative. Chunks are
 * built from token numbers with known words, so the expected strings follow from the numbers;
 * empty slots produce no text.
 */
#include "KavelNativeApp/Runtime/StreamingDictationController.h"
#include "NemotronFixture.h"
#include "Platform/AudioCapture/AudioCaptureError.h"
#include "TestSupport/Capture/FakeAudioInput.h"
#include "TestSupport/CapturedStream.h"
#include "TestSupport/LogRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace {

using kavel::app::StreamingDictationController;
using testing::ElementsAre;

// 16 kHz mono float: the recorder hands the samples on unconverted.
struct LiveDictation {
    explicit LiveDictation(
        std::shared_ptr<kavel::app::NemotronStreamingTranscriber> transcriber = nemotrontest::sharedTranscriber()) {
        auto input = std::make_unique<testsupport::FakeAudioInput>(platform::AudioFormat{});
        // The handle must be taken before the input is moved into the controller, after which the
        // test has no other way to drive it.
        mic = input->handle();
        controller = std::make_unique<StreamingDictationController>(std::move(transcriber), std::move(input));
        controller->setOnPartialText([this](const std::string& text) {
            // The callback may run on the controller's own thread while the test reads the list,
            // so both sides take the lock.
            std::lock_guard lock(mutex);
            partials.push_back(text);
        });
    }
    // Returns a copy made under the lock, so matchers work on a list that no longer changes.
    std::vector<std::string> partialTexts() {
        std::lock_guard lock(mutex);
        return partials;
    }

    std::shared_ptr<testsupport::FakeAudioInput::Handle> mic;
    std::unique_ptr<StreamingDictationController> controller;
    std::mutex mutex;
    std::vector<std::string> partials;
};

// Puts the parts in one delivery, so chunk boundaries come from the controller's own splitting and
// not from how the test hands over the audio.
std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(LiveDictation, ChunksInOrderWithARunningTranscriptAndAPaddedRemainder) {
    LiveDictation live;
    live.controller->start();
    // 24,000 samples: two whole chunks during capture, 6,080 left for stop() to pad.
    live.mic->deliver(joined({testsupport::nemotronChunk({20}), testsupport::nemotronChunk({21}),
                              testsupport::nemotronChunk({std::nullopt, 22}, 6080)}));
    EXPECT_EQ(live.controller->stop(), " one two three");
    // The padded remainder is reported like a whole chunk: 24,000 − 6,080 = 17,920 samples give
    // the first two texts, and stop() adds the third.
    EXPECT_THAT(live.partialTexts(), ElementsAre(" one", " one two", " one two three"));
    EXPECT_EQ(live.controller->stop(), " one two three");  // a second stop answers at once
}

TEST(LiveDictation, SilentChunksAddNothingAndWholeChunksNeedNoRemainder) {
    LiveDictation live;
    testsupport::LogRecorder log;
    // Descriptor 2 is standard error. The capture starts before the controller does, so output
    // from the first chunk is included.
    testsupport::CapturedStream standardError(2);
    live.controller->start();
    live.mic->deliver(joined({testsupport::nemotronChunk({10}), testsupport::nemotronChunk({}),
                              testsupport::nemotronChunk({std::nullopt, std::nullopt, 11})}));
    EXPECT_EQ(live.controller->stop(), " hello world");
    // Three chunks give two partial texts, because the silent one in the middle does not repeat
    // the unchanged transcript.
    EXPECT_THAT(live.partialTexts(), ElementsAre(" hello", " hello world"));

    // What the user said stays off the terminal: only debug entries quote it.
    const std::string terminal = standardError.finish();
    EXPECT_THAT(terminal, testing::HasSubstr("[streaming-dictation] chunk → (silence) ("));
    EXPECT_THAT(terminal, testing::Not(testing::HasSubstr("hello")));
    EXPECT_TRUE(log.hasMessageStartingWith("Runtime", "[streaming-dictation] chunk → \" hello\" ("));
    // The count includes the leading space: 1 + 5 + 1 + 5 = 12. That space also explains the
    // double gap after the colon.
    EXPECT_TRUE(log.contains("Runtime", platform::LogType::debug, "stopped, transcript (12 chars):  hello world..."));
}

TEST(LiveDictation, StopRightAfterStartStillTranscribesEverythingCaptured) {
    // Repeated because the outcome could depend on timing: stop() may arrive before the first
    // chunk has been processed, and the short second one exists only as a remainder.
    for (int round = 0; round < 3; ++round) {
        LiveDictation live;
        live.controller->start();
        live.mic->deliver(joined({testsupport::nemotronChunk({20}), testsupport::nemotronChunk({21}, 3000)}));
        EXPECT_EQ(live.controller->stop(), " one two") << round;
    }
}

TEST(LiveDictation, AFailedChunkIsTriedAgainFromTheStateBeforeIt) {
    // Overwrites the first sample with the value that makes the served model fail; the chunk keeps
    // its length, so the boundaries do not move.
    auto withMarker = [](std::vector<float> chunk) {
        chunk[0] = testsupport::nemotronFailureMarker;
        return chunk;
    };
    {
        // The first attempt fails and the second succeeds. Token 11 is then added exactly once,
        // and 12 appends its \"s\" to give \" worlds\".
        nemotrontest::ServedRepository served({.failingOnMarker = 1});
        LiveDictation live(served.loadedTranscriber());
        live.controller->start();
        live.mic->deliver(
            joined({testsupport::nemotronChunk({10}), withMarker(testsupport::nemotronChunk({std::nullopt, 11})),
                    testsupport::nemotronChunk({12})}));
        EXPECT_EQ(live.controller->stop(), " hello worlds");
    }
    {
        // Failing twice, the chunk is given up and the next one continues from the state before it.
        nemotrontest::ServedRepository served({.failingOnMarker = 2});
        LiveDictation live(served.loadedTranscriber());
        live.controller->start();
        live.mic->deliver(
            joined({testsupport::nemotronChunk({10}), withMarker(testsupport::nemotronChunk({std::nullopt, 11})),
                    testsupport::nemotronChunk({13})}));
        // Token 11 is lost with its chunk, but \" hello\" from before the failure survives and the
        // following chunk is still transcribed.
        EXPECT_EQ(live.controller->stop(), " hello again");
    }
}

TEST(LiveDictation, AMicrophoneThatWillNotStartGivesAnEmptyTranscript) {
    LiveDictation live;
    live.mic->failStartWith(std::make_exception_ptr(
        platform::AudioCaptureError(platform::AudioCaptureError::Case::noServer, "Could not connect")));
    // start() does not throw when the microphone fails; the caller learns of it through the empty
    // transcript.
    live.controller->start();
    // Audio offered after the failed start must not be picked up, although it would otherwise give
    // \" hello\".
    live.mic->deliver(testsupport::nemotronChunk({10}));
    EXPECT_EQ(live.controller->stop(), "");
    EXPECT_TRUE(live.partialTexts().empty());

    LiveDictation idle;
    // Stopping a controller that was never started returns at once with empty text, so callers
    // need not track whether start() ran.
    EXPECT_EQ(idle.controller->stop(), "");
}

}  // namespace
