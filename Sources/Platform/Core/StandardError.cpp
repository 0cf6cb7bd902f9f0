/*
 * Sends text straight to standard error, looping until every byte is written or a call fails.
 */
#include "Platform/Core/StandardError.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void writeStandardError(std::string_view text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // If 4 of 10 bytes went out, the next pass sends the other 6.
        data += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace platform
