/*
 * Checks the bytes, permissions and failure behaviour of the application's WAV files: a 44-byte
 * header followed by 16-bit little-endian mono samples at 16 kHz. TemporaryWav converts and reads
 * whole files, the coordinator writes finished temporary ones, and WavStreamWriter appends to a
 * file whose header is correct only once the writer has finished or been destroyed. The remaining
 * cases guard the file system: existing files are not overwritten, and links are not followed when
 * writing or emptying a folder.
 */
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "KavelNativeApp/Runtime/TranscriptionCoordinator.h"
#include "KavelNativeApp/Runtime/WavStreamWriter.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

using kavel::app::TemporaryWav;
using kavel::app::TranscriptionCoordinator;
using kavel::app::WavStreamWriter;
namespace fs = std::filesystem;

namespace {

// Takes int so that characters, numbers and header bytes can share one list; the cast keeps the
// low eight bits of each.
std::vector<std::uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Joins the low and the high byte after the 44-byte header. Sample 1 lies in bytes 46 and 47: 0xFE
// and 0xFF give 0xFFFE, which is -2 as a signed value. The index must lie within the file, as
// nothing checks it.
std::int16_t sampleAt(const std::vector<std::uint8_t>& file, std::size_t index) {
    return static_cast<std::int16_t>(file[44 + 2 * index] | (file[45 + 2 * index] << 8));
}

}  // namespace

TEST(TemporaryWav, HeaderByteForByte) {
    const auto header = TranscriptionCoordinator::wavHeader(32000);
    // The RIFF size is the data size plus 36: 32000 + 36 = 32036 = 0x7D24, stored low byte first
    // as 0x24, 0x7D. The rate 16000 is 0x3E80, and at two bytes a sample the byte rate is 32000 =
    // 0x7D00.
    const auto expected = bytesOf({'R', 'I', 'F', 'F', 0x24, 0x7D, 0,   0,   'W', 'A',  'V',  'E',  'f', 'm',  't',
                                   ' ', 16,  0,   0,   0,    1,    0,   1,   0,   0x80, 0x3E, 0,    0,   0x00, 0x7D,
                                   0,   0,   2,   0,   16,   0,    'd', 'a', 't', 'a',  0x00, 0x7D, 0,   0});
    EXPECT_EQ(std::vector<std::uint8_t>(header.begin(), header.end()), expected);

    // The largest size that fits, and a larger one clamped instead of wrapped.
    const auto largest = TemporaryWav::header(TemporaryWav::maximumDataSize);
    EXPECT_EQ(bytesOf({largest[4], largest[5], largest[6], largest[7]}), bytesOf({0xFF, 0xFF, 0xFF, 0xFF}));
    // Adding 36 to this size in 32 bits would wrap round to 20, and the header would announce a
    // tiny file.
    const auto clamped = TemporaryWav::header(0xFFFFFFF0u);
    EXPECT_EQ(std::vector<std::uint8_t>(clamped.begin(), clamped.end()),
              std::vector<std::uint8_t>(largest.begin(), largest.end()));
}

TEST(TemporaryWav, SampleConversionTable) {
    // The scale is 32767 on both sides of zero, so -32768 is never written and a sample and its
    // negative stay symmetric. 0.00001 scales to about 0.33 and rounds to 0.
    const struct {
        float sample;
        std::int16_t value;
    } cases[] = {
        {1.0f, 32767},
        {2.0f, 32767},
        {-1.0f, -32767},
        {-3.0f, -32767},
        {0.5f, 16384},
        {-0.5f, -16384},
        {0.00001f, 0},
        {0.0f, 0},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32767},
        // Not a number becomes silence: a full-scale click is no sound answer to a broken sample.
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TemporaryWav::pcmValue(c.sample), c.value) << c.sample;
}

TEST(TemporaryWav, AtomicWriterMakesPrivateUniqueFiles) {
    const fs::path first = TranscriptionCoordinator::writeTemporaryWav(std::vector<float>(16000, 0.25f));
    const fs::path empty = TranscriptionCoordinator::writeTemporaryWav({});
    EXPECT_EQ(first.parent_path().filename(), "kavel-dictation-audio");
    EXPECT_EQ(first.extension(), ".wav");
    EXPECT_EQ(first.stem().string().size(), 36u);
    EXPECT_NE(first, empty);

    const auto bytes = TemporaryWav::readFile(first);
    // 16000 samples of two bytes plus the 44-byte header. This is fatal because the checks below
    // index into the bytes.
    ASSERT_EQ(bytes.size(), 32044u);
    EXPECT_EQ(bytes[4] | (bytes[5] << 8) | (bytes[6] << 16), 32036);
    EXPECT_EQ(bytes[40] | (bytes[41] << 8) | (bytes[42] << 16), 32000);
    // 0.25 * 32767 = 8191.75, which rounds to 8192.
    EXPECT_EQ(sampleAt(bytes, 0), 8192);
    EXPECT_EQ(fs::file_size(empty), 44u);

    struct stat info {};
    ASSERT_EQ(::stat(first.c_str(), &info), 0);
    // The mask drops the file type bits from the mode. Dictation is private, so only the owner may
    // read the file or enter its folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(first.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Nothing but the finished files: no staging file is left behind.
    for (const auto& entry : fs::directory_iterator(first.parent_path())) {
        EXPECT_NE(entry.path().extension(), ".partial");
    }
    // The files are not in a directory that cleans up after the test, so it removes them itself.
    fs::remove(first);
    fs::remove(empty);
}

TEST(TemporaryWav, ReaderSkipsTheHeaderAndIgnoresAnOddByte) {
    // A foreign header (another rate, stereo, a LIST chunk) is not examined: 44 bytes are skipped.
    std::vector<std::uint8_t> file(44, 0xAB);
    // Low byte first these are 32767, -32768 and 1, and the last byte has no partner. Reading
    // divides by 32767, so -32768 comes out slightly below -1 and is not clamped.
    for (int v : {0xFF, 0x7F, 0x00, 0x80, 0x01, 0x00, 0x42}) file.push_back(static_cast<std::uint8_t>(v));
    const std::vector<float> samples = TemporaryWav::readSamples(file);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0], 1.0f);
    EXPECT_FLOAT_EQ(samples[1], -32768.0f / 32767.0f);
    EXPECT_FLOAT_EQ(samples[2], 1.0f / 32767.0f);
    EXPECT_TRUE(TemporaryWav::readSamples(std::vector<std::uint8_t>(44, 0)).empty());
    EXPECT_THROW(TemporaryWav::readFile("/nonexistent/file.wav"), fs::filesystem_error);
}

TEST(TemporaryWav, StreamingWriterRewritesTheHeaderWhenFinished) {
    testsupport::TemporaryDirectory dir;
    const fs::path path = dir / "chunk.wav";
    {
        WavStreamWriter writer(path);
        // Read while the writer is still open: the header is on disk from the start, so even an
        // empty recording has its full 44 bytes.
        auto bytes = TemporaryWav::readFile(path);
        ASSERT_EQ(bytes.size(), 44u);
        EXPECT_EQ(bytes[4], 36);  // data size 0 while recording
        const std::vector<std::int16_t> pcm{1, -2, 32767};
        EXPECT_EQ(writer.append(pcm), 3u);
        // The result counts the samples of this call, not the running total, so it is 3 again.
        EXPECT_EQ(writer.append(pcm), 3u);
        writer.finish();
        EXPECT_THROW(writer.append(pcm), std::logic_error);
        writer.finish();  // a second finish does nothing
    }
    const auto bytes = TemporaryWav::readFile(path);
    // Two appends of three samples make 12 data bytes: 44 + 12 = 56 in the file and 36 + 12 = 48
    // in the RIFF size.
    ASSERT_EQ(bytes.size(), 56u);
    EXPECT_EQ(bytes[4], 48);
    EXPECT_EQ(bytes[40], 12);
    EXPECT_EQ(sampleAt(bytes, 1), -2);
    EXPECT_EQ(sampleAt(bytes, 5), 32767);

    // An abandoned writer still leaves a file whose header tells what it holds.
    const fs::path abandoned = dir / "abandoned.wav";
    {
        WavStreamWriter writer(abandoned);
        // There is no finish here: the destructor at the end of the block completes the header,
        // with 10 samples of two bytes as 20.
        writer.append(std::vector<std::int16_t>(10, 7));
    }
    EXPECT_EQ(TemporaryWav::readFile(abandoned)[40], 20);

    // Never onto an existing file, and never through a link.
    EXPECT_THROW(WavStreamWriter{path}, fs::filesystem_error);
    // The link points at a file that does not exist, so an ordinary open for writing would create
    // it there. The last check shows that this did not happen.
    fs::create_symlink(dir / "elsewhere.wav", dir / "link.wav");
    EXPECT_THROW(WavStreamWriter{dir / "link.wav"}, fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir / "elsewhere.wav"));
}

TEST(TemporaryWav, EmptyingAFolderNeverFollowsALinkOutOfIt) {
    testsupport::TemporaryDirectory outside;
    testsupport::writeFile(outside / "keep" / "precious.wav", "x");
    // The process id keeps test runs going on at the same time out of each other's folder.
    const std::string name = "kavel-runtime-test-" + std::to_string(::getpid());
    const fs::path folder = TemporaryWav::folder(name);
    testsupport::writeFile(folder / "left.wav", "x");
    fs::create_directory(folder / "sub");
    testsupport::writeFile(folder / "sub" / "deeper.wav", "x");
    // The trap: a removal that went through this link would delete the file kept outside.
    fs::create_directory_symlink(outside / "keep", folder / "link");

    EXPECT_EQ(TemporaryWav::emptyFolder(name), 3u);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(fs::exists(outside / "keep" / "precious.wav"));
    // The name must be free again, since a link takes its place next.
    fs::remove(folder);

    // A purpose folder that is itself a link is refused, and left alone.
    fs::create_directory_symlink(outside / "keep", folder);
    EXPECT_THROW(TemporaryWav::folder(name), fs::filesystem_error);
    // The two calls refuse differently: folder throws, while emptyFolder reports that it removed
    // nothing.
    EXPECT_EQ(TemporaryWav::emptyFolder(name), 0u);
    EXPECT_TRUE(fs::exists(outside / "keep" / "precious.wav"));
    // Removes the link itself, not the directory it points to.
    fs::remove(folder);
}
