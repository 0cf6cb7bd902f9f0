/*
 * Swaps a pipe into the descriptor, keeps a duplicate of the original, and on finish puts that
 * back and drains the pipe.
 */
#include "TestSupport/CapturedStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace testsupport {

CapturedStream::CapturedStream(int fd) : fd_(fd) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    // Large enough for what a test writes; reading happens at finish().
    ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    // Text buffered earlier goes to the original target, not into the capture.
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    ::dup2(ends[1], fd_);
    ::close(ends[1]);
    readEnd_ = ends[0];
}

std::string CapturedStream::finish() {
    if (finished_) return captured_;
    finished_ = true;
    // Buffered text must reach the pipe before the descriptor is restored.
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    char buffer[65536];
    // This object's write ends are gone by now, so read can reach end of file.
    ssize_t n;
    while ((n = ::read(readEnd_, buffer, sizeof buffer)) > 0) captured_.append(buffer, static_cast<size_t>(n));
    ::close(readEnd_);
    return captured_;
}

CapturedStream::~CapturedStream() {
    finish();
}

}  // namespace testsupport
