#pragma once
// Captures what the process writes to one file descriptor (standard error, standard output)
// while the object lives, through a pipe, so tests can compare exact bytes.
#include <string>

namespace testsupport {

class CapturedStream {
public:
    explicit CapturedStream(int fd);
    ~CapturedStream();
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    /// Stops capturing (restoring the descriptor) and returns everything written.
    std::string finish();

private:
    int fd_;
    int saved_ = -1;
    int readEnd_ = -1;
    bool finished_ = false;
    std::string captured_;
};

}  // namespace testsupport
