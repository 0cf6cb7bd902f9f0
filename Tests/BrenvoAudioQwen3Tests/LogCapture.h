/*
 * Gathers what the process logs so that a test can count or look for entries afterwards. The sink
 * installed on construction appends to a vector, and the queries read that vector under the same
 * mutex, so other threads may go on logging meanwhile.
 */
#pragma once
// Collects unified-log entries while alive (installs the process-wide sink).
#include "Platform/Log/UnifiedLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace qwen3test {

class LogCapture {
public:
    LogCapture() {
        platform::UnifiedLog::setSink([this](const platform::LogEntry& entry) {
            std::lock_guard lock(mutex_);
            entries_.push_back(entry);
        });
    }
    // An empty sink replaces this one, not whichever was set before, so the lifetimes of two
    // captures must not overlap.
    ~LogCapture() { platform::UnifiedLog::setSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Entries of subsystem "BrenvoAudio" and `category` of that type whose message contains `text`.
    int count(const std::string& category, platform::LogType type, const std::string& text) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& e : entries_) {
            if (e.subsystem == "BrenvoAudio" && e.category == category && e.type == type &&
                e.message.find(text) != std::string::npos) {
                ++n;
            }
        }
        return n;
    }
    bool contains(const std::string& category, platform::LogType type, const std::string& text) const {
        return count(category, type, text) > 0;
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::LogEntry> entries_;
};

}  // namespace qwen3test
