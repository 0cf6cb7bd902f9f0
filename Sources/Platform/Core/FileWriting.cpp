/*
 * Loops over pwrite until the buffer is used up, and turns a failed call into an exception built
 * from errno.
 */
#include "Platform/Core/FileWriting.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

// Call it straight after the failing call, before anything else can change errno.
void throwFileError(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void writeAllAt(int fd, std::span<const std::uint8_t> bytes, off_t offset, const std::filesystem::path& path) {
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            throwFileError("cannot write file", path);
        }
        // Pointer, remaining size and offset move together, so a short write resumes at the first
        // unwritten byte.
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
}

}  // namespace platform
