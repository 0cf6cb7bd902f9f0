/*
 * Streams 16-bit samples into a new WAV file, using positioned writes so that the header can be
 * replaced without disturbing the audio. The constructor reserves the header's place, append()
 * extends the data behind it, and finish() writes the final size. An open descriptor marks the
 * writer as unfinished, and dataSize_ gives both the next write position and the size for the
 * header.
 */
#include "KavelNativeApp/Runtime/WavStreamWriter.h"

#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "Platform/Core/FileWriting.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace kavel::app {
namespace fs = std::filesystem;

WavStreamWriter::WavStreamWriter(fs::path file) : path_(std::move(file)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) platform::throwFileError("cannot create file", path_);
    const auto head = TemporaryWav::header(0);
    try {
        platform::writeAllAt(fd_, head, 0, path_);
    } catch (...) {
        ::close(fd_);
        // The destructor does not run when a constructor throws, so the descriptor is closed here.
        fd_ = -1;
        throw;
    }
}

WavStreamWriter::~WavStreamWriter() {
    try {
        finish();
    } catch (const std::exception&) {
        // A destructor cannot report; callers that care call finish() themselves.
    }
}

std::size_t WavStreamWriter::append(std::span<const std::int16_t> samples) {
    if (fd_ < 0) throw std::logic_error("WAV file already finished");
    // Room is counted in whole samples: with 10 bytes left, 5 samples fit and the rest of the span
    // is not written.
    const std::size_t room = (TemporaryWav::maximumDataSize - dataSize_) / 2;
    const std::size_t count = samples.size() < room ? samples.size() : room;
    if (count == 0) return 0;
    std::vector<std::uint8_t> bytes(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    platform::writeAllAt(fd_, bytes, static_cast<off_t>(TemporaryWav::headerSize) + dataSize_, path_);
    // Advanced only after the write succeeded: after a failure the next append starts at the same
    // offset and the header never counts the failed bytes.
    dataSize_ += static_cast<std::uint32_t>(bytes.size());
    return count;
}

void WavStreamWriter::finish() {
    if (fd_ < 0) return;
    const int fd = fd_;
    // Cleared before anything can throw, so that the destructor's finish() does not use or close
    // the same descriptor again.
    fd_ = -1;
    const auto head = TemporaryWav::header(dataSize_);
    try {
        platform::writeAllAt(fd, head, 0, path_);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Checked because some file systems report a failed write only on close.
    if (::close(fd) != 0) platform::throwFileError("cannot close file", path_);
}

}  // namespace kavel::app
