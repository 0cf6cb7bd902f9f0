#pragma once
// The bound of the program's teardown after its orderly shutdown: unless the guard is destroyed
// within `limit`, the process ends with `status` without waiting, and the one line it leaves names
// the speech engine only while the engine works (EngineActivity), else a teardown slow for
// another reason.
//
//   const TeardownDeadline deadline(std::chrono::milliseconds(1000), status);
//   ... free memory, join the runtime's threads ...
//
// Thread-safety: made and destroyed on one thread; its watch runs on a thread of its own, which
// the destructor stops and joins, so it never outlives the teardown it guards.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kavel::app {

class TeardownDeadline {
public:
    TeardownDeadline(std::chrono::milliseconds limit, int status);
    ~TeardownDeadline();
    TeardownDeadline(const TeardownDeadline&) = delete;
    TeardownDeadline& operator=(const TeardownDeadline&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread watch_;  // last: starts once the fields above exist
};

}  // namespace kavel::app
