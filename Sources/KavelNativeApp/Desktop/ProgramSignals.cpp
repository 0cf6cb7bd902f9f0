/*
 * Turns Unix signals into ordinary calls on the Qt main loop. The handler writes the signal number
 * as one byte into a pipe, the notifier on the read end wakes drain(), and that calls the handler
 * once per byte. Construction and destruction are ordered so that an installed handler finds an
 * open pipe.
 */
#include "KavelNativeApp/Desktop/ProgramSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace kavel::app {

namespace {

// Global because a signal handler receives no context pointer; -1 means there is nowhere to write.
std::atomic<int> writeEnd{-1};

// Async-signal-safe: one write of one byte; errno is left as the interrupted code had it.
void forward(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = writeEnd.load();
    if (fd >= 0) (void)!::write(fd, &number, 1);
    errno = saved;
}

}  // namespace

ProgramSignals::ProgramSignals(std::vector<int> handled, Handler handler)
    : signals_(std::move(handled)), handler_(std::move(handler)) {
    // Non-blocking at both ends: a full pipe cannot stall the interrupted code, and drain() stops
    // once the pipe is empty.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    writeEnd = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
    struct sigaction action {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls that can be restarted resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal : signals_) {
        if (::sigaction(signal, &action, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "sigaction");
        sigaddset(&mask, signal);
    }
    // The launcher blocks the quit signals while it loads us; one that came meanwhile arrives now.
    ::pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
}

ProgramSignals::~ProgramSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Default dispositions return first, so no new signal reaches forward() while the pipe is
    // taken down.
    for (int signal : signals_) ::sigaction(signal, &action, nullptr);
    writeEnd = -1;
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void ProgramSignals::drain() {
    unsigned char number = 0;
    while (::read(pipe_[0], &number, 1) == 1)
        if (handler_) handler_(number);
}

const char* ProgramSignals::name(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        case SIGUSR1:
            return "SIGUSR1";
        default:
            return "signal";
    }
}

}  // namespace kavel::app
