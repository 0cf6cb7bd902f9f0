#pragma once
// A main-loop executor whose clock only moves when the test says so. Posted blocks wait until the
// test runs them: `runUntilIdle()` runs what is due now, `advance(seconds)` moves the clock forward
// and runs every block whose time comes, each at its own due time (so `now()` inside a block is
// the time it was due). Nothing sleeps.
//
//   testsupport::VirtualClockExecutor main;
//   auto timer = main.postAfter(60, [&] { ++fired; });
//   main.advance(59.9);   // nothing yet
//   main.advance(0.1);    // fired == 1
//
// Thread-safety: post, postAfter, now and the counts may be called from any thread; the blocks
// run on the thread that calls runUntilIdle or advance.
#include "Platform/Core/MainExecutor.h"

#include <map>
#include <mutex>
#include <utility>

namespace testsupport {

class VirtualClockExecutor final : public platform::MainExecutor {
public:
    void post(std::function<void()> block) override;
    std::shared_ptr<platform::ScheduledTask> postAfter(double seconds, std::function<void()> block) override;
    Clock::time_point now() const override;

    /// Runs every block due at the current time, including blocks those blocks post for now.
    void runUntilIdle();
    /// Moves the clock forward by `seconds`, running each block when its time comes.
    void advance(double seconds);
    /// Blocks still waiting that were not cancelled.
    int pendingCount() const;
    /// Seconds from the clock's start to now.
    double elapsedSeconds() const;

private:
    struct Entry {
        std::shared_ptr<platform::ScheduledTask> task;
        std::function<void()> block;
    };
    // Runs the first block due at or before `limit`; false when there is none.
    bool runNextDueBy(Clock::time_point limit);

    mutable std::mutex mutex_;
    Clock::time_point start_{};
    Clock::time_point now_{};
    std::map<std::pair<Clock::time_point, uint64_t>, Entry> queue_;
    uint64_t sequence_ = 0;
};

}  // namespace testsupport
