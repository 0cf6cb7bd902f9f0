#pragma once
// Records the unified-log entries written while it lives, by installing the process-wide sink;
// the sink is removed again on destruction. Only one recorder may live at a time.
//
//   testsupport::LogRecorder log;                 // or LogRecorder log("BrenvoAudio") for one subsystem
//   runSomething();
//   EXPECT_THAT(log.messages("DownloadUtils"), testing::Contains("All model caches cleared"));
//   EXPECT_TRUE(log.contains("Qwen3AsrManager", platform::LogType::debug, "Prefill: "));
//
// Thread-safety: entries may arrive from any thread; queries may run while they do.
#include "Platform/Log/UnifiedLog.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class LogRecorder {
public:
    /// Records every entry, or with a non-empty `subsystem` only the entries of that subsystem.
    explicit LogRecorder(std::string subsystem = {});
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    /// Every recorded entry, in order.
    std::vector<platform::LogEntry> entries() const;
    /// Messages of one category, in order.
    std::vector<std::string> messages(const std::string& category) const;
    /// Entries of `category` (of `type` when given) whose message contains `text`.
    int count(const std::string& category, std::optional<platform::LogType> type = {},
              const std::string& text = {}) const;
    bool contains(const std::string& category, std::optional<platform::LogType> type, const std::string& text) const;
    /// Whether some message of `category` starts with `prefix`.
    bool hasMessageStartingWith(const std::string& category, const std::string& prefix) const;

private:
    struct Store;
    // Shared with the sink, so an entry still being delivered after removal finds live storage.
    std::shared_ptr<Store> store_;
};

}  // namespace testsupport
