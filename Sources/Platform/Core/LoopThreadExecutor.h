#pragma once
// A main-loop executor on a thread of its own, for programs and tests without a GUI loop.
// The thread starts with the object and is joined by the destructor; blocks still waiting then
// are dropped. An exception thrown by a block is caught and dropped, so one bad block cannot end
// the loop.
// Thread-safety: every member may be called from any thread, also from inside a block.
#include "Platform/Core/MainExecutor.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

class LoopThreadExecutor final : public MainExecutor {
public:
    LoopThreadExecutor();
    ~LoopThreadExecutor() override;
    LoopThreadExecutor(const LoopThreadExecutor&) = delete;
    LoopThreadExecutor& operator=(const LoopThreadExecutor&) = delete;

    void post(std::function<void()> block) override;
    std::shared_ptr<ScheduledTask> postAfter(double seconds, std::function<void()> block) override;

    /// True on the loop's own thread.
    bool isLoopThread() const;

private:
    struct Entry {
        std::shared_ptr<ScheduledTask> task;
        std::function<void()> block;
    };
    // The loop's state is shared with its thread, so a loop whose executor is destroyed from one
    // of its own blocks can still finish that block and end without touching freed memory.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        // Keyed by (due time, sequence) so equal times keep their posting order.
        std::map<std::pair<Clock::time_point, uint64_t>, Entry> queue;
        uint64_t sequence = 0;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

}  // namespace platform
