#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "KavelNativeApp/Runtime/WavPieces.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <vector>

using kavel::app::TemporaryWav;
using kavel::app::WavPieces;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t rate = TemporaryWav::sampleRate;

// Loud audio of `seconds`, silent over each of `pauses` (start and end in seconds).
fs::path writeAudio(const fs::path& file, double seconds, const std::vector<std::pair<double, double>>& pauses) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 32 < 16) ? 0.5f : -0.5f;
    for (const auto& [from, to] : pauses)
        for (auto i = static_cast<std::size_t>(from * rate); i < static_cast<std::size_t>(to * rate); ++i)
            samples[i] = 0;
    const std::vector<std::uint8_t> bytes = TemporaryWav::encode(samples);
    testsupport::writeFile(file, std::string(bytes.begin(), bytes.end()));
    return file;
}

struct Read {
    std::vector<std::pair<double, double>> pieces;  // start and end, seconds
    std::vector<float> samples;                     // every piece's, joined
};

Read readPieces(const fs::path& file) {
    Read read;
    WavPieces pieces(file);
    while (const auto piece = pieces.next()) {
        const double start = static_cast<double>(piece->startSample) / rate;
        read.pieces.emplace_back(start, start + static_cast<double>(piece->samples.size()) / rate);
        read.samples.insert(read.samples.end(), piece->samples.begin(), piece->samples.end());
    }
    return read;
}

// A meeting's system audio comes in pieces of at most 90 s that end in the pauses of their last
// 10 s and, joined, are the whole file as the application's reader reads it; a chunk-sized file is
// one piece, and one without audio none.
TEST(WavPieces, LongAudioComesInPiecesCutAtItsPausesThatJoinedAreTheWholeFile) {
    testsupport::TemporaryDirectory folder;
    const fs::path meeting = writeAudio(folder / "meeting.wav", 200, {{84.0, 84.3}, {170.0, 170.3}});
    const Read read = readPieces(meeting);
    ASSERT_EQ(read.pieces.size(), 3u);
    EXPECT_EQ(read.pieces[0].first, 0.0);
    for (size_t i = 0; i + 1 < read.pieces.size(); ++i) EXPECT_EQ(read.pieces[i].second, read.pieces[i + 1].first);
    EXPECT_GE(read.pieces[0].second, 84.0);
    EXPECT_LE(read.pieces[0].second, 84.3);
    EXPECT_GE(read.pieces[1].second, 170.0);
    EXPECT_LE(read.pieces[1].second, 170.3);
    EXPECT_EQ(read.pieces[2].second, 200.0);
    const std::string bytes = testsupport::readFile(meeting);
    EXPECT_EQ(read.samples, TemporaryWav::readSamples(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));

    EXPECT_EQ(readPieces(writeAudio(folder / "chunk.wav", 60.5, {})).pieces,
              (std::vector<std::pair<double, double>>{{0.0, 60.5}}));
    EXPECT_TRUE(readPieces(writeAudio(folder / "empty.wav", 0, {})).pieces.empty());
}

}  // namespace
