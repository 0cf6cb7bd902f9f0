#pragma once
// Signals handled on the GUI thread: the signal handler only writes the signal's number into a
// pipe, and a socket notifier in the Qt main loop reads it and calls the handler there, where
// quitting (and with it the orderly shutdown) is safe.
//
//   ProgramSignals quitOn({SIGTERM, SIGINT}, [](int signal) { QCoreApplication::quit(); });
//
// One instance per process. The signals are unblocked on the creating thread (a signal that came
// while they were blocked is handled then). Destroying it puts the default dispositions back.
// Thread-safety: create and destroy on the GUI thread; the handler runs there.
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace kavel::app {

class ProgramSignals {
public:
    using Handler = std::function<void(int signal)>;

    /// Throws std::system_error when the pipe or a disposition cannot be set up.
    ProgramSignals(std::vector<int> handled, Handler handler);
    ~ProgramSignals();
    ProgramSignals(const ProgramSignals&) = delete;
    ProgramSignals& operator=(const ProgramSignals&) = delete;

    /// "SIGTERM", "SIGINT", … for log lines.
    static const char* name(int signal);

private:
    void drain();

    std::vector<int> signals_;
    Handler handler_;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kavel::app
