/*
 * Runs a timed wait on a second thread and calls _exit if the destructor has not set the shared
 * flag by then.
 */
#include "KavelNativeApp/Desktop/TeardownDeadline.h"

#include "KavelNativeApp/Runtime/EngineActivity.h"
#include "Platform/Core/StandardError.h"

#include <unistd.h>

namespace kavel::app {

TeardownDeadline::TeardownDeadline(std::chrono::milliseconds limit, int status)
    : watch_([this, limit, status] {
          std::unique_lock lock(mutex_);
          // The predicate is tested before sleeping too, so a flag set before this thread gets
          // here is still seen, and a spurious wake-up does not end the wait.
          if (done_.wait_for(lock, limit, [this] { return finished_; })) return;
          platform::writeStandardError(
              EngineActivity::busy() ? "[kavel-native] the speech engine is still busy; ending without waiting for it\n"
                                     : "[kavel-native] the teardown is slow; ending without waiting for it\n");
          ::_exit(status);
      }) {}

TeardownDeadline::~TeardownDeadline() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_one();
    watch_.join();
}

}  // namespace kavel::app
