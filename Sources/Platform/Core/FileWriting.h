#pragma once
// Writing whole buffers to an open file descriptor, in the file system's own error terms.
//
//   platform::writeAllAt(fd, bytes, 0, path);   // retries short writes and EINTR
//
// Thread-safety: pure functions of their arguments and the file descriptor.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

namespace platform {

/// Throws std::filesystem::filesystem_error with `what`, `path` and the current errno.
[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path);

/// Writes every byte at `offset` (pwrite: the descriptor's own position is left alone), going on
/// after short writes and interrupted calls. Throws "cannot write file" with the errno on failure.
void writeAllAt(int fd, std::span<const std::uint8_t> bytes, off_t offset, const std::filesystem::path& path);

}  // namespace platform
