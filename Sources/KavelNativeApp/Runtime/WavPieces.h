#pragma once
// A recorder's WAV file (16 kHz mono 16-bit after a 44-byte header, as TemporaryWav writes and
// reads it) read a piece at a time, so that the recognition of a meeting's whole system audio
// holds a piece of it, never the meeting: whisper.cpp keeps the buffers of its largest call (the
// mel spectrogram alone is 1.9 MB a minute), and the allocator keeps what such a call freed. A
// piece is at most `maximumPieceSamples`; one that is not the file's last ends at the quietest
// tenth of a second of its last 10 s, so that a cut falls between words where the audio has a pause.
//
//   kavel::app::WavPieces pieces(file);
//   while (const auto piece = pieces.next()) recognise(piece->samples, piece->startSample);
//
// Thread-safety: one thread at a time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <vector>

namespace kavel::app {

class WavPieces {
public:
    static constexpr std::size_t maximumPieceSamples = 90 * 16000;
    static constexpr std::size_t cutSearchSamples = 10 * 16000;
    static constexpr std::size_t cutWindowSamples = 1600;

    struct Piece {
        std::span<const float> samples;  // valid until the next call of next()
        std::size_t startSample = 0;     // from the start of the file's audio
    };

    /// Throws std::filesystem::filesystem_error when the file cannot be opened.
    explicit WavPieces(const std::filesystem::path& file);
    /// The next piece; none after the last.
    std::optional<Piece> next();
    /// The samples of the whole file's audio, and the file's size with its header.
    std::size_t sampleCount() const { return sampleCount_; }
    std::uintmax_t fileBytes() const { return fileBytes_; }

private:
    std::ifstream input_;
    std::uintmax_t fileBytes_ = 0;
    std::size_t sampleCount_ = 0;
    std::size_t readSamples_ = 0;  // taken from the file so far
    std::size_t pieceStart_ = 0;
    std::vector<float> buffer_;  // the next piece's start, carried over from the last read
    std::vector<std::uint8_t> bytes_;
    std::size_t served_ = 0;  // samples of buffer_ handed out as the last piece
};

}  // namespace kavel::app
