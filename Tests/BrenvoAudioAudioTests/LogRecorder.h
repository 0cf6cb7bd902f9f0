/*
 * Installs a static log sink that copies each entry into a mutex-guarded vector, which the queries
 * filter by category, and clears the sink on destruction.
 */
#pragma once
// Records the unified-log entries written while it lives.
#include "Platform/Log/UnifiedLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace audiotest {

class LogRecorder {
public:
    LogRecorder() {
        // The lambda keeps this; the mutex member makes the class neither copyable nor movable, so
        // that address stays valid.
        platform::UnifiedLog::setSink([this](const platform::LogEntry& e) {
            std::lock_guard lock(mutex_);
            entries_.push_back(e);
        });
    }
    ~LogRecorder() { platform::UnifiedLog::setSink({}); }

    std::vector<std::string> messages(const std::string& category) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : entries_) {
            if (e.category == category) out.push_back(e.message);
        }
        return out;
    }
    bool contains(const std::string& category, const std::string& prefix) const {
        // No lock is taken here because messages() takes it and std::mutex is not recursive.
        for (const auto& m : messages(category)) {
            if (m.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::LogEntry> entries_;
};

}  // namespace audiotest
