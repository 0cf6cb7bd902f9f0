/*
 * Tests dictation recording without a sound server: a FakeAudioInput moves into the recorder, and
 * the test delivers chosen samples through the handle it kept. The cases cover the level formula,
 * the room the converter allows for its output, the cycle of start, stop and cancel, and the
 * refusal when there is no input. An idle recorder holds no samples and reports a level of -160.
 */
#include "KavelNativeApp/Runtime/CaptureConverter.h"
#include "KavelNativeApp/Runtime/MicrophoneRecorder.h"
#include "Platform/Core/DomainError.h"
#include "TestSupport/Capture/FakeAudioInput.h"

#include <gtest/gtest.h>

namespace {

using kavel::app::MicrophoneRecorder;

// Interleaving has a meaning only with several channels, so a mono format is marked as not
// interleaved whatever the caller asks.
platform::AudioFormat format(double rate, uint32_t channels, bool interleaved = true) {
    platform::AudioFormat f;
    f.sampleRate = rate;
    f.channelCount = channels;
    f.interleaved = interleaved && channels > 1;
    return f;
}

TEST(MicrophoneRecorder, LevelIsTheMeanSquareInDecibels) {
    EXPECT_EQ(MicrophoneRecorder::calculatePower({}), -160.0f);
    EXPECT_EQ(MicrophoneRecorder::calculatePower(std::vector<float>(100, 0.0f)), -160.0f);
    EXPECT_EQ(MicrophoneRecorder::calculatePower(std::vector<float>{1, -1, 1, -1}), 0.0f);
    // The mean square is 0.25, and 10 * log10(0.25) is -6.0206.
    EXPECT_NEAR(MicrophoneRecorder::calculatePower(std::vector<float>(64, 0.5f)), -6.0206f, 1e-3);
    // A mean square of 1e-18 would be -180 dB, so the floor of -160 applies here as it does for
    // silence and for an empty list.
    EXPECT_EQ(MicrophoneRecorder::calculatePower(std::vector<float>(8, 1e-9f)), -160.0f);
    EXPECT_GT(MicrophoneRecorder::calculatePower(std::vector<float>(8, 2.0f)), 6.0f);  // no upper bound
}

TEST(MicrophoneRecorder, ConverterCapacityFollowsTheInputRate) {
    const kavel::app::CaptureConverter::Options dictation{.minimumOneFrame = true, .compareSampleType = true};
    // The capacity is the frame count times 16000 over the input rate, rounded down: 4096 * 16000
    // / 44100 is 1486.08, which gives 1486.
    const std::vector<std::pair<double, uint32_t>> cases{{48000, 1365}, {44100, 1486}, {16000, 4096}};
    for (const auto& [rate, expected] : cases) {
        kavel::app::CaptureConverter converter(format(rate, 2), dictation);
        platform::PCMBuffer buffer(format(rate, 2), 4096);
        buffer.setFrameLength(4096);
        EXPECT_EQ(converter.outputCapacity(buffer), expected) << rate;
    }
    platform::PCMBuffer tiny(format(48000, 1), 2);
    tiny.setFrameLength(2);
    // Two frames at 48 kHz come to 0.67 of an output frame; minimumOneFrame raises the result to 1
    // where rounding down would give 0.
    EXPECT_EQ(kavel::app::CaptureConverter(format(48000, 1), dictation).outputCapacity(tiny), 1u);
    EXPECT_FALSE(kavel::app::CaptureConverter(format(16000, 1), dictation).isConverting());
    // The rate already matches, so the second channel alone makes conversion necessary.
    EXPECT_TRUE(kavel::app::CaptureConverter(format(16000, 2), dictation).isConverting());
}

TEST(MicrophoneRecorder, RecordsWhileRunningAndHandsTheSamplesOverOnStop) {
    auto input = std::make_unique<testsupport::FakeAudioInput>(format(16000, 1));
    // The handle has to be taken before the input moves into the recorder; afterwards it is the
    // test's only way to deliver audio.
    auto mic = input->handle();
    MicrophoneRecorder recorder(std::move(input));
    EXPECT_EQ(recorder.stop(), std::nullopt);

    recorder.start();
    EXPECT_EQ(recorder.stop(), std::nullopt);  // nothing arrived: nothing, not an empty list

    recorder.start();
    std::vector<float> speech(6000);
    for (size_t i = 0; i < speech.size(); ++i) speech[i] = (i % 2 ? 0.5f : -0.5f);
    mic->deliver(speech);  // already 16 kHz mono float: appended as it is
    EXPECT_EQ(recorder.currentSamples(), speech);
    EXPECT_NEAR(recorder.currentPower(), -6.02f, 0.01f);
    recorder.start();  // ignored while running: the samples stay
    // The count covers the two starts that each followed a stop; the third start did not reach the
    // input.
    EXPECT_EQ(mic->startCount(), 2);
    EXPECT_EQ(recorder.currentSamples().size(), 6000u);

    EXPECT_EQ(recorder.stop(), std::optional(speech));
    EXPECT_TRUE(recorder.currentSamples().empty());
    EXPECT_EQ(recorder.currentPower(), -160.0f);
    EXPECT_FALSE(mic->hasTap());
}

TEST(MicrophoneRecorder, CancelDiscardsAndNeverFails) {
    auto input = std::make_unique<testsupport::FakeAudioInput>(format(48000, 2));
    auto mic = input->handle();
    MicrophoneRecorder recorder(std::move(input));
    recorder.cancel();  // idle: nothing to raise
    EXPECT_TRUE(recorder.currentSamples().empty());

    recorder.start();
    mic->deliver(std::vector<float>(2 * 48000, 0.25f));  // one second of stereo
    // The 96000 values are 48000 stereo frames, which make at most 16000 mono samples at 16 kHz.
    const size_t recorded = recorder.currentSamples().size();
    EXPECT_GT(recorded, 15000u);  // the resampler keeps a little back
    EXPECT_LE(recorded, 16000u);
    recorder.cancel();
    EXPECT_TRUE(recorder.currentSamples().empty());
    EXPECT_EQ(recorder.currentPower(), -160.0f);
    EXPECT_EQ(recorder.stop(), std::nullopt);
}

TEST(MicrophoneRecorder, NoInputIsRefusedWithCodeOne) {
    auto input = std::make_unique<testsupport::FakeAudioInput>(format(0, 1));
    MicrophoneRecorder recorder(std::move(input));
    // Both lambdas are wrapped in std::function because the elements of an initializer list need
    // one type. Each entry point must refuse by itself, since start() can be called without
    // prepare().
    for (const auto& action :
         {std::function<void()>([&] { recorder.prepare(); }), std::function<void()>([&] { recorder.start(); })}) {
        try {
            action();
            ADD_FAILURE() << "expected a refusal";
        } catch (const platform::DomainError& error) {
            EXPECT_EQ(error.domain(), "MicrophoneRecorder");
            EXPECT_EQ(error.code(), 1);
            EXPECT_STREQ(error.what(), "No audio input available");
        }
    }
}

}  // namespace
