/*
 * Collects log entries through a sink that the constructor installs and the destructor replaces
 * with an empty one. Sink and recorder share one Store, whose mutex covers the entry list. The
 * filtering queries work on the copy that entries() returns, so they hold no lock while they
 * compare text.
 */
#include "TestSupport/LogRecorder.h"

#include <mutex>
#include <utility>

namespace testsupport {

struct LogRecorder::Store {
    std::string subsystem;
    mutable std::mutex mutex;
    std::vector<platform::LogEntry> entries;
};

LogRecorder::LogRecorder(std::string subsystem) : store_(std::make_shared<Store>()) {
    store_->subsystem = std::move(subsystem);
    platform::UnifiedLog::setSink([store = store_](const platform::LogEntry& entry) {
        // The subsystem is read without the lock because it is set before the sink is installed
        // and does not change afterwards.
        if (!store->subsystem.empty() && entry.subsystem != store->subsystem) return;
        std::lock_guard lock(store->mutex);
        store->entries.push_back(entry);
    });
}

LogRecorder::~LogRecorder() {
    platform::UnifiedLog::setSink({});
}

std::vector<platform::LogEntry> LogRecorder::entries() const {
    std::lock_guard lock(store_->mutex);
    return store_->entries;
}

std::vector<std::string> LogRecorder::messages(const std::string& category) const {
    std::vector<std::string> result;
    for (const auto& entry : entries()) {
        if (entry.category == category) result.push_back(entry.message);
    }
    return result;
}

int LogRecorder::count(const std::string& category, std::optional<platform::LogType> type,
                       const std::string& text) const {
    int n = 0;
    for (const auto& entry : entries()) {
        // An absent type matches every type, and an empty text is found at position 0 of any
        // message, so the default arguments count the whole category.
        if (entry.category == category && (!type || entry.type == *type) &&
            entry.message.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

bool LogRecorder::contains(const std::string& category, std::optional<platform::LogType> type,
                           const std::string& text) const {
    return count(category, type, text) > 0;
}

bool LogRecorder::hasMessageStartingWith(const std::string& category, const std::string& prefix) const {
    for (const auto& message : messages(category)) {
        if (message.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace testsupport
