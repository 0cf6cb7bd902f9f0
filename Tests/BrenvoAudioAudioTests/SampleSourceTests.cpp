/*
 * Checks the two sample sources, one in memory and one backed by a raw file of floats, and the
 * factory that converts an audio file into the latter. A typical test makes an audio file, has the
 * factory convert it to 16000 Hz mono and reads it back through copied(), comparing with SoX
 * output or the whole-file converter. PrivateTemp redirects TMPDIR so that leftover raw files can
 * be listed, and has to exist before the factory runs. The failure tests check the error text and,
 * where a PrivateTemp is in use, that no raw file remains.
 */
#include "BrenvoAudio/Shared/ArrayAudioSampleSource.h"
#include "BrenvoAudio/Shared/AudioConverter.h"
#include "BrenvoAudio/Shared/DiskBackedAudioSampleSource.h"
#include "BrenvoAudio/Shared/StreamingAudioError.h"
#include "BrenvoAudio/Shared/StreamingAudioSourceFactory.h"
#include "TestHelpers.h"
#include "TestSupport/AudioFixtures.h"
#include "TestSupport/LogRecorder.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <numeric>

using brenvo::ArrayAudioSampleSource;
using brenvo::StreamingAudioError;
using brenvo::StreamingAudioSourceFactory;
namespace fs = std::filesystem;

namespace {

// Points the private temporary directory at a folder of this test, so leftovers can be counted.
struct PrivateTemp {
    // Members are destroyed in reverse order, so the environment goes first, while the directory
    // that TMPDIR names still exists.
    testsupport::TemporaryDirectory runtime;
    testsupport::ScopedEnvironment environment;
    PrivateTemp() { environment.set("TMPDIR", runtime.path().string()); }
    fs::path folder() const { return runtime.path() / ("kavel-" + std::to_string(::getuid())); }
    std::vector<fs::path> rawFiles() const {
        std::vector<fs::path> found;
        // With an error code, a folder that cannot be opened gives the end iterator instead of an
        // exception, so a missing folder also reads as no files.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder(), ec)) found.push_back(entry.path());
        return found;
    }
};

std::vector<float> copied(const brenvo::StreamingAudioSampleSource& source, int64_t offset, int64_t count,
                          std::size_t size) {
    // The fill value marks places that copySamples did not write. A count larger than size is
    // passed only where the source is expected to have nothing to copy.
    std::vector<float> out(size, -7.0f);
    source.copySamples(out.data(), offset, count);
    return out;
}

}  // namespace

TEST(ArrayAudioSampleSource, CopiesTheClampedRangeAndLeavesTheRestAlone) {
    std::vector<float> ten(10);
    std::iota(ten.begin(), ten.end(), 0.0f);
    const ArrayAudioSampleSource source(ten);
    EXPECT_EQ(source.sampleCount(), 10);
    const float u = -7.0f;
    // Two samples remain from offset 8, so a count of 5 is cut to 2.
    EXPECT_EQ(copied(source, 8, 5, 5), (std::vector<float>{8, 9, u, u, u}));
    // A negative offset moves to 0 without shortening the count: four samples arrive, not the
    // single one that the range from -3 to 1 would hold.
    EXPECT_EQ(copied(source, -3, 4, 5), (std::vector<float>{0, 1, 2, 3, u}));
    EXPECT_EQ(copied(source, 10, 1, 2), (std::vector<float>{u, u}));
    EXPECT_EQ(copied(source, 0, 0, 2), (std::vector<float>{u, u}));
    EXPECT_EQ(copied(source, 3, -1, 2), (std::vector<float>{u, u}));
    EXPECT_EQ(copied(ArrayAudioSampleSource({}), 0, 3, 2), (std::vector<float>{u, u}));
}

TEST(DiskBackedAudioSampleSource, ExactLengthsAroundTheConversionPieceSize) {
    PrivateTemp temp;
    testsupport::TemporaryDirectory dir;
    // The lengths sit one below, on and one above 16384, and 32769 is two such pieces plus one
    // frame, so a sample lost or doubled at a seam changes the count or the comparison.
    for (int64_t frames : {1, 1023, 1024, 16383, 16384, 16385, 32769}) {
        const auto file = testsupport::makeTone(dir.path(), audiotest::numberedName("t", frames), frames, {});
        auto made = StreamingAudioSourceFactory().makeDiskBackedSource(file, 16000);
        auto& source = *made.source;
        EXPECT_EQ(source.sampleCount(), frames);
        EXPECT_EQ(source.floatStride, 4);
        EXPECT_EQ(fs::file_size(source.fileURL()), static_cast<uintmax_t>(4 * frames));
        EXPECT_GE(made.loadDuration, 0.0);
        // At the target rate nothing is resampled: the samples are the file's own.
        const auto expected = testsupport::soxSamples(file, 16000, 1);
        EXPECT_EQ(copied(source, 0, frames, static_cast<std::size_t>(frames)), expected) << frames;
        source.cleanup();
    }
    // Resampled: the same samples as the whole-file converter, around the piece size.
    for (int64_t frames : {16383, 16384, 16385, 49153}) {
        // At a ratio of 3 to 1, 49153 input frames give about 16384 output samples, so this length
        // probes the piece size on the output side as the others do on the input side.
        const auto file =
            testsupport::makeTone(dir.path(), audiotest::numberedName("r", frames), frames, {.sampleRate = 48000});
        auto made = StreamingAudioSourceFactory().makeDiskBackedSource(file, 16000);
        const auto whole = brenvo::AudioConverter().resampleAudioFile(file);
        EXPECT_EQ(copied(*made.source, 0, made.source->sampleCount(), whole.size()), whole) << frames;
        EXPECT_EQ(made.source->sampleCount(), static_cast<int64_t>(whole.size()));
    }
    // The first loop removed its files through cleanup(), this one through the destruction of each
    // source, so both routes are covered.
    EXPECT_TRUE(temp.rawFiles().empty());
}

TEST(DiskBackedAudioSampleSource, RawFileIsPrivateAndCleanupRemovesIt) {
    PrivateTemp temp;
    testsupport::TemporaryDirectory dir;
    const auto file = testsupport::makeTone(dir.path(), "t", 4000, {});
    auto made = StreamingAudioSourceFactory().makeDiskBackedSource(file, 16000);
    const fs::path raw = made.source->fileURL();
    EXPECT_EQ(raw.parent_path(), temp.folder());
    // The name carries an upper-case version 4 UUID: the third group starts with 4 and the fourth
    // with 8, 9, A or B.
    EXPECT_THAT(raw.filename().string(),
                testing::MatchesRegex(
                    "brenvoaudio-streaming-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.raw"));
    struct stat info {};
    ASSERT_EQ(::stat(raw.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    made.source->cleanup();
    EXPECT_FALSE(fs::exists(raw));
    made.source->cleanup();  // a second cleanup does nothing visible
    // After cleanup a read leaves the buffer untouched instead of throwing; the one-element buffer
    // relies on that, since four samples are requested.
    EXPECT_EQ(copied(*made.source, 0, 4, 1), std::vector<float>{-7.0f});
}

TEST(DiskBackedAudioSampleSource, DestroyingTheSourceRemovesItsFile) {
    PrivateTemp temp;
    testsupport::TemporaryDirectory dir;
    // Declared outside the block so that the path outlives the source whose destruction is being
    // tested.
    fs::path raw;
    {
        auto made =
            StreamingAudioSourceFactory().makeDiskBackedSource(testsupport::makeTone(dir.path(), "t", 100, {}), 16000);
        raw = made.source->fileURL();
        EXPECT_TRUE(fs::exists(raw));
    }
    EXPECT_FALSE(fs::exists(raw));
}

TEST(DiskBackedAudioSampleSource, FileWithNoFramesGivesAnEmptySource) {
    PrivateTemp temp;
    testsupport::TemporaryDirectory dir;
    // One rate equals the target and the other needs resampling, so zero frames pass through both
    // routes.
    for (int rate : {16000, 44100}) {
        auto made = StreamingAudioSourceFactory().makeDiskBackedSource(
            testsupport::makeSilence(dir.path(), audiotest::numberedName("empty", rate), 0, {.sampleRate = rate}),
            16000);
        EXPECT_EQ(made.source->sampleCount(), 0);
        // The raw file exists even with nothing in it; file_size would throw if it were absent.
        EXPECT_EQ(fs::file_size(made.source->fileURL()), 0u);
        EXPECT_EQ(copied(*made.source, 0, 10, 1), std::vector<float>{-7.0f});
    }
}

TEST(DiskBackedAudioSampleSource, ResampledStereoMatchesTheWholeFileConverter) {
    PrivateTemp temp;
    testsupport::TemporaryDirectory dir;
    const auto file = testsupport::makeSpeech(dir.path(), "speech", "streaming conversion of a long meeting",
                                              {.sampleRate = 48000, .channels = 2});
    // The recorder has to be in place before the conversion, or the lines checked below would be
    // missed.
    testsupport::LogRecorder log;
    auto made = StreamingAudioSourceFactory().makeDiskBackedSource(file, 16000);
    const auto whole = brenvo::AudioConverter().resampleAudioFile(file);
    ASSERT_EQ(made.source->sampleCount(), static_cast<int64_t>(whole.size()));
    const auto streamed = copied(*made.source, 0, made.source->sampleCount(), whole.size());
    EXPECT_EQ(streamed, whole);  // the resampler does not depend on how the input is cut
    EXPECT_TRUE(log.hasMessageStartingWith("StreamingAudioSourceFactory",
                                           "Streaming conversion 48000.0Hz×2ch → 16000.0Hz×1ch"));
    EXPECT_TRUE(log.hasMessageStartingWith("StreamingAudioSourceFactory",
                                           "Streaming audio total samples=" + std::to_string(whole.size())));
}

TEST(StreamingAudioSourceFactory, UnreadableFilesFailAndLeaveNothingBehind) {
    PrivateTemp temp;
    testsupport::TemporaryDirectory dir;
    const auto corrupt = testsupport::writeFile(dir / "corrupt.wav", "RIFF\x10\x00\x00\x00WAVEjunkjunkjunk");
    for (const fs::path& input : {corrupt, dir / "missing.flac"}) {
        try {
            StreamingAudioSourceFactory().makeDiskBackedSource(input, 16000);
            // Reached when no exception came; an exception of another type is not caught here and
            // fails the test as well.
            FAIL() << input;
        } catch (const StreamingAudioError& e) {
            EXPECT_THAT(e.message(), testing::StartsWith("Streaming audio source creation failed: "));
            EXPECT_THAT(e.what(), testing::StartsWith("Processing failed: Streaming audio source creation failed: "));
        }
    }
    EXPECT_TRUE(temp.rawFiles().empty());
}

TEST(StreamingAudioSourceFactory, FailureAfterTheRawFileExistsRemovesIt) {
    PrivateTemp temp;
    testsupport::TemporaryDirectory dir;
    const auto file = testsupport::makeTone(dir.path(), "t", 1000, {.sampleRate = 44100, .channels = 2});
    try {
        // The input is readable and the target rate of 0 is what fails, so the error arises when
        // the converter is created, later than in the unreadable-file cases.
        StreamingAudioSourceFactory().makeDiskBackedSource(file, 0);
        FAIL();
    } catch (const StreamingAudioError& e) {
        EXPECT_EQ(e.message(),
                  "Unsupported audio format 2 ch, 44100 Hz, Float32, deinterleaved; failed to create converter");
    }
    // rawFiles() is also empty when the folder is missing, so the folder's existence is checked
    // first to give the next line its meaning.
    EXPECT_TRUE(fs::exists(temp.folder()));
    EXPECT_TRUE(temp.rawFiles().empty());
}

TEST(StreamingAudioSourceFactory, UnusableTemporaryDirectoryIsReported) {
    testsupport::TemporaryDirectory dir;
    const auto file = testsupport::makeTone(dir.path(), "t", 100, {});
    // A private folder that is a symlink is refused rather than written through.
    testsupport::TemporaryDirectory runtime;
    // The link takes the very name that the private folder would have, so it must be there before
    // the factory first looks for that folder.
    fs::create_directory_symlink(dir.path(), runtime / ("kavel-" + std::to_string(::getuid())));
    testsupport::ScopedEnvironment environment;
    environment.set("TMPDIR", runtime.path().string());
    try {
        StreamingAudioSourceFactory().makeDiskBackedSource(file, 16000);
        FAIL();
    } catch (const StreamingAudioError& e) {
        EXPECT_THAT(e.message(), testing::StartsWith("Failed to create temporary audio buffer at "));
    }
}

TEST(StreamingAudioError, Description) {
    EXPECT_STREQ(StreamingAudioError::processingFailed("x").what(), "Processing failed: x");
}
