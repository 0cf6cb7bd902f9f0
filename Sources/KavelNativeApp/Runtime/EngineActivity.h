#pragma once
// Whether the speech engine of this process is doing work that a quit cannot stop: a recognition or
// a diarization (model transfers and loads take the quit's stop instead). Each of those holds an
// EngineActivity::Scope while it runs; a quit whose teardown is slow reads `busy()` to tell a
// working engine from a teardown that is slow for another reason.
//
//   { const EngineActivity::Scope working; ... recognise ... }
//   if (EngineActivity::busy()) ...
//
// Thread-safety: any thread; the count is one atomic of the process.
#include <atomic>

namespace kavel::app {

class EngineActivity {
public:
    class Scope {
    public:
        Scope() noexcept { running().fetch_add(1, std::memory_order_relaxed); }
        ~Scope() { running().fetch_sub(1, std::memory_order_relaxed); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    static bool busy() noexcept { return running().load(std::memory_order_relaxed) > 0; }

private:
    static std::atomic<int>& running() noexcept {
        static std::atomic<int> count{0};
        return count;
    }
};

}  // namespace kavel::app
