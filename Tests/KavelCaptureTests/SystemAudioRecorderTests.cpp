/*
 * Checks that SystemAudioRecorder turns captured buffers into one 16-bit mono WAV file per
 * recording. Each test builds a Recording, starts its recorder, pushes samples through the input's
 * handle and reads back the file that stop returns. The cases cover the header sizes, mixing
 * channels down, formats that are dropped, a capture that refuses to start, and a capture that is
 * slow to end. Where time matters, it comes from a virtual clock shared with the recorder.
 */
#include "CaptureTestSupport.h"
#include "KavelNativeApp/Runtime/SystemAudioRecorder.h"
#include "Platform/AudioCapture/AudioCaptureError.h"
#include "Platform/Core/DomainError.h"
#include "TestSupport/Capture/FakeAudioInput.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/VirtualClockExecutor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace {

using kavel::app::SystemAudioRecorder;

// The flag decides how a buffer is laid out: interleaved samples alternate left and right in one
// block, otherwise each channel has its own.
platform::AudioFormat stereo() {
    platform::AudioFormat format;
    format.channelCount = 2;
    format.interleaved = true;
    return format;
}

// Joins a recorder to a fake input that the test can still control. The temporary folder is
// declared first, so it is there before the recorder is made and goes away after it.
struct Recording {
    explicit Recording(platform::AudioFormat format = {}) {
        auto input = std::make_unique<testsupport::FakeAudioInput>(format);
        // The handle has to be taken before the input moves into the recorder; afterwards the test
        // has no other way to reach it.
        output = input->handle();
        recorder = std::make_unique<SystemAudioRecorder>(std::move(input), clock);
    }
    capturetest::PrivateTemporaryFolder temporary;
    std::shared_ptr<testsupport::VirtualClockExecutor> clock = std::make_shared<testsupport::VirtualClockExecutor>();
    std::shared_ptr<testsupport::FakeAudioInput::Handle> output;
    std::unique_ptr<SystemAudioRecorder> recorder;
};

TEST(SystemAudioRecorder, OneFileForTheWholeMeeting) {
    Recording recording;
    testsupport::LogRecorder log;
    // A stop without a start yields no file and writes no log line.
    EXPECT_EQ(recording.recorder->stop(), std::nullopt);
    EXPECT_TRUE(log.messages("Runtime").empty());

    recording.recorder->start();
    recording.recorder->start();  // already recording: ignored
    for (int second = 0; second < 10; ++second) recording.output->deliver(std::vector<float>(16000, 0.25f));
    const auto file = recording.recorder->stop();
    ASSERT_TRUE(file);
    const capturetest::WavFile wav = capturetest::readWav(*file);
    EXPECT_TRUE(wav.plainHeader);
    // Ten deliveries of 16000 samples give 160000, at two bytes each 320000 bytes after the
    // 44-byte header. The RIFF size leaves out the first eight bytes of the file, hence 36 instead
    // of 44.
    EXPECT_EQ(wav.fileSize, 44u + 2 * 160000);
    EXPECT_EQ(wav.dataSize, 2u * 160000);
    EXPECT_EQ(wav.riffSize, 2u * 160000 + 36);
    // 0.25 * 32767 is 8191.75 and the fraction is cut off; rounding would give 8192.
    EXPECT_EQ(wav.samples.front(), 8191);
    // ElementsAre wants exactly these two lines, so the second start must not log anything either.
    EXPECT_THAT(log.messages("Runtime"), testing::ElementsAre("[system-audio] SCStream capture started",
                                                              "[system-audio] capture stopped, 320000 bytes written"));
    EXPECT_EQ(recording.temporary.filesIn("kavel-system-audio"), std::vector{*file});
}

TEST(SystemAudioRecorder, AveragesChannelsAndWritesNaNAsSilence) {
    Recording recording(stereo());
    recording.recorder->start();
    // Read as four stereo frames: 0.5 and -0.5 average to 0, two ones give full scale, the frame
    // with NaN becomes 0, and -1 with -3 averages to -2, which is clamped to -1 and written as
    // -32767.
    recording.output->deliver({0.5f, -0.5f, 1.0f, 1.0f, NAN, 0.0f, -1.0f, -3.0f});
    const auto file = recording.recorder->stop();
    ASSERT_TRUE(file);
    EXPECT_EQ(capturetest::readWav(*file).samples, (std::vector<int16_t>{0, 32767, 0, -32767}));
}

TEST(SystemAudioRecorder, SixteenBitChannelsAreAveragedIntoMono) {
    // Two frames of two channels, interleaved or one buffer per channel; other formats are dropped.
    const struct {
        platform::CommonFormat sampleFormat;
        bool interleaved;
        // Left 100 and right 201 average to 150.5, stored as 150. In the second frame the sum is
        // -65534, which does not fit 16 bits, so the addition needs a wider type to arrive at
        // -32767.
        std::vector<int16_t> expected;
    } cases[] = {
        {platform::CommonFormat::int16, true, {150, -32767}},
        {platform::CommonFormat::int16, false, {150, -32767}},
        {platform::CommonFormat::int32, true, {}},
    };
    for (const auto& c : cases) {
        platform::AudioFormat format = stereo();
        format.commonFormat = c.sampleFormat;
        format.interleaved = c.interleaved;
        Recording recording(format);
        recording.recorder->start();
        platform::PCMBuffer buffer(format, 2);
        buffer.setFrameLength(2);
        // The int32 buffer is left unfilled, since the recorder drops that format whatever it
        // holds. Its recording still produces a file, with zero samples.
        if (c.sampleFormat == platform::CommonFormat::int16) {
            const int16_t left[] = {100, -32767};
            const int16_t right[] = {201, -32767};
            for (int i = 0; i < 2; ++i) {
                if (c.interleaved) {
                    // Interleaved frame i occupies places 2i and 2i + 1 of the single block behind
                    // channel 0.
                    buffer.int16ChannelData(0)[2 * i] = left[i];
                    buffer.int16ChannelData(0)[2 * i + 1] = right[i];
                } else {
                    buffer.int16ChannelData(0)[i] = left[i];
                    buffer.int16ChannelData(1)[i] = right[i];
                }
            }
        }
        ASSERT_TRUE(recording.output->deliverBuffer(buffer));
        const auto file = recording.recorder->stop();
        ASSERT_TRUE(file);
        EXPECT_EQ(capturetest::readWav(*file).samples, c.expected) << c.interleaved;
    }
}

// A failed start has to undo itself: the error text reaches the caller, the file is gone, and a
// later stop behaves as if nothing had been started.
TEST(SystemAudioRecorder, ARefusedCaptureFailsStartAndLeavesNoFile) {
    struct Case {
        platform::AudioCaptureError::Case refusal;
        std::string expected;
    };
    for (const auto& c : {Case{platform::AudioCaptureError::Case::noSource, "No display found for SCStream"},
                          Case{platform::AudioCaptureError::Case::noServer, "Could not connect to the sound server"}}) {
        Recording recording;
        // The refusal is set before start, which is where the fake input raises it.
        recording.output->failStartWith(std::make_exception_ptr(platform::AudioCaptureError(c.refusal, c.expected)));
        testsupport::LogRecorder log;
        try {
            recording.recorder->start();
            ADD_FAILURE() << "expected the refusal";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), c.expected.c_str());
            // The text is compared for every standard exception, the domain and code just for a
            // DomainError. Both refusals share code 2 and differ in their text.
            if (const auto* domain = dynamic_cast<const platform::DomainError*>(&error)) {
                EXPECT_EQ(domain->domain(), "SystemAudio");
                EXPECT_EQ(domain->code(), 2);
            }
        }
        EXPECT_TRUE(log.hasMessageStartingWith("Runtime", "[system-audio] SCStream start failed: "));
        EXPECT_TRUE(recording.temporary.filesIn("kavel-system-audio").empty());
        EXPECT_EQ(recording.recorder->stop(), std::nullopt);
    }
}

TEST(SystemAudioRecorder, StopWaitsAtMostThreeSecondsForTheCaptureToEnd) {
    Recording recording;
    recording.recorder->start();
    recording.output->deliver(std::vector<float>(1600, 0.5f));
    // Holds back the end of the capture, so that stop has to rely on its own time limit.
    recording.output->blockStop(true);
    // Stop blocks its caller, so it runs on another thread while this one moves the clock.
    auto stopped = std::async(std::launch::async, [&] { return recording.recorder->stop(); });
    // The recorder arms its three-second wait on the clock; advance it once it is there.
    while (recording.clock->pendingCount() == 0) std::this_thread::yield();
    recording.clock->advance(2.9);
    // A wait of zero just asks whether the result is there. At 2.9 s it must not be; the next
    // tenth completes the three seconds.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    recording.clock->advance(0.1);
    const auto file = stopped.get();
    ASSERT_TRUE(file);
    // 1600 samples of two bytes are 3200. The file is complete and readable even though the
    // capture has not ended.
    EXPECT_EQ(capturetest::readWav(*file).dataSize, 3200u);
    recording.output->deliver(std::vector<float>(1600, 0.5f));  // after stop: ignored
    EXPECT_EQ(capturetest::readWav(*file).dataSize, 3200u);
    // Lifts the block before the recording is torn down.
    recording.output->blockStop(false);
}

}  // namespace
