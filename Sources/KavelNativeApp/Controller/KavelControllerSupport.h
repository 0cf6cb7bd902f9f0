#pragma once
// What the controller's source files share: the log line and its number format, and the posting to
// the main thread that drops a block once the controller is gone. Included by those files only.
#include "KavelNativeApp/Controller/KavelController.h"
#include "Platform/Core/AsciiText.h"
#include "Platform/Core/NumberFormat.h"
#include "Platform/Core/StandardError.h"

#include <chrono>
#include <string>

namespace kavel::app {

namespace controller_support {

using SystemClock = std::chrono::system_clock;
using Steady = std::chrono::steady_clock;
using platform::ascii::trimmed;

inline void logLine(const std::string& text) {
    platform::writeStandardError(text + "\n");
}

inline std::string oneDecimal(double value) {
    return platform::formatFixed(value, 1);
}

inline double millisecondsSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

}  // namespace controller_support

template <typename F>
void KavelController::onMain(F block) {
    services_.main->post([weak = std::weak_ptr<Alive>(alive_), block = std::move(block)]() mutable {
        if (weak.lock()) block();
    });
}

template <typename F>
void KavelController::onMainAfter(double seconds, F block, std::shared_ptr<platform::ScheduledTask>* handle) {
    auto task =
        services_.main->postAfter(seconds, [weak = std::weak_ptr<Alive>(alive_), block = std::move(block)]() mutable {
            if (weak.lock()) block();
        });
    if (handle) *handle = std::move(task);
}

}  // namespace kavel::app
