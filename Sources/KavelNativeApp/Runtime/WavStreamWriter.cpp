#include "KavelNativeApp/Runtime/WavStreamWriter.h"

#include "KavelNativeApp/Runtime/TemporaryWav.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kavel::app {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void writeAt(int fd, const std::uint8_t* data, std::size_t size, off_t offset, const fs::path& path) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            throwErrno("cannot write file", path);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
}

}  // namespace

WavStreamWriter::WavStreamWriter(fs::path file) : path_(std::move(file)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throwErrno("cannot create file", path_);
    const auto head = TemporaryWav::header(0);
    try {
        writeAt(fd_, head.data(), head.size(), 0, path_);
    } catch (...) {
        ::close(fd_);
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
    const std::size_t room = (TemporaryWav::maximumDataSize - dataSize_) / 2;
    const std::size_t count = samples.size() < room ? samples.size() : room;
    if (count == 0) return 0;
    std::vector<std::uint8_t> bytes(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    writeAt(fd_, bytes.data(), bytes.size(), static_cast<off_t>(TemporaryWav::headerSize) + dataSize_, path_);
    dataSize_ += static_cast<std::uint32_t>(bytes.size());
    return count;
}

void WavStreamWriter::finish() {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    const auto head = TemporaryWav::header(dataSize_);
    try {
        writeAt(fd, head.data(), head.size(), 0, path_);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throwErrno("cannot close file", path_);
}

}  // namespace kavel::app
