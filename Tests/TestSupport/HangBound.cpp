/*
 * Bounds a hang in one of two ways: a process-wide alarm set in whole seconds, or a polling loop
 * that tests its steady-clock deadline only after the condition has failed.
 */
#include "TestSupport/HangBound.h"

#include <unistd.h>

#include <thread>

namespace testsupport {

void endThisChildIfItHangs() {
    ::alarm(static_cast<unsigned>(hangBound.count()));
}

bool holdsWithinHangBound(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + hangBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testsupport
