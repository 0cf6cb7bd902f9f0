/*
 * Tests that turn recordings into voice prompts and move those prompts to and from disk. The
 * fixture writes and loads two synthetic encoders once per suite, one giving 32-bit and one 16-bit
 * floats; its tests feed them samples or audio files and check frame counts, values, log lines and
 * error texts. The second suite needs no encoder: it saves and loads raw voice files and checks
 * their size limits, loading endless, blocking or huge files in child processes. A voice is a flat
 * array of 1024 floats per frame, with at most 250 frames of 1920 samples at 24 kHz.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTTSError.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsVoiceCloner.h"
#include "Platform/Core/FileError.h"
#include "Platform/ML/Float16.h"
#include "TestSupport/AddressSpaceLimit.h"
#include "TestSupport/AudioFixtures.h"
#include "TestSupport/HangBound.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ML/ModelBuilder.h"
#include "TestSupport/PocketTTS/PocketTtsFixtures.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using brenvo::PocketTTSError;
using brenvo::PocketTtsVoiceCloner;
using brenvo::PocketTtsVoiceData;

// Gives the text of the PocketTTSError the call throws. A call that returns gives "no error",
// which then fails the caller's comparison and shows up in its message. A wrong error case is
// recorded without ending the test, and an exception of another type passes through.
std::string processingText(const std::function<void()>& call) {
    try {
        call();
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.errorCase(), PocketTTSError::Case::processingFailed);
        return error.text();
    }
    return "no error";
}

class PocketTtsCloning : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so the tests share the loaded models.
    static void SetUpTestSuite() {
        folder_ = new testsupport::TemporaryDirectory();
        pockettts_test::writeSyntheticMimiEncoder(folder_->path() / "f32");
        pockettts_test::writeSyntheticMimiEncoder(folder_->path() / "f16", true);
        encoder_ =
            new platform::ml::Model(platform::ml::Model::load(folder_->path() / "f32" / "mimi_encoder.mlmodelc"));
        halfEncoder_ =
            new platform::ml::Model(platform::ml::Model::load(folder_->path() / "f16" / "mimi_encoder.mlmodelc"));
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the models go before the folder they were loaded from.
        delete halfEncoder_;
        delete encoder_;
        delete folder_;
    }
    /// Value (f, d) of a voice.
    static float at(const PocketTtsVoiceData& voice, std::size_t frame, std::size_t column) {
        // Frames lie one after another, so (12, 7) is index 12 * 1024 + 7 = 12295. Nothing checks
        // the bounds: the frame must be below promptLength and the column below 1024.
        return voice.audioPrompt[frame * 1024 + column];
    }

    static testsupport::TemporaryDirectory* folder_;
    static platform::ml::Model* encoder_;
    static platform::ml::Model* halfEncoder_;
};

testsupport::TemporaryDirectory* PocketTtsCloning::folder_ = nullptr;
platform::ml::Model* PocketTtsCloning::encoder_ = nullptr;
platform::ml::Model* PocketTtsCloning::halfEncoder_ = nullptr;

TEST_F(PocketTtsCloning, OneSecondIsPaddedToWholeFramesAndThirtySecondsKeepTheFirst250Frames) {
    testsupport::LogRecorder log;
    // Exactly 1.0 s of ones: 12 whole frames and 960 samples, padded with zeros to 13 frames.
    const auto second = PocketTtsVoiceCloner::cloneVoice(std::vector<float>(24000, 1.0f), *encoder_);
    // 24000 / 1920 = 12.5, rounded up to 13 frames, which is 24960 samples.
    EXPECT_EQ(second.promptLength, 13);
    ASSERT_EQ(second.audioPrompt.size(), 13u * 1024u);
    // Column 0 holds the mean of a frame's samples: frame 11 is ones throughout, frame 12 has 960
    // ones and 960 zeros, hence 0.5. Column 7 is expected 0.007 higher.
    EXPECT_FLOAT_EQ(at(second, 11, 0), 1.0f);
    EXPECT_FLOAT_EQ(at(second, 12, 0), 0.5f);
    EXPECT_FLOAT_EQ(at(second, 12, 7), 0.507f);
    EXPECT_THAT(log.messages("PocketTtsVoiceCloner"),
                testing::ElementsAre("Encoding 24960 samples (1.0s)", "Encoded to 13 frames, using 13"));

    // Exactly 30.0 s whose frame f holds f / 1000: 375 frames, the first 250 kept.
    std::vector<float> thirty(720000);
    // The integer division gives the frame number, so a frame's 1920 samples are equal and their
    // mean is that same value: samples 478080 to 479999 hold 0.249.
    for (std::size_t i = 0; i < thirty.size(); ++i) thirty[i] = float(i / 1920) * 0.001f;
    const auto longest = PocketTtsVoiceCloner::cloneVoice(thirty, *encoder_);
    EXPECT_EQ(longest.promptLength, 250);
    ASSERT_EQ(longest.audioPrompt.size(), 250u * 1024u);
    // The last frame kept. Had the final 250 of the 375 frames been kept instead, 0.374 would
    // stand here.
    EXPECT_NEAR(at(longest, 249, 0), 0.249f, 1e-6f);
    EXPECT_TRUE(log.contains("PocketTtsVoiceCloner", {}, "Encoded to 375 frames, using 250"));

    // 16-bit output: the same values, widened.
    const auto half = PocketTtsVoiceCloner::cloneVoice(std::vector<float>(24000, 1.0f), *halfEncoder_);
    ASSERT_EQ(half.audioPrompt.size(), second.audioPrompt.size());
    for (std::size_t i = 0; i < half.audioPrompt.size(); ++i) {
        // The expected value is the 32-bit result rounded to half precision and widened again, so
        // the comparison can be exact, without a tolerance.
        ASSERT_EQ(half.audioPrompt[i],
                  platform::ml::float16ToFloat(platform::ml::floatToFloat16(second.audioPrompt[i])))
            << i;
    }
}

TEST_F(PocketTtsCloning, RecordingsOutsideOneToThirtySecondsAreRefused) {
    // One sample outside each limit, and no samples; 24000 and 720000 are accepted in the test
    // above. Seconds are rounded to one decimal, so 23999 samples read as 1.0s although they fall
    // short of the minimum.
    const std::pair<std::size_t, std::string> cases[] = {
        {23999, "Audio too short for voice cloning: 1.0s (minimum 1.0s required)"},
        {0, "Audio too short for voice cloning: 0.0s (minimum 1.0s required)"},
        {720001, "Audio too long for voice cloning: 30.0s (maximum 30.0s allowed)"},
    };
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(processingText([&] { PocketTtsVoiceCloner::cloneVoice(std::vector<float>(count), *encoder_); }), text)
            << count;
    }

    // An output without its batch dimension is refused instead of read past its end.
    using platform::ml::ArrayDataType;
    using platform::ml::FeatureDescription;
    testsupport::TemporaryDirectory dir;
    // For one second, padded to 24960 samples, this model gives 13 rows of 1024 valid floats under
    // the expected output name. Only the leading dimension of 1 is absent, so the shape alone must
    // cause the refusal.
    const testsupport::TestModel flat{
        .name = "flat",
        .description = {.inputs = {FeatureDescription::multiArray("audio", ArrayDataType::float32, {1, 1, -1})},
                        .outputs = {FeatureDescription::multiArray("conditioning", ArrayDataType::float32,
                                                                   {-1, 1024})}},
        .torchScript = R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    return {"conditioning": torch.zeros([audio.size(2) // 1920, 1024])}
)"};
    const auto model = platform::ml::Model::load(testsupport::writeCompiledModel(dir.path(), flat));
    EXPECT_EQ(processingText([&] { PocketTtsVoiceCloner::cloneVoice(std::vector<float>(24000), model); }),
              "Failed to get conditioning output from encoder");
}

TEST_F(PocketTtsCloning, AudioFilesAreConvertedTo24kHzMono) {
    testsupport::TemporaryDirectory dir;
    // Two seconds of 48 kHz stereo.
    const fs::path tone = testsupport::makeTone(dir.path(), "tone", 96000, {.sampleRate = 48000, .channels = 2}, 300.0);
    const auto voice = PocketTtsVoiceCloner::cloneVoice(tone, *encoder_);
    ASSERT_EQ(voice.promptLength, 25);  // 48,000 samples at 24 kHz
    // A separate conversion to compare with. Two resamplers need not agree sample by sample, so
    // only the frame means are compared, within 2e-3.
    const std::vector<float> reference = testsupport::soxSamples(tone, 24000, 1);
    ASSERT_EQ(reference.size(), 48000u);
    for (std::size_t frame = 0; frame < 25; ++frame) {
        double mean = 0;
        for (std::size_t i = 0; i < 1920; ++i) mean += reference[frame * 1920 + i];
        EXPECT_NEAR(at(voice, frame, 0), mean / 1920, 2e-3) << frame;
    }

    const fs::path empty = testsupport::makeSilence(dir.path(), "empty", 0);
    // The inner error's text, with its own "Processing failed: " prefix, is kept behind the outer
    // one.
    EXPECT_EQ(processingText([&] { PocketTtsVoiceCloner::cloneVoice(empty, *encoder_); }),
              "Failed to load audio file: Processing failed: Audio file contains no samples");
    EXPECT_THAT(processingText([&] { PocketTtsVoiceCloner::cloneVoice(dir / "missing.wav", *encoder_); }),
                testing::StartsWith("Failed to load audio file: "));
}

TEST(PocketTtsVoiceFiles, RawVoicesRoundTripAndSizesAreChecked) {
    testsupport::TemporaryDirectory dir;
    const PocketTtsVoiceData voice{pockettts_test::promptFrames(75), 75};
    const fs::path file = dir / "speaker.voice";
    // The target exists already, so saving has to replace it. The exact size below shows that
    // nothing of the old text remains and that there is no header: 1024 floats of 4 bytes make
    // 4096 bytes per frame.
    testsupport::writeFile(file, "an older file");
    PocketTtsVoiceCloner::saveVoice(voice, file);
    EXPECT_EQ(fs::file_size(file), 75u * 4096u);
    EXPECT_EQ(PocketTtsVoiceCloner::loadVoice(file), voice);
    for (const auto& entry : fs::directory_iterator(dir.path())) EXPECT_EQ(entry.path(), file);  // no temporary left

    // Zero bytes would divide evenly but are refused with the same text. 4100 bytes are 1025
    // floats, one more than a frame.
    const std::pair<std::size_t, std::string> sizes[] = {
        {0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
        {4100, "Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
        {251 * 4096, "Voice file too large: 251 frames (max 250)"},
    };
    for (const auto& [bytes, text] : sizes) {
        testsupport::writeFile(file, std::string(bytes, '\0'));
        EXPECT_EQ(processingText([&] { PocketTtsVoiceCloner::loadVoice(file); }), text) << bytes;
    }
    // Bytes that do not fill a float are dropped before the frames are counted: 4099 / 4 gives
    // 1024 floats, one frame, whereas 4100 gives 1025 and is refused above. The 3 extra bytes
    // after 250 frames likewise do not make the file too large.
    for (const auto& [bytes, frames] :
         {std::pair<std::size_t, int64_t>{4099, 1}, {250 * 4096, 250}, {250 * 4096 + 3, 250}}) {
        testsupport::writeFile(file, std::string(bytes, '\0'));
        const auto loaded = PocketTtsVoiceCloner::loadVoice(file);
        EXPECT_EQ(loaded.promptLength, frames) << bytes;
        EXPECT_EQ(loaded.audioPrompt.size(), std::size_t(frames) * 1024u) << bytes;
    }
    EXPECT_ANY_THROW(PocketTtsVoiceCloner::loadVoice(dir / "missing.voice"));
    fs::create_directories(dir / "taken");  // a folder cannot be replaced by the voice
    EXPECT_ANY_THROW(PocketTtsVoiceCloner::saveVoice(voice, dir / "taken"));
}

/// The text loadVoice fails with, in a child whose address space may grow by 2 GiB at most (a file
/// read whole without bound fails there as std::bad_alloc: "no error") and that a blocked open or
/// read ends (SIGALRM after the hang bound).
std::string cappedLoadFailure(const fs::path& file) {
    // Both limits hold for the whole process from here on, so this function may run only in a
    // death test's child, and they must be set before the load.
    testsupport::endThisChildIfItHangs();
    testsupport::limitAddressSpaceGrowth(2ull << 30);
    try {
        PocketTtsVoiceCloner::loadVoice(file);
    } catch (const PocketTTSError& error) {
        return error.text();
    } catch (const platform::FileError& error) {
        return error.what();
    } catch (...) {
    }
    // Also reached after an exception of another type. It equals none of the expected texts, so
    // the child reports a failure.
    return "no error";
}

TEST(PocketTtsVoiceFiles, AVoiceFileIsReadNoFurtherThanTheLargestVoice) {
    // In this style the child starts the test binary afresh and runs this test from its beginning
    // up to the death test, so the setup below is repeated there and must be repeatable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::TemporaryDirectory dir;
    const fs::path huge = dir / "huge.voice";  // sparse: it takes no disk
    { std::ofstream create(huge, std::ios::binary); }
    // 8 GiB / 4096 = 2097152 frames, and four times what the child may allocate: the size has to
    // be refused before the contents are read.
    fs::resize_file(huge, 8ull << 30);
    // Anything but a regular file is refused at once, by name: a device never ends, and a named
    // pipe nobody writes to would hold the open for ever.
    const fs::path device = dir / "device.voice";
    // The expected message names the link, device.voice, and not its target.
    fs::create_symlink("/dev/zero", device);
    const fs::path pipe = dir / "pipe.voice";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path folder = dir / "folder.voice";
    fs::create_directory(folder);
    const auto notRegular = [](const char* name) {
        return "The file \"" + std::string(name) + "\" couldn't be opened because it is not a regular file";
    };
    const std::pair<fs::path, std::string> cases[] = {
        {huge, "Voice file too large: 2097152 frames (max 250)"},
        {device, notRegular("device.voice")},
        {pipe, notRegular("pipe.voice")},
        {folder, notRegular("folder.voice")},
    };
    for (const auto& [file, text] : cases) {
        SCOPED_TRACE(file.filename().string());
        // The child can hand back only its exit status, so the texts are compared there: 0 means
        // equal. _Exit leaves without running exit handlers or static destructors. A child ended
        // by a signal has no exit code and fails the check too.
        EXPECT_EXIT(std::_Exit(cappedLoadFailure(file) == text ? 0 : 1), testing::ExitedWithCode(0), "");
    }
}

}  // namespace
