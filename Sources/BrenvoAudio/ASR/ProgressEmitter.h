#pragma once
// Progress of long recognitions as a stream of fractions 0…1, one stream per session.
// A session opens with 0.0 queued; the recogniser reports intermediate fractions, then either
// finishes (1.0, then the normal end) or fails (the stream ends with the error). When a stream
// ends — finished, failed, or closed early by its consumer with `finish()` — a fresh session
// with 0.0 queued is opened for the next consumer.
// Usage: auto stream = emitter.ensureSession(); while (auto p = stream->next()) show(*p);
// Thread-safety: every operation is serialised on the emitter; streams may be read from any thread.
#include "Platform/Core/Channel.h"

#include <exception>
#include <memory>
#include <mutex>

namespace brenvo {

using ProgressStream = std::shared_ptr<platform::Channel<double>>;

class ProgressEmitter {
public:
    ProgressEmitter();
    ~ProgressEmitter();
    ProgressEmitter(const ProgressEmitter&) = delete;
    ProgressEmitter& operator=(const ProgressEmitter&) = delete;

    /// The open stream, or the stream of a new session when none is stored.
    ProgressStream ensureSession();
    /// The stored stream, if any (no session is opened).
    ProgressStream currentStream();
    /// Writes the value clamped to [0, 1] while a session is active.
    void report(double progress);
    /// Active: writes 1.0 and ends the stream normally. Idle: only makes sure a session exists.
    void finishSession();
    /// Ends the stream with the error.
    void failSession(std::exception_ptr error);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace brenvo
