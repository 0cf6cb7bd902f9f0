/*
 * Tests how meeting audio is cut into WAV chunks, with a fake input and a private temporary
 * folder. Samples delivered through the input's handle are passed to the buffer callback and also
 * written to the open chunk; rotateFile() closes that chunk and goes on in a new one, and stop()
 * returns the last. Reading the files back and joining them shows that no sample is lost or
 * doubled. The other cases cover empty chunks, cancel, a rotation that fails and a missing input.
 */
#include "CaptureTestSupport.h"
#include "KavelNativeApp/Runtime/StreamingMicRecorder.h"
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "Platform/Core/DomainError.h"
#include "TestSupport/Capture/FakeAudioInput.h"
#include "TestSupport/LogRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace fs = std::filesystem;
using kavel::app::StreamingMicRecorder;

// A sawtooth from -1.0 to 0.999 that repeats after 2000 samples. The offset continues an earlier
// piece: ramp(80000) followed by ramp(30000, 80000) equals ramp(110000), so deliveries can be
// compared as one signal.
std::vector<float> ramp(size_t count, size_t offset = 0) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(((i + offset) % 2000) / 1000.0 - 1.0);
    return samples;
}

std::vector<int16_t> pcm(const std::vector<float>& samples) {
    std::vector<int16_t> values;
    for (const float s : samples) values.push_back(StreamingMicRecorder::pcmValue(s));
    return values;
}

TEST(StreamingMicRecorder, SamplesAreClampedScaledAndTruncated) {
    // Values are clamped to -1..1, multiplied by 32767 and cut towards zero: 0.5 gives 16383.5 and
    // so 16383, and -0.5 gives -16383. The lowest result is therefore -32767, not -32768, and NaN
    // becomes 0.
    const std::vector<std::pair<float, int16_t>> cases{{1.5f, 32767},   {1.0f, 32767}, {-1.0f, -32767},
                                                       {-7.0f, -32767}, {0.5f, 16383}, {-0.5f, -16383},
                                                       {0.0f, 0},       {NAN, 0},      {-NAN, 0}};
    for (const auto& [sample, expected] : cases) EXPECT_EQ(StreamingMicRecorder::pcmValue(sample), expected) << sample;
}

TEST(StreamingMicRecorder, ChunksHoldEveryConvertedSampleOnceWithHeadersThatTellTheirSize) {
    capturetest::PrivateTemporaryFolder temporary;
    auto input = std::make_unique<testsupport::FakeAudioInput>(platform::AudioFormat{});
    auto mic = input->handle();
    StreamingMicRecorder recorder(std::move(input));
    std::vector<float> passedOn;
    recorder.setOnAudioBuffer(
        [&](std::vector<float> samples) { passedOn.insert(passedOn.end(), samples.begin(), samples.end()); });
    EXPECT_EQ(recorder.rotateFile(), std::nullopt);  // not running
    EXPECT_EQ(recorder.stop(), std::nullopt);

    recorder.prepare();
    recorder.start();
    mic->deliver(ramp(80000));  // five seconds
    const auto first = recorder.rotateFile();
    // The empty chunk must vanish without ending the recording, since the next delivery still has
    // to reach a chunk.
    EXPECT_EQ(recorder.rotateFile(), std::nullopt);  // nothing arrived since: no chunk, no file left
    mic->deliver(ramp(30000, 80000));
    const auto second = recorder.rotateFile();
    mic->deliver(ramp(1234, 110000));
    const auto last = recorder.stop();
    ASSERT_TRUE(first && second && last);
    std::vector<fs::path> returned{*first, *second, *last};
    // filesIn sorts by path, and the file names need not follow the recording order, so the
    // returned paths are sorted for the comparison. The loop below uses the recording order again.
    std::sort(returned.begin(), returned.end());
    EXPECT_EQ(temporary.filesIn("kavel-meeting-mic"), returned);
    EXPECT_EQ(first->extension(), ".wav");
    EXPECT_EQ(first->stem().string().size(), 36u);

    std::vector<int16_t> stored;
    for (const auto& chunk : {*first, *second, *last}) {
        const capturetest::WavFile wav = capturetest::readWav(chunk);
        EXPECT_TRUE(wav.plainHeader);
        EXPECT_EQ(wav.dataSize, wav.fileSize - 44);
        EXPECT_EQ(wav.riffSize, wav.dataSize + 36);
        // Masking with perms::all leaves the permission bits; only the owner may read and write a
        // recording.
        EXPECT_EQ(fs::status(chunk).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        stored.insert(stored.end(), wav.samples.begin(), wav.samples.end());
    }
    // Five seconds at 16 kHz take two bytes a sample: 44 + 160000 = 160044 bytes.
    EXPECT_EQ(capturetest::readWav(*first).fileSize, 44u + 2 * 80000);
    // 80000 + 30000 + 1234 = 111234 samples, so the three deliveries must form one unbroken ramp.
    EXPECT_EQ(passedOn, ramp(111234));
    EXPECT_EQ(stored, pcm(passedOn));
}

TEST(StreamingMicRecorder, StopOfAnEmptyChunkAndCancelLeaveNoFile) {
    capturetest::PrivateTemporaryFolder temporary;
    auto input = std::make_unique<testsupport::FakeAudioInput>(platform::AudioFormat{});
    auto mic = input->handle();
    StreamingMicRecorder recorder(std::move(input));
    recorder.cancel();  // not started: only stops the input

    recorder.start();
    // The file exists as soon as recording starts, so stop() and cancel() have to remove it when
    // there is nothing to keep.
    EXPECT_EQ(temporary.filesIn("kavel-meeting-mic").size(), 1u);
    EXPECT_EQ(recorder.stop(), std::nullopt);
    EXPECT_TRUE(temporary.filesIn("kavel-meeting-mic").empty());

    recorder.start();
    mic->deliver(ramp(5000));
    recorder.cancel();
    EXPECT_TRUE(temporary.filesIn("kavel-meeting-mic").empty());
    EXPECT_FALSE(mic->isRunning());
}

TEST(StreamingMicRecorder, AFailedRotationKeepsRecordingIntoTheOpenChunk) {
    capturetest::PrivateTemporaryFolder temporary;
    auto input = std::make_unique<testsupport::FakeAudioInput>(platform::AudioFormat{});
    auto mic = input->handle();
    int folderRequests = 0;
    // The folder is asked for once by start() and once by each rotation. Throwing on the second
    // request therefore makes the first rotation fail while the first chunk is already open.
    StreamingMicRecorder recorder(std::move(input), [&] {
        if (++folderRequests == 2)
            throw fs::filesystem_error("cannot create folder", std::make_error_code(std::errc::no_space_on_device));
        return kavel::app::TemporaryWav::folder(kavel::app::TemporaryWav::meetingMicrophoneFolderName);
    });
    // Created before the rotation so that the logged failure is counted.
    testsupport::LogRecorder log;
    recorder.start();
    mic->deliver(ramp(4000));
    EXPECT_EQ(recorder.rotateFile(), std::nullopt);
    EXPECT_EQ(log.count("Runtime", std::nullopt, "[streaming-mic] failed to create new file during rotation: "), 1);
    mic->deliver(ramp(3000, 4000));
    const auto chunk = recorder.stop();
    ASSERT_TRUE(chunk);
    // The 4000 samples from before the failed rotation and the 3000 after it are in the same
    // chunk, in order.
    EXPECT_EQ(capturetest::readWav(*chunk).samples, pcm(ramp(7000)));
}

TEST(StreamingMicRecorder, RefusesWithoutAnInput) {
    // The lambda is called at once to build a format with a sample rate of 0, which the recorder
    // takes as no input.
    StreamingMicRecorder recorder(std::make_unique<testsupport::FakeAudioInput>([] {
        platform::AudioFormat none;
        none.sampleRate = 0;
        return none;
    }()));
    try {
        recorder.prepare();
        FAIL() << "expected a refusal";
    } catch (const platform::DomainError& error) {
        EXPECT_EQ(error.domain(), "StreamingMicRecorder");
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(error.what(), "No audio input available");
    }
}

}  // namespace
