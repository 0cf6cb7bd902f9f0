/*
 * Passes log entries to one process-wide sink, a shared pointer that is read and replaced under a
 * mutex but called outside it.
 */
#include "Platform/Log/UnifiedLog.h"

#include "Platform/Core/Environment.h"

#include <memory>
#include <mutex>

namespace platform {
namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<UnifiedLog::Sink>& sinkSlot() {
    static std::shared_ptr<UnifiedLog::Sink> sink;
    return sink;
}

std::shared_ptr<UnifiedLog::Sink> currentSink() {
    std::lock_guard lock(sinkMutex());
    return sinkSlot();
}

}  // namespace

void UnifiedLog::setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    sinkSlot() = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
}

bool UnifiedLog::isEnabled(LogType type) {
    if (type != LogType::debug) return true;
    // Read once, so later changes of the variable have no effect.
    static const bool debugRequested = environmentHas("KAVEL_LOG_DEBUG");
    return debugRequested || currentSink() != nullptr;
}

void UnifiedLog::emit(std::string_view subsystem, std::string_view category, LogType type, std::string_view message) {
    // The copied pointer keeps the sink alive during the call even if setSink replaces it, and a
    // sink that logs does not block on the mutex.
    if (auto sink = currentSink()) {
        (*sink)(LogEntry{std::string(subsystem), std::string(category), type, std::string(message)});
    }
}

}  // namespace platform
