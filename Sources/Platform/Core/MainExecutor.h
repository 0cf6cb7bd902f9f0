#pragma once
// The main loop as seen by code that must run work there or later: `post(fn)` runs `fn` soon on
// the loop's thread, `postAfter(seconds, fn)` runs it once after a delay and returns a handle
// whose `cancel()` keeps it from starting. The desktop shell implements it on its GUI thread;
// `LoopThreadExecutor` is a plain thread with the same contract; tests use a virtual clock
// (Tests/TestSupport/VirtualClockExecutor.h) so that no test sleeps for a timer.
//
//   auto timer = executor.postAfter(60.0, [this] { rotate(); });
//   ...
//   timer->cancel();   // the block will not run (a block already running is not interrupted)
//
// Thread-safety: every member may be called from any thread; the blocks run on the loop's thread,
// one at a time, in time order (blocks due at the same moment in the order they were posted).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace platform {

/// A scheduled block that can still be kept from running. Cancelling twice, or after the block
/// ran, does nothing.
class ScheduledTask {
public:
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

class MainExecutor {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~MainExecutor() = default;

    /// Runs `block` on the loop's thread as soon as it gets to it.
    virtual void post(std::function<void()> block) = 0;

    /// Runs `block` once on the loop's thread after `seconds` (0 or less: as soon as possible).
    virtual std::shared_ptr<ScheduledTask> postAfter(double seconds, std::function<void()> block) = 0;

    /// The loop's notion of now, which timers are measured against. Virtual clocks override it.
    virtual Clock::time_point now() const { return Clock::now(); }
};

}  // namespace platform
