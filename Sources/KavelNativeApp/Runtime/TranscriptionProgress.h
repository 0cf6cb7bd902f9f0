#pragma once
// Progress of a model preparation: a fraction from 0 to 1 and an optional message. Each backend's
// loader decides on which thread it calls; a caller that updates the interface re-posts itself.
// Thread-safety: a callback must tolerate being called from any thread.
#include "Platform/Core/MainExecutor.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kavel::app {

using ProgressCallback = std::function<void(double fraction, std::optional<std::string> message)>;

/// Posts one report to the main loop (asynchronously), or calls the callback at once when there
/// is no main loop. Nothing happens without a callback.
inline void postProgress(const std::shared_ptr<platform::MainExecutor>& mainQueue, const ProgressCallback& progress,
                         double fraction, std::optional<std::string> message) {
    if (!progress) return;
    if (!mainQueue) {
        progress(fraction, std::move(message));
        return;
    }
    mainQueue->post([progress, fraction, message = std::move(message)] { progress(fraction, message); });
}

/// What a backend that recognises whole texts answers: the text as it came back and the seconds
/// the recognition took.
struct TimedTranscription {
    std::string text;
    double processingTime = 0;
};

}  // namespace kavel::app
