/*
 * Turns 16-bit PCM from a file into float samples, handing them out in consecutive pieces. Each
 * call to next() drops what the previous call served, tops the buffer up from the file, and picks
 * a cut; samples after the cut stay buffered and open the following piece. No sample is lost or
 * repeated between pieces.
 */
#include "KavelNativeApp/Runtime/WavPieces.h"

#include "KavelNativeApp/Runtime/TemporaryWav.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace kavel::app {

WavPieces::WavPieces(const std::filesystem::path& file) : input_(file, std::ios::binary) {
    if (!input_) {
        throw std::filesystem::filesystem_error("cannot read file", file,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    }
    fileBytes_ = std::filesystem::file_size(file);
    // A file with no more than a header counts as 0 samples, which also keeps the unsigned
    // subtraction from wrapping; an odd last byte is dropped.
    sampleCount_ = fileBytes_ > TemporaryWav::headerSize ? (fileBytes_ - TemporaryWav::headerSize) / 2 : 0;
    input_.seekg(static_cast<std::streamoff>(TemporaryWav::headerSize));
}

std::optional<WavPieces::Piece> WavPieces::next() {
    // What the last piece left after its cut starts this one.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(served_));
    pieceStart_ += served_;
    served_ = 0;
    // The inner min keeps the subtraction from wrapping below zero. With 100000 samples carried
    // over, at most 1340000 more are read.
    const std::size_t wanted =
        std::min(maximumPieceSamples - buffer_.size(), sampleCount_ - std::min(readSamples_, sampleCount_));
    if (wanted > 0) {
        bytes_.resize(wanted * 2);
        input_.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
        const std::size_t got = static_cast<std::size_t>(input_.gcount()) / 2;
        for (std::size_t i = 0; i < got; ++i) {
            const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes_[2 * i]) |
                                                         static_cast<std::uint16_t>(bytes_[2 * i + 1] << 8));
            buffer_.push_back(static_cast<float>(value) / 32767.0f);
        }
        readSamples_ += got;
        // Lowering the total also marks this piece as the last, so the search below leaves it
        // uncut.
        if (got < wanted) sampleCount_ = readSamples_;  // the file was shorter than its size said
    }
    if (buffer_.empty()) return std::nullopt;
    std::size_t cut = buffer_.size();
    // The last piece goes out whole, since no speech follows it that a cut could split.
    if (readSamples_ < sampleCount_ && buffer_.size() > cutSearchSamples) {
        double quietest = std::numeric_limits<double>::max();
        // A full buffer of 1440000 samples is searched from 1280000 in 100 windows of 1600. If the
        // window at 1300000 has the least energy, the cut is its middle, 1300800, and 139200
        // samples carry over. On a tie the earliest window wins.
        for (std::size_t at = buffer_.size() - cutSearchSamples; at + cutWindowSamples <= buffer_.size();
             at += cutWindowSamples) {
            double energy = 0;
            for (std::size_t i = at; i < at + cutWindowSamples; ++i) energy += double(buffer_[i]) * buffer_[i];
            if (energy < quietest) {
                quietest = energy;
                cut = at + cutWindowSamples / 2;
            }
        }
    }
    // Only noted here and erased on the next call, because the returned span points into buffer_.
    served_ = cut;
    return Piece{std::span<const float>(buffer_.data(), cut), pieceStart_};
}

}  // namespace kavel::app
